#pragma once

#include "app/session/NoteSession.h"
#include "app/window/NoteWindow.h"
#include "app/window/QVRAboutWindowController.h"
#include "platform/core/Error.h"
#include "platform/core/NotificationCenter.h"
#include "platform/data/ObjectID.h"
#include "platform/ui/StatusItem.h"
#include "store/QVRDataStore.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRNoteAttributes.h"
#include "sync/QVRSyncManager.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Note;
class NoteListModel;
class QVRObjectController;
class QVRPreferencesWindowController;
class RefusedFiles;
class AppMenus;
class ExportCommands;
class GlobalShortcut;
class ZQHotKeyCenter;
class NoteEditor;
class NoteList;
class OpenCommands;
class PaneLayout;
class SyncBridge;
class WindowModes;
class SearchController;

class CommandRegistry;
class MenuValidator;
class QVRLinkTextView;
class QVRSearchField;
class SearchFilter;
class QAction;
class QItemSelection;
class QAbstractScrollArea;
class QLocale;
class QListView;
class QMenu;
class QPushButton;
class QAction;
class QMimeData;
class QPrinter;

namespace platform {
class ApplicationShell;
class StatusItem;
class UndoManager;
class UserDefaults;
namespace animation {
class AnimationGroup;
}
} // namespace platform

// The application's controller: owns the note list and the main window,
// builds the open note's owner (NoteSession, whose central save every change
// to a note goes through) over them, and answers the store's and the sync
// manager's callbacks. One object per
// process; its operations are split over one source file per area
// (AppDelegate_*.cpp). Main thread only.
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

    // --- Note operations --------------------------------------------------
    // The open note's owner: selection, editing item, unsaved flag, central
    // save, autosave and the outcome of each save. The operations below that
    // it owns only pass the call on.
    NoteSession* noteSession() const { return m_session; }
    Note* saveItem(const QVariantMap& item, bool sync);
    void deleteItemWithUUID(const QString& uuid, bool sync = true);
    void archive(bool archived, Note* note, bool sync);
    void undoDeletingObjectID(const platform::ObjectID& objectID);
    quint64 noteCount();
    Note* noteWithId(const QString& uuid);
    Note* selectNoteWithIndex(quint64 index, bool filtered);
    void selectNote(Note* note);
    void reloadRowIndexes(const QSet<int>& rows);
    bool saveCurrentNote();
    void saveData();
    void setNoteNeedsSaving(bool flag);
    bool noteNeedsSaving() const { return m_session->noteNeedsSaving(); }
    bool quietlySaveItem(const QVariantMap& item);
    bool quietlyDeleteUUID(const QString& uuid);

    // --- Note list and status line ----------------------------------------
    Note* selectedNote() const { return m_session->selectedNote(); }
    void finishedSync();
    const QVariantMap& editingItem() const { return m_session->editingItem(); }

    NoteWindow* window() const { return m_window; }
    QListView* tableView() const;
    QVRLinkTextView* textView() const;
    QVRDataStore* dataStore() const { return m_dataStore.get(); }
    platform::UserDefaults& defaults() const { return *m_defaults; }
    platform::UndoManager* undoManager() const { return m_undoManager; }

    // --- Owners -----------------------------------------------------------
    GlobalShortcut& globalShortcut() const { return *m_globalShortcut; }
    ExportCommands& exportCommands() const { return *m_exportCommands; }
    OpenCommands& openCommands() const { return *m_openCommands; }
    SearchController& searchController() const { return *m_searchController; }
    NoteEditor& noteEditor() const { return *m_noteEditor; }
    SyncBridge& syncBridge() const { return *m_syncBridge; }
    AppMenus& appMenus() const { return *m_appMenus; }
    WindowModes& windowModes() const { return *m_windowModes; }
    NoteList& noteList() const { return *m_noteList; }
    PaneLayout& paneLayout() const { return *m_paneLayout; }

    void showAbout();
    QVRAboutWindowController* aboutWindowController() const;
    // The application was left: with "Hide Automatically" the window closes.
    void applicationDidResignActive();

    // --- Preferences --------------------------------------------------------
    // Builds the window on first use (General, then Sync when there is a
    // sync manager) and shows it, selecting the pane named, if any.
    void showPreferences();
    void showPreferencesWithIdentifier(const QString& identifier);
    QVRPreferencesWindowController* preferencesWindowController() const;

signals:
    // A deferred termination may go on now.
    void terminationReady();
    // The user chose Quit: the application asks applicationShouldTerminate().
    void quitRequested();

private:
    void buildWindow(const Environment& environment);
    void observeNotifications();
    void clearSelectionQuietly();
    void finishTermination();
    void startQuitWait();
    // The open note's owner, its view of the editor, and what it asks of the
    // window.
    void buildSession(const Environment& environment);
    void connectOwners();
    NoteSession* m_session = nullptr; // owned by this object
    bool m_quitChosenByUser = false;  // quitRequested was emitted for the quit being asked
    void terminateWhenDone();
    // Preferences: the Sync pane shown on refused settings.
    void buildPreferencesCommands();

    QVRDataStore* m_rootStore = nullptr;
    platform::UserDefaults* m_defaults = nullptr;
    QVRSyncManager* m_syncManager = nullptr;
    std::shared_ptr<QVRDataStore> m_dataStore;
    NoteList* m_noteList = nullptr; // owned by this object
    QPointer<NoteWindow> m_window;
    platform::UndoManager* m_undoManager = nullptr; // owned by this object
    QPointer<QVRAboutWindowController> m_aboutWindowController;
    GlobalShortcut* m_globalShortcut = nullptr;     // owned by this object
    ExportCommands* m_exportCommands = nullptr;     // owned by this object
    OpenCommands* m_openCommands = nullptr;         // owned by this object
    SearchController* m_searchController = nullptr; // owned by this object
    NoteEditor* m_noteEditor = nullptr;             // owned by this object
    SyncBridge* m_syncBridge = nullptr;             // owned by this object
    AppMenus* m_appMenus = nullptr;                 // owned by this object
    WindowModes* m_windowModes = nullptr;           // owned by this object
    PaneLayout* m_paneLayout = nullptr;             // owned by this object

    bool m_terminating = false;

    QTimer m_terminateTimer;
    double m_quitWaitStartedAt = 0;
    std::vector<platform::ObserverToken> m_observers;

    // Preferences
    QPointer<QVRPreferencesWindowController> m_preferencesWindowController;
    platform::ObserverToken m_syncSettingsErrorObserver;
};
