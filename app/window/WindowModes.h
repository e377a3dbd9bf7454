#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class NoteSession;
class NoteWindow;
class QMenu;
class QVRObjectController;

namespace platform {
class StatusItem;
class UserDefaults;
} // namespace platform

// Dock mode and menu-bar mode: the tray icon with its menu (recent notes, New
// Note, Show or Hide, Quit), the window kept out of the taskbar, hiding the
// window when the application is left, and the window's frame, remembered per
// mode across starts. Main thread only.
class WindowModes : public QObject
{
    Q_OBJECT

public:
    // The menu commands the tray menu shows: New Note's title and keys, and
    // an item standing for Quit.
    struct TrayCommands
    {
        const QAction* newNote = nullptr;
        std::function<void(QMenu* menu)> addQuit;
    };

    // The window, the settings, the session and the commands outlive this
    // object. `notes` gives the list's notes; `makeStatusItem` makes the tray
    // icon of menu-bar mode (the system tray's when empty).
    WindowModes(NoteWindow& window, platform::UserDefaults& defaults, NoteSession& session,
                TrayCommands commands, std::function<QVRObjectController*()> notes,
                std::function<std::unique_ptr<platform::StatusItem>()> makeStatusItem,
                QObject* parent = nullptr);
    ~WindowModes() override;

    bool menuBarMode() const;
    // Menu-bar mode shows a tray icon and keeps the window out of the
    // taskbar. Without a tray the mode is refused with an alert and the
    // setting is set back.
    void setMenuBarMode(bool flag);
    // The setting changed elsewhere: the tray icon follows it.
    void menuBarModeSettingChanged(bool flag);
    // The application is ending: the tray no longer opens the window.
    void stopAccepting() { m_accepting = false; }

    // Each mode keeps its own window frame in the settings, under
    // "NSWindow Frame " + the mode's name ("Quillary Dock", "Quillary Menu Bar").
    static QString frameAutosaveName(bool menuBarMode);
    void saveWindowFrame();
    void restoreWindowFrame();

    void setHideDockIcon(bool hide);
    void statusBarButtonAction();
    platform::StatusItem* statusItem() const { return m_statusItem.get(); }
    QMenu* trayMenu();
    // Appends the recent notes (the first ten live notes, newest first), a
    // separator when there are any, and "New Note". The tray menu calls it
    // each time it opens.
    void populateDockMenu(QMenu* menu);
    // Opens the note of a recent-notes item: saves first, then shows the note
    // with that uuid. A note deleted or gone since the menu was built is not
    // shown.
    void showNoteForMenuItem(const QString& uuid);
    // The application was left: with "Hide Automatically" the window closes.
    void applicationDidResignActive();
    void bringToFront();

signals:
    void newNoteRequested();
    // The note just selected in the session is to be shown.
    void showNoteRequested();
    // The note to be shown is not among the search's results.
    void searchHideRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refuseMenuBarMode();
    bool accepting() const { return m_accepting; }

    NoteWindow& m_window;
    platform::UserDefaults& m_defaults;
    NoteSession& m_session;
    TrayCommands m_commands;
    std::function<QVRObjectController*()> m_notes;
    std::function<std::unique_ptr<platform::StatusItem>()> m_makeStatusItem;
    std::unique_ptr<platform::StatusItem> m_statusItem;
    std::unique_ptr<QMenu> m_trayMenu;
    bool m_hideDockIcon = false;
    double m_autoHiddenAt = -1;
    bool m_accepting = true;
    // Window frame kept per mode: the name in use, and a short wait so that a
    // drag writes the settings once.
    QString m_frameAutosaveName;
    QTimer m_frameSaveTimer;
};
