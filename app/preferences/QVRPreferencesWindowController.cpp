// The preferences window: toolbar tabs over a stack of panes, with a window
// height that follows the selected pane and keeps the top edge in place.
#include "app/preferences/QVRPreferencesWindowController.h"

#include "platform/ui/DesktopConventions.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// The top-level window: tells the tabs when it is shown or hidden.
class PreferencesWindow : public platform::ui::FrameWindow
{
public:
    // The tabs pointer is filled in by the window controller after construction. As a QPointer it
    // becomes null if the tab widget is destroyed first, and show or hide events are then ignored.
    PreferencesWindow() = default;

    QPointer<QVRPreferencesTabViewController> tabs;

protected:
    // Sent before the window is mapped, so a growing pane is already tall
    // enough when the window first appears.
    void showEvent(QShowEvent* event) override
    {
        // The widget's own handling runs first, then the tabs hear of it.
        QWidget::showEvent(event);
        if (tabs)
            tabs->windowDidShow();
    }
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        if (tabs)
            tabs->windowDidHide();
    }
};

} // namespace

// --- panes ------------------------------------------------------------------------

QVRPreferencesViewController::QVRPreferencesViewController(QWidget* parent) : QWidget(parent) {}

int QVRPreferencesViewController::contentHeight() const
{
    // The height the pane gets is the window height minus the toolbar. Example: a window of 400
    // with a toolbar of 50 leaves 350. The result is 0 when there is no controller or no window.
    QWidget* window = m_windowController ? m_windowController->window() : nullptr;
    if (!window)
        return 0;
    return window->geometry().height() - m_windowController->tabViewController()->chromeHeight();
}

int QVRPreferencesViewController::fittingHeight(int width) const
{
    // For panes whose height depends on width, the larger of the two is used. Example:
    // heightForWidth 180 and a size hint of 220 give 220.
    if (hasHeightForWidth())
        return std::max(heightForWidth(width), sizeHint().height());
    return sizeHint().height();
}

void QVRPreferencesViewController::viewWillAppear()
{
    QWidget* window = m_windowController ? m_windowController->window() : nullptr;
    if (!window)
        return;
    const int fitting = fittingHeight(window->width());
    // Before appearing, the window only grows. Example: with 350 available and 420 needed, the
    // window becomes 420 plus the toolbar. Shrinking waits for viewDidAppear, so the window never
    // shrinks before the new pane is on screen.
    if (fitting > contentHeight())
        adjustWindowForSize(QSize(window->width(), fitting));
}

void QVRPreferencesViewController::viewDidAppear()
{
    QWidget* window = m_windowController ? m_windowController->window() : nullptr;
    if (!window)
        return;
    const int fitting = fittingHeight(window->width());
    // After appearing, the window only shrinks, to the pane's fitting height.
    if (contentHeight() > fitting)
        adjustWindowForSize(QSize(window->width(), fitting));
}

void QVRPreferencesViewController::fitWindowToPane()
{
    QWidget* window = m_windowController ? m_windowController->window() : nullptr;
    if (!window)
        return;
    const int fitting = fittingHeight(window->width());
    // The window grows or shrinks, for a pane whose content changed while it is shown.
    if (fitting != contentHeight())
        adjustWindowForSize(QSize(window->width(), fitting));
}

void QVRPreferencesViewController::adjustWindowForSize(const QSize& size)
{
    QWidget* window = m_windowController ? m_windowController->window() : nullptr;
    if (!window)
        return;
    // The minimum size must be the one of the pane now selected, or a
    // shrink would stop at the height of the pane before.
    if (window->layout())
        window->layout()->activate();
    const QRect frame = window->geometry();
    // The requested size is pane height only, so the toolbar is added. Example: 300 plus 50 gives
    // a frame height of 350. The width stays the frame's own, whatever width is asked for.
    const int height = size.height() + m_windowController->tabViewController()->chromeHeight();
    // X11 window managers keep the top-left corner on a resize, and so does
    // setting the geometry with the same x and y.
    platform::ui::setDialogGeometry(window, QRect(frame.x(), frame.y(), frame.width(), height));
}

// --- tabs -------------------------------------------------------------------------

QVRPreferencesTabViewController::QVRPreferencesTabViewController(QWidget* parent)
    : QWidget(parent), m_toolBar(new QToolBar(this)), m_group(new QActionGroup(this)),
      m_stack(new QStackedWidget(this))
{
    m_toolBar->setObjectName(QStringLiteral("preferencesToolbar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setMovable(false);
    platform::ui::setAccessibleTabs(m_toolBar);
    // The exclusive group keeps exactly one toolbar tab checked.
    m_group->setExclusive(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    // Stretch 1 gives all extra height to the panes rather than the toolbar.
    layout->addWidget(m_stack, 1);
}

void QVRPreferencesTabViewController::addTabViewItem(const TabViewItem& item)
{
    TabViewItem added = item;
    // The index is the item's position before it is appended. Items are only ever appended, so the
    // index captured by the click handler keeps naming this item.
    const int index = int(m_items.size());
    added.toolbarItem = m_toolBar->addAction(item.image, item.label);
    added.toolbarItem->setCheckable(true);
    added.toolbarItem->setObjectName(item.identifier);
    m_group->addAction(added.toolbarItem);
    // Only a user's click: selecting from code goes through the setter.
    connect(added.toolbarItem, &QAction::triggered, this,
            [this, index] { setSelectedTabViewItemIndex(index); });
    m_stack->addWidget(item.viewController);
    // Only the selected pane counts for the window's height.
    item.viewController->setSizePolicy(item.viewController->sizePolicy().horizontalPolicy(),
                                       QSizePolicy::Ignored);
    m_items.push_back(added);
}

QVRPreferencesViewController* QVRPreferencesTabViewController::selectedViewController() const
{
    // With no selection yet (a negative index), there is no pane.
    return m_selected >= 0 ? m_items[size_t(m_selected)].viewController : nullptr;
}

int QVRPreferencesTabViewController::chromeHeight() const
{
    return m_toolBar->sizeHint().height();
}

void QVRPreferencesTabViewController::setSelectedTabViewItemIndex(int index)
{
    // An index outside the items is ignored.
    if (index < 0 || index >= int(m_items.size()))
        return;
    // Clicking the tab already selected only re-checks its button. No appearance calls are sent.
    if (index == m_selected) {
        m_items[size_t(index)].toolbarItem->setChecked(true);
        return;
    }
    QVRPreferencesViewController* old = selectedViewController();
    QVRPreferencesViewController* next = m_items[size_t(index)].viewController;
    // Appearance calls are sent only while the window is shown. Otherwise windowDidShow sends them
    // later to whatever pane is then selected.
    const bool visible = m_shown;
    if (visible && old)
        old->viewWillDisappear();
    if (visible)
        next->viewWillAppear();
    // Size policies are swapped before the stack switches, so the stack's size hint follows the
    // new pane when the did-appear calls fit the window.
    if (old)
        old->setSizePolicy(old->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    next->setSizePolicy(next->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    m_selected = index;
    m_stack->setCurrentWidget(next);
    m_items[size_t(index)].toolbarItem->setChecked(true);
    tabViewDidSelectTabViewItem(index);
    if (visible && old)
        old->viewDidDisappear();
    if (visible)
        next->viewDidAppear();
}

void QVRPreferencesTabViewController::tabViewDidSelectTabViewItem(int index)
{
    // The window title follows the selected pane.
    if (m_windowController && m_windowController->window())
        m_windowController->window()->setWindowTitle(m_items[size_t(index)].viewController->title());
    // Focus goes to the pane's chosen first widget, where it has one.
    if (QWidget* first = m_items[size_t(index)].initialFirstResponder)
        first->setFocus();
}

void QVRPreferencesTabViewController::windowDidShow()
{
    // Repeated show events are ignored, so the selected pane never gets its appearance calls
    // twice. windowDidHide keeps the same guard for disappearance.
    if (m_shown)
        return;
    m_shown = true;
    if (QVRPreferencesViewController* pane = selectedViewController()) {
        pane->viewWillAppear();
        pane->viewDidAppear();
    }
}

void QVRPreferencesTabViewController::windowDidHide()
{
    if (!m_shown)
        return;
    m_shown = false;
    if (QVRPreferencesViewController* pane = selectedViewController()) {
        pane->viewWillDisappear();
        pane->viewDidDisappear();
    }
}

// --- window -----------------------------------------------------------------------

QVRPreferencesWindowController::QVRPreferencesWindowController(
    const std::vector<QVRPreferencesViewController*>& viewControllers, QObject* parent)
    : QObject(parent)
{
    // The window is held by m_window, not parented to any widget, and is a top-level window of its
    // own.
    auto* window = new PreferencesWindow;
    m_window.reset(window);
    window->setObjectName(QStringLiteral("preferencesWindow"));
    auto* tabs = new QVRPreferencesTabViewController(window);
    tabs->setWindowController(this);
    // The window's show and hide events reach the tabs through this pointer.
    window->tabs = tabs;
    m_tabViewController = tabs;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs);

    // The width is the widest pane's size hint, but never less than MinimumWidth, so switching
    // tabs never needs a wider window.
    int width = MinimumWidth;
    for (QVRPreferencesViewController* pane : viewControllers) {
        pane->setWindowController(this);
        QVRPreferencesTabViewController::TabViewItem item;
        item.identifier = pane->identifier();
        item.label = pane->title();
        item.image = pane->toolbarImage();
        item.initialFirstResponder = pane->initialFirstResponder();
        item.viewController = pane;
        width = std::max(width, pane->sizeHint().width());
        tabs->addTabViewItem(item);
    }
    // The window is not shown yet, so this selects the first pane without appearance calls. Only
    // the stack, the button and the title change.
    tabs->setSelectedTabViewItemIndex(0);
    if (QVRPreferencesViewController* first = tabs->selectedViewController())
        window->resize(width, first->fittingHeight(width) + tabs->chromeHeight());
    platform::ui::makeDialogWindow(window);
}

QVRPreferencesWindowController::~QVRPreferencesWindowController() = default;

bool QVRPreferencesWindowController::selectControllerWithIdentifier(const QString& identifier)
{
    const auto& items = m_tabViewController->tabViewItems();
    // The first item with a matching identifier is selected. An unknown identifier returns false
    // and leaves the selection as it was.
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].identifier == identifier) {
            m_tabViewController->setSelectedTabViewItemIndex(int(i));
            return true;
        }
    }
    return false;
}

void QVRPreferencesWindowController::showWindow()
{
    // The first time, centred across and in the upper part of the screen,
    // where a window that grows downwards still fits.
    if (!m_placed) {
        // The window is placed only on its first showing. Later showings keep wherever the user
        // moved it.
        m_placed = true;
        QWidget* active = QApplication::activeWindow();
        // The screen of the active window is used, else the primary screen. With no screen at all,
        // the window is not moved.
        QScreen* screen = active ? active->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            // Example: an area at x 0, 1920 wide and 1080 high, with a window 600 wide, puts the
            // window at x 660 and y 135.
            m_window->move(area.x() + (area.width() - m_window->width()) / 2, area.y() + area.height() / 8);
        }
    }
    // Showing sends showEvent, which tells the tabs. The selected pane then gets its appearance
    // calls and fits the window.
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
