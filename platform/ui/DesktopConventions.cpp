/*
 * Carries out what a Linux desktop expects of the program's windows: dialog windows that close on
 * Escape or Ctrl+W and have a fixed size, frames moved and shrunk onto a screen's free area,
 * centring, menu mnemonics and screen-reader roles. The two event filters are children of their
 * window, so they are destroyed with it, and FrameFitter also removes itself after it has acted
 * once. One accessibility factory, accessibleFor, is installed once and makes every custom
 * interface. The tabs property is read each time a role is asked, not only when an interface is
 * made. Menu titles get their mnemonic once, at giveMnemonics(); items get theirs again on each
 * aboutToShow, starting from the plain text kept in two properties.
 */
#include "platform/ui/DesktopConventions.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QToolBar>
#include <QWidget>

#include <algorithm>

namespace platform::ui {

namespace {

// Dynamic property set by setAccessibleTabs(). It is read on the tool bar itself and on the parent
// widget of a button.
const char* const TabsProperty = "quillaryAccessibleTabs";

// Sees the Escape keys that no control of the window took.
class CloseKeys : public QObject
{
public:
    explicit CloseKeys(QWidget* window) : QObject(window), m_window(window) {}

    // Only events sent to the window pass this test, so an Escape that a control accepted never
    // gets here.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // The keypad flag is masked out, so an Escape reported with it still closes.
            // Shift+Escape or Ctrl+Escape pass on unchanged.
            if (key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                m_window->close();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
};

// Waits for the first event after the window manager has framed the window, that is, when
// frameGeometry differs from geometry. It then shrinks the window so that the frame fits the
// screen's free area, and removes itself.
class FrameFitter : public QObject
{
public:
    explicit FrameFitter(QWidget* window) : QObject(window), m_window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt learns the frame's size without a move of the window (a window
        // placed with static gravity is not moved): any event will do.
        if (watched == m_window && m_window->isVisible() &&
            m_window->frameGeometry() != m_window->geometry()) {
            const QRect frame = m_window->frameGeometry();
            if (const QScreen* screen = m_window->screen()) {
                // Window managers keep a new frame on the screen by moving
                // it, without Qt always hearing of the move: only the size
                // is left to mend.
                const QSize fitted = frameOnScreen(frame, screen->availableGeometry()).size();
                // Example: a 1000x800 frame on a 1920x700 free area fits as 1000x700, so the
                // window's size loses 0x100.
                if (fitted != frame.size())
                    m_window->resize(m_window->size() - (frame.size() - fitted));
            }
            // The filter is still running, so it is deleted later rather than at once. Removing it
            // now keeps it from being called again before then. Both happen even when the window
            // has no screen.
            deleteLater();
            m_window->removeEventFilter(this);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
};

// Qt's own combo box reads its current value as its name on this platform,
// so a screen reader hears "12" where the label says "Text size".
class LabelledComboBox : public QAccessibleWidget
{
public:
    explicit LabelledComboBox(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox)
    {
        addControllingSignal(QStringLiteral("currentIndexChanged(int)"));
    }

    QString text(QAccessible::Text type) const override
    {
        // Value is always the current text. Name falls back to it only when no accessible name is
        // set; otherwise the base class answers with that name.
        if (type == QAccessible::Value || (type == QAccessible::Name && combo()->accessibleName().isEmpty()))
            return combo()->currentText();
        return QAccessibleWidget::text(type);
    }
    // The single child, at index 0, is the popup's list view, so a screen reader can reach the
    // items.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == combo()->view() ? 0 : -1;
    }
    QStringList actionNames() const override
    {
        return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()};
    }
    void doAction(const QString& name) override
    {
        if (name == QAccessibleActionInterface::showMenuAction() ||
            name == QAccessibleActionInterface::pressAction())
            combo()->showPopup();
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(object()); }
};

// A checkable button of a row of pane buttons, read as the tab it is.
class PageTab : public QAccessibleWidget
{
public:
    explicit PageTab(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::PageTab) {}

    QString text(QAccessible::Text type) const override
    {
        // Mnemonic ampersands are dropped from the name, so "&General" is read as "General".
        if (type == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text().remove(QLatin1Char('&'));
        return QAccessibleWidget::text(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        // Selection follows the checked state, so the current page reads as the selected tab.
        state.selected = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == QAccessibleActionInterface::pressAction())
            button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(object()); }
};

class ToolBar : public QAccessibleWidget
{
public:
    explicit ToolBar(QWidget* bar) : QAccessibleWidget(bar, QAccessible::ToolBar) {}

    // The property is read on each call, so a tool bar whose interface was made before
    // setAccessibleTabs() still reads as a tab list afterwards.
    QAccessible::Role role() const override
    {
        return widget()->property(TabsProperty).toBool() ? QAccessible::PageTabList : QAccessible::ToolBar;
    }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    // Asked once per class of the object, most derived first: answered for
    // the first only.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // Editable combo boxes keep Qt's own interface.
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && !combo->isEditable())
        return new LabelledComboBox(combo);
    // A tool bar's interface may be made before it is marked as tabs.
    if (qobject_cast<QToolBar*>(widget))
        return new ToolBar(widget);
    // The extension button that Qt adds to an overflowing tool bar is never read as a tab.
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && button->parentWidget() && button->parentWidget()->property(TabsProperty).toBool() &&
        button->objectName() != QLatin1String("qt_toolbar_ext_button"))
        return new PageTab(button);
    if (qobject_cast<FrameWindow*>(widget))
        return new QAccessibleWidget(widget, QAccessible::Window);
    // A null answer leaves the object to Qt's own interfaces.
    return nullptr;
}

} // namespace

void makeDialogWindow(QWidget* window)
{
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    window->installEventFilter(new CloseKeys(window));
    // A shortcut, since a pop-up button takes every key with a character as
    // the start of an item's name; Qt's key bindings for this platform leave
    // Ctrl+W out of Close.
    QList<QKeySequence> closing = QKeySequence::keyBindings(QKeySequence::Close);
    if (!closing.contains(QKeySequence(Qt::CTRL | Qt::Key_W)))
        closing.append(QKeySequence(Qt::CTRL | Qt::Key_W));
    auto* shortcut = new QShortcut(window);
    shortcut->setKeys(closing);
    QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    // The window must already have its final size when this runs.
    window->setFixedSize(window->size());
}

void setDialogGeometry(QWidget* window, const QRect& geometry)
{
    // Without first lifting the old fixed size, setGeometry would be held at that size.
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->setGeometry(geometry);
    window->setFixedSize(geometry.size());
}

QRect frameOnScreen(const QRect& frame, const QRect& available)
{
    if (available.isEmpty())
        return frame;
    // The size is bounded first, so each clamp's upper limit is never below its lower one.
    // Example: frame at (1800,100) sized 400x300 on a (0,0) 1920x1040 area: left becomes
    // clamp(1800, 0, 1919-400+1) = 1520, and the top stays 100.
    QRect fitted(frame.topLeft(), frame.size().boundedTo(available.size()));
    fitted.moveLeft(std::clamp(fitted.left(), available.left(), available.right() - fitted.width() + 1));
    fitted.moveTop(std::clamp(fitted.top(), available.top(), available.bottom() - fitted.height() + 1));
    return fitted;
}

void fitFrameOnceDecorated(QWidget* window)
{
    window->installEventFilter(new FrameFitter(window));
}

QScreen* screenShowing(const QRect& frame)
{
    // The centre decides first. Failing that, the screen whose free area overlaps most wins. On a
    // tie the earlier screen in the list stays chosen, because the test is strictly greater.
    if (QScreen* screen = QGuiApplication::screenAt(frame.center()))
        return screen;
    QScreen* best = nullptr;
    qint64 most = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect shown = screen->availableGeometry().intersected(frame);
        // The area is multiplied in 64 bits so that a large product does not overflow.
        const qint64 area = qint64(shown.width()) * shown.height();
        if (!shown.isEmpty() && area > most) {
            most = area;
            best = screen;
        }
    }
    return best;
}

void centreOver(QWidget* window, const QWidget* over)
{
    // Each dimension takes the larger of the frame and the size hint, which covers a window whose
    // frame is not yet sized.
    const QSize size = window->frameGeometry().size().expandedTo(window->sizeHint());
    QRect frame(QPoint(), size);
    const QScreen* screen = over && over->isVisible() ? over->screen() : window->screen();
    // With `over` hidden or null, the window is centred on the free area of its own screen
    // instead.
    const QRect area = over && over->isVisible() ? over->frameGeometry() : screen->availableGeometry();
    frame.moveCenter(area.center());
    window->move(frameOnScreen(frame, screen->availableGeometry()).topLeft());
}

// Example: "Open Recent" with `used` "o": word starts 0 and 5 come first, 'o' is taken, so the
// result is "Open &Recent" and `used` becomes "or". Text that already holds '&' is returned
// without touching `used`.
QString withMnemonic(const QString& text, QString& used)
{
    if (text.contains(QLatin1Char('&')))
        return text;
    QList<qsizetype> places;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isLetterOrNumber() && (i == 0 || !text[i - 1].isLetterOrNumber()))
            places << i;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isLetterOrNumber() && !places.contains(i))
            places << i;
    }
    for (qsizetype i : places) {
        const QChar letter = text[i].toLower();
        if (!used.contains(letter)) {
            used += letter;
            return text.left(i) + QLatin1Char('&') + text.mid(i);
        }
    }
    return text;
}

namespace {

const char* const PlainTextProperty = "quillaryPlainText";
const char* const ShownTextProperty = "quillaryMnemonicText";

void giveItemMnemonics(QMenu* menu)
{
    QString used;
    for (QAction* item : menu->actions()) {
        if (item->isSeparator() || !item->isVisible())
            continue;
        // An item retitled since it was last shown has a new plain text.
        const bool ours =
            item->property(ShownTextProperty).toString() == item->text() && !item->text().isEmpty();
        const QString plain = ours ? item->property(PlainTextProperty).toString() : item->text();
        const QString shown = withMnemonic(plain, used);
        item->setProperty(PlainTextProperty, plain);
        item->setProperty(ShownTextProperty, shown);
        if (shown != item->text())
            item->setText(shown);
    }
}

} // namespace

void giveMnemonics(QMenuBar* bar, QMenu* menu)
{
    QString used;
    for (QAction* title : bar->actions()) {
        // The letters of the other titles' mnemonics are gathered. This menu's own title is
        // skipped, so a second call does not block its letter.
        const QKeySequence taken = QKeySequence::mnemonic(title->text());
        if (title != menu->menuAction() && !taken.isEmpty())
            used += QChar(taken[0].key()).toLower();
    }
    menu->setTitle(withMnemonic(menu->title(), used));
    // After the items' own updates, which connect first.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { giveItemMnemonics(menu); });
    // The property allows only one F10 shortcut per bar, however many menus call this. F10
    // activates the first visible, enabled title.
    if (!bar->property("quillaryF10").toBool()) {
        bar->setProperty("quillaryF10", true);
        auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), bar->window());
        QObject::connect(f10, &QShortcut::activated, bar, [bar] {
            for (QAction* title : bar->actions()) {
                if (title->isVisible() && title->isEnabled()) {
                    bar->setActiveAction(title);
                    return;
                }
            }
        });
    }
}

void installAccessibleRoles()
{
    // A function-local static is initialised only once, so the factory is installed on the first
    // call only.
    static const bool installed = (QAccessible::installFactory(accessibleFor), true);
    Q_UNUSED(installed);
}

void setAccessibleTabs(QWidget* tabs)
{
    // Installed here too, so marking tabs works even before installAccessibleRoles() has been
    // called elsewhere.
    installAccessibleRoles();
    tabs->setProperty(TabsProperty, true);
}

} // namespace platform::ui
