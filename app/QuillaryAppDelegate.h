#pragma once

#include "platform/core/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class AppMenus;
class ExportCommands;
class GlobalShortcut;
class NoteEditor;
class NoteList;
class NoteSession;
class NoteWindow;
class OpenCommands;
class PaneLayout;
class QVRAboutWindowController;
class QVRDataStore;
class QVRPreferencesWindowController;
class QVRSyncManager;
class SearchController;
class SyncBridge;
class WindowModes;
class ZQHotKeyCenter;

namespace platform {
class StatusItem;
class UndoManager;
class UserDefaults;
} // namespace platform

// The application's composition root: builds the open note's owner
// (NoteSession, whose central save every change to a note goes through), the
// main window and the owner of each other concern over them, connects their
// signals in one place (connectOwners()), and carries the application's
// lifecycle: start, activation, the about and preferences windows, quitting.
// One object per process. Main thread only.
class QuillaryAppDelegate : public QObject
{
    Q_OBJECT

public:
    // What the delegate is built over. A test passes its own root store,
    // defaults and (optionally) no sync manager.
    struct Environment
    {
        QVRDataStore* rootStore = nullptr;
        platform::UserDefaults* defaults = nullptr;
        QVRSyncManager* syncManager = nullptr;
        int autosaveIntervalMs = 60000;
        ZQHotKeyCenter* hotKeyCenter = nullptr;
        // The login-item launcher that the autostart entry runs.
        QString launcherExecutable;
        // Window modes: makes the tray icon of menu-bar mode (the system
        // tray's when not set).
        std::function<std::unique_ptr<platform::StatusItem>()> makeStatusItem;
        // Editor and search bar: how long the bar slides (0: at once).
        int searchAnimationMs = 300;
        // Where a session end that cannot wait keeps unsaved notes (see
        // NoteSession); empty: $XDG_DATA_HOME/Quillary/Recovered.
        QString recoveryFolder;
    };

    explicit QuillaryAppDelegate(const Environment& environment, QObject* parent = nullptr);
    ~QuillaryAppDelegate() override;

    // --- Start-up and shutdown -------------------------------------------
    void applicationWillFinishLaunching();
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    // The application was left: with "Hide Automatically" the window closes.
    void applicationDidResignActive();
    // Another start without arguments: bring the window forward.
    void applicationShouldHandleReopen();
    // True: end now. False: the caller waits for terminationReady(), which
    // comes when the sync manager is no longer busy, or after
    // LongestQuitWaitSeconds at most; unless terminating() is false: then the
    // user chose to keep the program (a note that cannot be saved). A quit the
    // user chose (quitRequested) may ask; any other end (a signal, a logout)
    // keeps unsaved text in a recovery file instead.
    bool applicationShouldTerminate();
    bool terminating() const { return m_terminating; }
    static constexpr double LongestQuitWaitSeconds = 60;
    // The session manager saves the session: the open note, the store and
    // the settings are stored at once, and the application keeps running.
    void saveNoteAndSettings();
    void disableInterface();
    void userDefaultsDidChange(const QString& key, const QVariant& value);

    // --- Windows ------------------------------------------------------------
    NoteWindow* window() const;
    void showAbout();
    QVRAboutWindowController* aboutWindowController() const;
    // Builds the preferences window on first use (General, then Sync when
    // there is a sync manager) and shows it, selecting the pane named, if any.
    void showPreferences();
    void showPreferencesWithIdentifier(const QString& identifier);
    QVRPreferencesWindowController* preferencesWindowController() const;

    // --- The owners and what they share --------------------------------------
    NoteSession* noteSession() const { return m_session; }
    QVRDataStore* dataStore() const { return m_dataStore.get(); }
    platform::UndoManager* undoManager() const { return m_undoManager; }
    NoteList& noteList() const { return *m_noteList; }
    PaneLayout& paneLayout() const { return *m_paneLayout; }
    NoteEditor& noteEditor() const { return *m_noteEditor; }
    SearchController& searchController() const { return *m_searchController; }
    AppMenus& appMenus() const { return *m_appMenus; }
    WindowModes& windowModes() const { return *m_windowModes; }
    ExportCommands& exportCommands() const { return *m_exportCommands; }
    OpenCommands& openCommands() const { return *m_openCommands; }
    GlobalShortcut& globalShortcut() const { return *m_globalShortcut; }
    SyncBridge& syncBridge() const { return *m_syncBridge; }

signals:
    // A deferred termination may go on now.
    void terminationReady();
    // The user chose Quit: the application asks applicationShouldTerminate().
    void quitRequested();

private:
    // The open note's owner, and what it asks of the window.
    void buildSession(const Environment& environment);
    void buildWindow(const Environment& environment);
    // Every connection between the owners.
    void connectOwners();
    void observeNotifications();
    void finishedSync();
    void saveData();
    void finishTermination();
    void startQuitWait();
    void terminateWhenDone();
    // The Sync pane shown on refused settings.
    void buildPreferencesCommands();

    QVRDataStore* m_rootStore = nullptr;
    platform::UserDefaults* m_defaults = nullptr;
    QVRSyncManager* m_syncManager = nullptr;
    std::shared_ptr<QVRDataStore> m_dataStore;
    platform::UndoManager* m_undoManager = nullptr; // owned by this object

    // The owners. The session outlives every other one, which may save
    // through it to the end.
    NoteSession* m_session = nullptr; // owned by this object
    NoteList* m_noteList = nullptr;   // owned by this object
    SyncBridge* m_syncBridge = nullptr;
    GlobalShortcut* m_globalShortcut = nullptr;
    NoteEditor* m_noteEditor = nullptr;
    ExportCommands* m_exportCommands = nullptr;
    OpenCommands* m_openCommands = nullptr;
    SearchController* m_searchController = nullptr;
    PaneLayout* m_paneLayout = nullptr;
    AppMenus* m_appMenus = nullptr;
    WindowModes* m_windowModes = nullptr;

    QPointer<NoteWindow> m_window;
    QPointer<QVRAboutWindowController> m_aboutWindowController;
    QPointer<QVRPreferencesWindowController> m_preferencesWindowController;
    platform::ObserverToken m_syncSettingsErrorObserver;
    std::vector<platform::ObserverToken> m_observers;

    // Quitting.
    bool m_quitChosenByUser = false; // quitRequested was emitted for the quit being asked
    bool m_terminating = false;
    QTimer m_terminateTimer;
    double m_quitWaitStartedAt = 0;
};
