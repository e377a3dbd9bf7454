#include "app/window/WindowModes.h"
#include "app/alerts/Alert.h"
#include "app/session/NoteSession.h"
#include "app/window/NSColorAdditions.h"
#include "app/window/NoteWindow.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/Variant.h"
#include "platform/ui/DesktopConventions.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/X11Window.h"
#include "store/Note.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRLocalizedString.h"
#include "store/QVRObjectController.h"
#include "store/QVRUtilities.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace {

// A click on the tray icon first takes the activation away from the window,
// so with "Hide Automatically" the window starts closing just before the
// click arrives. A click this soon after counts as the close it started.
constexpr double AutoHideClickWindow = 0.3;

// Recent-notes items: at most this many, and titles of 41 units or more are
// cut to 39 and an ellipsis.
constexpr int RecentNoteCount = 10;
constexpr int LongestWholeTitle = 40;
constexpr int CutTitleLength = 39;

bool isArchived(const Note* note)
{
    return note && platform::variantBoolValue(note->archived());
}

// The tray icon: a sheet of paper with lines of text, drawn for each size
// so it stays sharp in any tray.
QIcon menuIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal unit = size / 16.0;
        const QRectF sheet(2.5 * unit, 1.5 * unit, 11 * unit, 13 * unit);
        QPainterPath path;
        path.addRoundedRect(sheet, 1.5 * unit, 1.5 * unit);
        painter.fillPath(path, NSColorAdditions::paperBackgroundColor());
        painter.setPen(QPen(NSColorAdditions::darkerNoteTextColor(), std::max<qreal>(1, unit)));
        painter.drawPath(path);
        for (int line = 0; line < 3; ++line) {
            const qreal y = sheet.top() + (4 + 3 * line) * unit;
            painter.drawLine(QPointF(sheet.left() + 2.5 * unit, y),
                             QPointF(sheet.right() - (line == 2 ? 4.5 : 2.5) * unit, y));
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// "x y width height", as written by saveWindowFrame; anything else is no frame.
std::optional<QRect> parseFrame(const QVariant& value)
{
    const QStringList parts = value.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRect frame(numbers[0], numbers[1], numbers[2], numbers[3]);
    if (frame.width() <= 0 || frame.height() <= 0)
        return std::nullopt;
    return frame;
}

} // namespace

WindowModes::WindowModes(NoteWindow& window, platform::UserDefaults& defaults, NoteSession& session,
                         TrayCommands commands, std::function<QVRObjectController*()> notes,
                         std::function<std::unique_ptr<platform::StatusItem>()> makeStatusItem,
                         QObject* parent)
    : QObject(parent), m_window(window), m_defaults(defaults), m_session(session),
      m_commands(std::move(commands)), m_notes(std::move(notes)), m_makeStatusItem(std::move(makeStatusItem))
{
}

WindowModes::~WindowModes()
{
    // The window's hide on the way out must not reach the frame keeping.
    m_window.removeEventFilter(this);
    m_frameSaveTimer.stop();
}

void WindowModes::menuBarModeSettingChanged(bool flag)
{
    if (flag != (m_statusItem != nullptr))
        setMenuBarMode(flag);
}

bool WindowModes::menuBarMode() const
{
    return QVRDefaultsKeys::value(m_defaults, QVRDefaultsKeys::MenuBarMode);
}

void WindowModes::setMenuBarMode(bool flag)
{
    if (flag && !m_statusItem) {
        std::unique_ptr<platform::StatusItem> item =
            m_makeStatusItem ? m_makeStatusItem() : std::make_unique<platform::SystemTrayStatusItem>();
        item->setIcon(menuIcon());
        item->setToolTip(QStringLiteral("Quillary"));
        item->setMenu(trayMenu());
        connect(item.get(), &platform::StatusItem::clicked, this, &WindowModes::statusBarButtonAction);
        if (!item->show()) {
            // Without a tray the window would be out of reach: stay in Dock mode.
            refuseMenuBarMode();
            flag = false;
        } else {
            m_statusItem = std::move(item);
        }
    } else if (!flag && m_statusItem) {
        m_statusItem->hide();
        m_statusItem.reset();
    }
    const bool switching = QVRDefaultsKeys::value(m_defaults, QVRDefaultsKeys::MenuBarMode) != flag;
    if (switching && !m_frameAutosaveName.isEmpty())
        saveWindowFrame(); // under the mode being left
    if (switching)
        QVRDefaultsKeys::set(m_defaults, QVRDefaultsKeys::MenuBarMode, flag);
    m_window.setMenuBarMode(flag);
    if (switching || m_frameAutosaveName.isEmpty())
        restoreWindowFrame();
    setHideDockIcon(flag);
}

void WindowModes::refuseMenuBarMode()
{
    platform::log(QStringLiteral("No system tray: menu bar mode refused"));
    // Announced, so a settings pane shows the mode that really holds.
    QVRDefaultsKeys::set(m_defaults, QVRDefaultsKeys::MenuBarMode, false, true);
    Alert alert(
        QMessageBox::Warning,
        QVRLocalizedString(QStringLiteral("Quillary can't show its icon in the menu bar.")),
        QVRLocalizedString(QStringLiteral(
            "This desktop has no system tray, so Quillary keeps its window in the taskbar. Add a tray to "
            "the panel, then choose the menu bar mode again.")));
    alert.setName(QStringLiteral("noTrayAlert"));
    // Shown once the window it belongs to is up (at launch it is not yet).
    QTimer::singleShot(0, &m_window, [alert, window = &m_window] { alert.open(window); });
}

void WindowModes::setHideDockIcon(bool hide)
{
    m_hideDockIcon = hide;
    // The native window must exist to carry the state; it is kept and applied
    // again each time the window is shown.
    m_window.winId();
    platform::X11Window::setSkipTaskbar(m_window.windowHandle(), hide);
}

void WindowModes::statusBarButtonAction()
{
    if (!accepting())
        return;
    if (m_autoHiddenAt >= 0 && platform::now() - m_autoHiddenAt <= AutoHideClickWindow) {
        m_autoHiddenAt = -1;
        return;
    }
    if (!m_window.isVisible() && m_statusItem)
        m_window.moveNearStatusItem(m_statusItem->geometry());
    m_window.toggleWithAnimation();
}

void WindowModes::applicationDidResignActive()
{
    if (!QVRDefaultsKeys::value(m_defaults, QVRDefaultsKeys::HideAutomatically) || m_window.isFullScreen() ||
        !m_window.isVisible())
        return;
    m_autoHiddenAt = platform::now();
    m_window.closeWithAnimation();
}

void WindowModes::bringToFront()
{
    if (!m_window.isVisible() && m_window.menuBarMode() && m_statusItem)
        m_window.moveNearStatusItem(m_statusItem->geometry());
    m_window.openWithAnimation();
}

QMenu* WindowModes::trayMenu()
{
    if (m_trayMenu)
        return m_trayMenu.get();
    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
    QMenu* menu = m_trayMenu.get();
    // Built anew each time it opens: the recent notes change, and so does
    // whether the window shows.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        populateDockMenu(menu);
        menu->addSeparator();
        // A window fading out counts as closed, as it is for a click.
        const bool shown = m_window.isVisible() && !m_window.fadingOut();
        menu->addAction(
            QVRLocalizedString(shown ? QStringLiteral("Hide Quillary") : QStringLiteral("Show Quillary")),
            this, [this, shown] {
                if (!accepting())
                    return;
                if (shown)
                    m_window.closeWithAnimation();
                else
                    bringToFront();
            });
        if (m_commands.addQuit)
            m_commands.addQuit(menu);
    });
    return menu;
}

void WindowModes::showNoteForMenuItem(const QString& uuid)
{
    bringToFront();
    m_session.saveCurrentNote();
    // The item names its note by uuid: the save above (or a sync since the
    // menu was built) may have moved every note to another place in the list.
    Note* note = m_session.noteWithId(uuid);
    if (!note || isArchived(note) || platform::variantBoolValue(note->removed()))
        return;
    // A search that left the note out would show its results beside it.
    if (QVRObjectController* controller = m_notes ? m_notes() : nullptr;
        controller && controller->filtered() &&
        controller->indexOfObject(note, true) == QVRObjectController::NotFound)
        emit searchHideRequested();
    m_session.selectNote(note);
    emit showNoteRequested();
}

// Dock menu (recent notes and New Note).
void WindowModes::populateDockMenu(QMenu* menu)
{
    if (!menu)
        return;
    menu->setTitle(QVRLocalizedString(QStringLiteral("Quillary")));
    int added = 0;
    if (QVRObjectController* controller = m_notes ? m_notes() : nullptr) {
        for (platform::ManagedObject* object : controller->objectsFiltered(false)) {
            if (added == RecentNoteCount)
                break;
            auto* note = static_cast<Note*>(object);
            QString title = note->title();
            if (title.size() > LongestWholeTitle)
                title = QVRUtilities::leftOnCharacterBoundary(title, CutTitleLength) + QChar(0x2026);
            QAction* item = menu->addAction(title);
            const QString uuid = note->uuid();
            item->setData(uuid);
            connect(item, &QAction::triggered, this, [this, uuid] { showNoteForMenuItem(uuid); });
            ++added;
        }
    }
    if (added > 0)
        menu->addSeparator();
    // New Note's title and key, the key shown only (it belongs to the
    // command). The window comes to the front first, where the tray puts it.
    const QAction* command = m_commands.newNote;
    QAction* newItem = menu->addAction(command ? command->text() : QString(), this, [this] {
        bringToFront();
        emit newNoteRequested();
    });
    if (command)
        newItem->setShortcut(command->shortcut());
    newItem->setShortcutContext(Qt::WidgetShortcut);
}

QString WindowModes::frameAutosaveName(bool menuBarMode)
{
    return menuBarMode ? QStringLiteral("Quillary Menu Bar") : QStringLiteral("Quillary Dock");
}

void WindowModes::saveWindowFrame()
{
    m_frameSaveTimer.stop();
    if (m_frameAutosaveName.isEmpty() || !m_window.isVisible() ||
        (m_window.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect frame = m_window.geometry();
    m_defaults.set(
        QVRDefaultsKeys::windowFrame(m_frameAutosaveName),
        QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
}

void WindowModes::restoreWindowFrame()
{
    if (m_frameAutosaveName.isEmpty()) {
        // First use: follow the window's moves and resizes from now on.
        m_frameSaveTimer.setSingleShot(true);
        m_frameSaveTimer.setInterval(500);
        connect(&m_frameSaveTimer, &QTimer::timeout, this, &WindowModes::saveWindowFrame);
        m_window.installEventFilter(this);
    }
    m_frameAutosaveName = frameAutosaveName(menuBarMode());
    std::optional<QRect> frame =
        parseFrame(m_defaults.object(QVRDefaultsKeys::windowFrame(m_frameAutosaveName)));
    if (!frame)
        return;
    // A frame left on a screen that is gone is not restored; one that does
    // not fit the screen it is on is moved and shrunk onto it.
    const QScreen* screen = platform::ui::screenShowing(*frame);
    if (!screen)
        return;
    const QSize size = frame->size().boundedTo(m_window.maximumSize()).expandedTo(m_window.minimumSize());
    m_window.setGeometry(
        platform::ui::frameOnScreen(QRect(frame->topLeft(), size), screen->availableGeometry()));
    platform::ui::fitFrameOnceDecorated(&m_window);
}

bool WindowModes::eventFilter(QObject* watched, QEvent* event)
{
    // Entering or leaving full screen stores the open note first, as the
    // layout about to change may move the editor.
    if (watched == &m_window && event->type() == QEvent::WindowStateChange &&
        (static_cast<QWindowStateChangeEvent*>(event)->oldState() ^ m_window.windowState()) &
            Qt::WindowFullScreen) {
        m_session.saveCurrentNote();
    }
    if (watched == &m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        m_window.isVisible()) {
        // A resize stores the open note before the panes move. X11 tells no
        // one that a drag of the window's edge begins, but a save with
        // nothing unsaved does nothing, so the first resize of a drag is the
        // one that stores.
        if (event->type() == QEvent::Resize)
            m_session.saveCurrentNote();
        m_frameSaveTimer.start();
    }
    return QObject::eventFilter(watched, event);
}
