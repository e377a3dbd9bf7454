/*
 * Builds the application's object graph and carries it from launch to quit. The constructor makes
 * the note list, the undo manager, a main-queue child store over the root store, the note session,
 * the sync bridge and the global shortcut, then the window and every owner around it;
 * connectOwners() wires them to each other. applicationWillFinishLaunching() reads the list,
 * restores the last selection, starts sync and opens the window. applicationShouldTerminate()
 * saves, disables the interface and, while sync is busy, defers the end: a timer polls until the
 * manager is idle or LongestQuitWaitSeconds pass, then emits terminationReady(). The destructor
 * deletes the owners in dependency order, with the session outliving the ones that save through
 * it.
 */
#include "app/QuillaryAppDelegate.h"
#include "app/alerts/Alert.h"
#include "app/alerts/NoteSessionAlerts.h"
#include "app/alerts/SettingsAlerts.h"
#include "app/commands/AppMenus.h"
#include "app/commands/CommandRegistry.h"
#include "app/commands/ExportCommands.h"
#include "app/commands/OpenCommands.h"
#include "app/editor/NoteEditor.h"
#include "app/list/NoteList.h"
#include "app/list/NoteListModel.h"
#include "app/preferences/GlobalShortcut.h"
#include "app/preferences/QVRGeneralPreferencesViewController.h"
#include "app/preferences/QVRPreferencesWindowController.h"
#include "app/preferences/QVRSyncPreferencesViewController.h"
#include "app/search/QVRSearchBar.h"
#include "app/search/QVRSearchField.h"
#include "app/search/SearchController.h"
#include "app/session/NoteSession.h"
#include "app/session/SyncBridge.h"
#include "app/window/NoteWindow.h"
#include "app/window/PaneLayout.h"
#include "app/window/QVRAboutWindowController.h"
#include "app/window/WindowModes.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/Memory.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/Variant.h"
#include "platform/ui/UndoManager.h"
#include "store/Note.h"
#include "store/QVRDataStore.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRLocalizedString.h"
#include "store/QVRObjectController.h"
#include "store/QVRUtilities.h"
#include "sync/QVRSyncManager.h"

#include <utility>

QuillaryAppDelegate::QuillaryAppDelegate(const Environment& environment, QObject* parent)
    : QObject(parent), m_rootStore(environment.rootStore), m_defaults(environment.defaults)
{
    // Poll period of terminateWhenDone() while a deferred quit waits for the sync manager.
    m_terminateTimer.setInterval(300);
    connect(&m_terminateTimer, &QTimer::timeout, this, &QuillaryAppDelegate::terminateWhenDone);
    // The list gets a getter, not a context: m_dataStore does not exist yet, and after
    // finishTermination() resets it the getter yields null.
    m_noteList = new NoteList([this] { return m_dataStore ? m_dataStore->context() : nullptr; }, this);
    m_undoManager = new platform::UndoManager(this);
    // A child store is made only when the root store opened a context; otherwise m_dataStore stays
    // empty and every later step that needs it is skipped.
    if (m_rootStore && m_rootStore->context())
        m_dataStore = QVRDataStore::storeWithParent(m_rootStore, platform::ConcurrencyType::MainQueue);
    // Runs before the checks below, so m_session exists even when construction stops early; the
    // destructor calls it without a null check.
    buildSession(environment);

    if (!m_rootStore || !m_rootStore->context()) {
        // With no root store at all there is no error to show, and showError() returns at once;
        // with one, the alert is fatal and exits the process after it is answered.
        const std::optional<platform::Error> error = m_rootStore ? m_rootStore->error() : std::nullopt;
        Alert::showError(error, QVRDataStore::supportURL(), true);
        return;
    }
    // The store can fail to be made even over a working context; then no bridge, shortcut or
    // window is built.
    if (!m_dataStore)
        return;
    m_dataStore->setIdentifier(QStringLiteral("QuillaryAppDelegate"));
    // The question's parent is fetched when asked, since the window is built only at the end of
    // the constructor and may be gone at shutdown.
    m_syncBridge = new SyncBridge(*m_session, m_dataStore.get(),
                                  NoteSessionAlerts::syncQuestion([this]() -> QWidget* { return m_window; }));
    m_dataStore->setDelegate(m_syncBridge);

    // Registered before the Selected value is read a few lines below, so the read sees a
    // registered default.
    m_defaults->registerDefaults(QVRDefaultsKeys::registration(
        QVRDefaultsKeys::TextSize, QVRDefaultsKeys::TextCheckingTypes, QVRDefaultsKeys::MenuBarMode,
        QVRDefaultsKeys::Selected, QVRDefaultsKeys::NoteIsOpen));

    // Sync is optional; the same bridge serves as both delegate and interface delegate, and both
    // are cleared in the destructor and at termination.
    m_syncManager = environment.syncManager;
    if (m_syncManager) {
        m_syncManager->setDelegate(m_syncBridge);
        m_syncManager->setInterfaceDelegate(m_syncBridge);
    }
    m_session->restoreSelection(
        m_session->noteWithId(QVRDefaultsKeys::value(*m_defaults, QVRDefaultsKeys::Selected)));
    m_globalShortcut =
        new GlobalShortcut(*m_defaults, environment.hotKeyCenter, environment.launcherExecutable);
    // Last, because the window's owners need the session, the sync manager and the global shortcut
    // made above.
    buildWindow(environment);
    m_window->searchView()->setAnimationDuration(environment.searchAnimationMs);
}

QuillaryAppDelegate::~QuillaryAppDelegate()
{
    // The notification tokens go before any owner their callbacks reach is deleted.
    m_observers.clear();
    // The owners go before the session they save through.
    delete m_globalShortcut;
    delete m_exportCommands;
    delete m_openCommands;
    delete m_searchController;
    delete m_windowModes;
    delete m_paneLayout;
    // The sync manager and the store are not owned here and outlive this object, so they must stop
    // calling the bridge before it is deleted below.
    if (m_syncManager) {
        m_syncManager->setDelegate(nullptr);
        m_syncManager->setInterfaceDelegate(nullptr);
    }
    if (m_dataStore)
        m_dataStore->setDelegate(nullptr);
    // A window that goes while its editor has the focus ends the editing from
    // inside its own destructor: the editor goes first, so that the end
    // reaches no one; nor does the window's hide on the way out reach the
    // list's refresh.
    m_session->setEditor(nullptr);
    delete m_noteEditor;
    delete m_syncBridge;
    // The list stops filtering the window's events before the window goes; the list itself is a
    // child of this object and is deleted after this body.
    if (m_window)
        m_window->removeEventFilter(m_noteList);
    // The window has no parent, so it is deleted here; a QPointer that went null makes this a
    // no-op.
    delete m_window.data();
    // The window's actions call the menus' commands to the end.
    delete m_appMenus;
}

void QuillaryAppDelegate::buildSession(const Environment& environment)
{
    NoteSession::Environment session;
    // May be null when the child store could not be made.
    session.store = m_dataStore.get();
    session.rootStore = m_rootStore;
    session.list = m_noteList->listModel();
    // A getter, because the controller is read from the list at each use rather than fixed now.
    session.controller = [this] { return m_noteList->noteController(); };
    session.undoManager = m_undoManager;
    session.syncManager = environment.syncManager;
    session.autosaveIntervalMs = environment.autosaveIntervalMs;
    session.recoveryFolder = environment.recoveryFolder;
    // Parented to this object, so it is deleted after the destructor's body, after every owner
    // that saves through it.
    m_session = new NoteSession(session, this);
    // The parent getter returns null until buildWindow() has run.
    m_session->prompts() = NoteSessionAlerts::prompts([this]() -> QWidget* { return m_window; });
}

void QuillaryAppDelegate::buildWindow(const Environment& environment)
{
    // Made without a parent; the destructor deletes it explicitly.
    m_window = new NoteWindow(*m_defaults);
    m_noteEditor = new NoteEditor(*m_window->textView(), *m_session, *m_undoManager, *m_defaults);
    m_session->setEditor(m_noteEditor);
    // The starting size goes to each view once here; later changes arrive through
    // NoteEditor::textSizeChanged, connected in connectOwners().
    m_window->cellView()->setTextSize(m_noteEditor->textSize());
    m_noteList->setTextSize(m_noteEditor->textSize());
    m_exportCommands = new ExportCommands(
        *m_session, [this] { return m_noteList->noteController(); }, m_window);
    m_openCommands = new OpenCommands(*m_session, *m_noteList->listModel(), m_window, m_syncManager);
    m_searchController = new SearchController(
        *m_window, *m_defaults, [this] { return m_noteList->noteController(); },
        [this] { return m_dataStore ? m_dataStore->context() : nullptr; });
    m_noteList->attach(*m_session, *m_window, m_syncManager);
    m_paneLayout = new PaneLayout(*m_window, *m_session, *m_undoManager, *m_defaults, m_syncManager,
                                  [this] { return m_noteList->filtered(); });
    m_paneLayout->setTextSize(m_noteEditor->textSize());
    // The ideal size is computed by the pane layout each time the window asks for it.
    m_window->setIdealSize([this] { return m_paneLayout->idealSizeForZoom(); });
    QTextDocument* document = m_window->textView()->document();
    // Registers the text view's document with the shared undo manager under the "Typing" name.
    m_undoManager->attachDocument(document, QStringLiteral("Typing"));
    // Typing and note actions share one history: the editor's undo keys go
    // to the window's manager.
    m_undoManager->routeUndoKeys(m_window->textView());
    m_appMenus = new AppMenus(*m_window, *m_session, *m_undoManager, *m_defaults);
    CommandRegistry* commands = m_appMenus->commands();
    // WindowModes gets the new-note action and a builder that adds an echo of the quit item to a
    // menu it makes.
    m_windowModes = new WindowModes(
        *m_window, *m_defaults, *m_session,
        {commands->action(QStringLiteral("newNoteMenuItem")),
         [commands](QMenu* menu) { commands->addEcho(menu, QStringLiteral("quitMenuItem")); }},
        [this] { return m_noteList->noteController(); }, environment.makeStatusItem);
    // Only after every owner exists, since the connections name each of them.
    connectOwners();
    buildPreferencesCommands();
}

// Every connection between the owners, in the order they are made: the
// session's signals reach the list before the layout, and a quit the user
// chose is known before the shell asks applicationShouldTerminate().
void QuillaryAppDelegate::connectOwners()
{
    // One pane change reaches the editor, the list and the menus together, so they never disagree
    // on the layout.
    connect(m_paneLayout, &PaneLayout::panesChanged, this, [this](bool twoPane, bool fitsTwoPane) {
        m_noteEditor->setTwoPane(twoPane);
        m_noteList->setTwoPane(twoPane);
        m_appMenus->setPanes(twoPane, fitsTwoPane);
    });
    // NoteList::updateStatus is overloaded; qOverload picks the one with no arguments.
    connect(m_paneLayout, &PaneLayout::statusOutdated, m_noteList, qOverload<>(&NoteList::updateStatus));
    connect(m_paneLayout, &PaneLayout::statusRedrawNeeded, m_noteList, &NoteList::displayStatus);
    connect(m_paneLayout, &PaneLayout::searchHideRequested, m_searchController,
            &SearchController::hideSearch);
    connect(m_searchController, &SearchController::shownChanged, m_paneLayout, &PaneLayout::setSearchShowing);
    // Each keystroke in the search field holds back the store's background work.
    connect(m_searchController, &SearchController::typing, this, [this] {
        if (m_dataStore)
            m_dataStore->holdBackgroundWork();
    });
    connect(m_session, &NoteSession::selectedNoteChanged, this, [this](Note* note) {
        if (m_window)
            m_window->moreButton()->setVisible(note != nullptr);
        // A cleared selection removes the key, so the next start restores none.
        if (note)
            QVRDefaultsKeys::set(*m_defaults, QVRDefaultsKeys::Selected, note->uuid());
        else
            m_defaults->remove(QVRDefaultsKeys::Selected);
        m_noteList->updateStatus(); // it names the selected note's date
    });
    NoteListModel* rows = m_noteList->listModel();
    // The session's row edits are mirrored one by one into the list model.
    connect(m_session, &NoteSession::rowRemoved, rows, &NoteListModel::removeNoteAt);
    connect(m_session, &NoteSession::rowMoved, rows, &NoteListModel::moveNote);
    connect(m_session, &NoteSession::rowChanged, rows, [rows](int row) { rows->reloadRows({row}); });
    connect(m_session, &NoteSession::rowInserted, rows, &NoteListModel::insertNote);
    connect(m_session, &NoteSession::rowSelected, m_noteList, &NoteList::selectRow);
    connect(m_session, &NoteSession::showNoteRequested, this, [this](bool evenAlone) {
        // In a single pane the detail opens only when the request says evenAlone; in two panes it
        // always does.
        if (evenAlone || m_paneLayout->twoPane())
            m_paneLayout->activateDetailAndFocus(PaneLayout::Focus::Kept, PaneLayout::Slide::Animated);
    });
    connect(m_session, &NoteSession::selectedNoteLeftList, this,
            [this] { m_paneLayout->hideDetails(PaneLayout::SaveNote::No, PaneLayout::Sync::No); });
    connect(m_session, &NoteSession::listChanged, m_paneLayout, &PaneLayout::updateViews);
    connect(m_session, &NoteSession::statusChanged, m_noteList, qOverload<>(&NoteList::updateStatus));
    // Only a quit the user chose may stop to ask about a note that cannot be
    // saved. Connected before anyone else, so it is known when the shell asks
    // applicationShouldTerminate().
    connect(this, &QuillaryAppDelegate::quitRequested, this, [this] { m_quitChosenByUser = true; });
    connect(m_searchController, &SearchController::sidebarNeeded, this,
            [this] { m_paneLayout->hideDetails(PaneLayout::SaveNote::Yes, PaneLayout::Sync::No); });
    // The new filter's first row is selected: a filter leaving three rows selects row 0, and in
    // two panes the detail slides in; an empty result leaves the selection as it was.
    connect(m_searchController, &SearchController::filterChanged, this, [this] {
        m_noteList->reloadList();
        if (m_noteList->listModel()->rowCount() > 0) {
            m_session->selectNoteWithIndex(0, NoteSession::List::Displayed);
            if (m_paneLayout->twoPane())
                m_paneLayout->activateDetailAndFocus(PaneLayout::Focus::Kept, PaneLayout::Slide::Animated);
        }
    });
    connect(m_noteEditor, &NoteEditor::typed, this, [this] { m_paneLayout->updateDividersAnimated(true); });
    connect(m_noteEditor, &NoteEditor::textSizeChanged, this, [this](int size) {
        m_window->cellView()->setTextSize(size);
        m_noteList->setTextSize(size);
        m_paneLayout->setTextSize(size);
    });
    if (m_syncBridge) {
        connect(m_syncBridge, &SyncBridge::oldNotesDeleted, m_noteList, &NoteList::removePrunedNotes);
        // Another process or program wrote the file: the notes it added join
        // the lists, the ones it removed leave them and the changed ones
        // move, row by row, and show their new texts (unsaved typing in the
        // open note stays, and is saved over them as usual).
        connect(m_syncBridge, &SyncBridge::storeRefreshed, this, [this] {
            // Nothing is read again until the list has been read once.
            if (!m_noteList->hasReadNotes())
                return;
            m_searchController->forgetFoldedTexts();
            m_noteList->readRecordsAgain();
            Note* selected = m_session->selectedNote();
            // The detail is redrawn only when the selected note is still a row of the list, that
            // is when rowOfNote() is not negative.
            if (m_paneLayout->detailShowing() && selected &&
                m_noteList->listModel()->rowOfNote(selected) >= 0)
                m_paneLayout->updateDetailView();
            // That drops a search list made ahead.
            m_searchController->prepareSearchWhenIdle();
        });
    }
    connect(m_globalShortcut, &GlobalShortcut::pressed, m_window, &NoteWindow::toggleWithAnimation);
    connect(m_openCommands, &OpenCommands::newNoteWithText, this, [this](const QString& text) {
        m_paneLayout->newNote();
        // The new note gets the opened text with the caret at its start.
        m_noteEditor->insertText(text, NoteEditor::Caret::AtStart);
    });
    connect(m_openCommands, &OpenCommands::showNoteRequested, this, [this] {
        m_paneLayout->activateDetailAndFocus(PaneLayout::Focus::Kept, PaneLayout::Slide::Animated);
    });
    connect(m_openCommands, &OpenCommands::editNoteRequested, this, [this] {
        // The only request here that moves the focus into the editor; the others keep it where it
        // is.
        m_paneLayout->activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::Animated);
    });
    connect(m_openCommands, &OpenCommands::searchRequested, m_searchController,
            &SearchController::startSearchWithText);
    connect(m_appMenus, &AppMenus::aboutRequested, this, &QuillaryAppDelegate::showAbout);
    connect(m_appMenus, &AppMenus::preferencesRequested, this, &QuillaryAppDelegate::showPreferences);
    connect(m_appMenus, &AppMenus::newNoteRequested, m_paneLayout, &PaneLayout::newNote);
    connect(m_appMenus, &AppMenus::openRequested, m_openCommands, &OpenCommands::promptForOpenFiles);
    connect(m_appMenus, &AppMenus::exportRequested, m_exportCommands, &ExportCommands::exportSelectedNote);
    connect(m_appMenus, &AppMenus::exportAllRequested, m_exportCommands, &ExportCommands::exportAllNotes);
    connect(m_appMenus, &AppMenus::pageSetupRequested, m_exportCommands, &ExportCommands::showPageSetup);
    connect(m_appMenus, &AppMenus::printRequested, m_exportCommands, &ExportCommands::print);
    connect(m_appMenus, &AppMenus::quitRequested, this, &QuillaryAppDelegate::quitRequested);
    connect(m_appMenus, &AppMenus::findRequested, m_searchController, &SearchController::toggleSearch);
    connect(m_appMenus, &AppMenus::copyRequested, m_exportCommands, &ExportCommands::copy);
    connect(m_appMenus, &AppMenus::shareRequested, m_exportCommands, &ExportCommands::share);
    connect(m_appMenus, &AppMenus::sidebarToggleRequested, m_paneLayout, &PaneLayout::toggleListView);
    connect(m_noteList, &NoteList::outsideWritesDue, this, [this] {
        if (m_dataStore)
            m_dataStore->refreshObjectsIfWrittenElsewhere();
    });
    connect(m_noteList, &NoteList::showNoteRequested, this, [this] {
        m_paneLayout->activateDetailAndFocus(PaneLayout::Focus::Kept, PaneLayout::Slide::Animated);
    });
    connect(m_appMenus, &AppMenus::showNoteRequested, this, [this] {
        m_paneLayout->activateDetailAndFocus(PaneLayout::Focus::Kept, PaneLayout::Slide::Animated);
    });
    connect(m_windowModes, &WindowModes::newNoteRequested, m_paneLayout, &PaneLayout::newNote);
    connect(m_windowModes, &WindowModes::searchHideRequested, m_searchController,
            &SearchController::hideSearch);
    connect(m_windowModes, &WindowModes::showNoteRequested, this, [this] {
        m_paneLayout->activateDetailAndFocus(PaneLayout::Focus::Kept, PaneLayout::Slide::Animated);
    });
}

void QuillaryAppDelegate::applicationWillFinishLaunching()
{
    // With no store the window was never built, so there is nothing to launch.
    if (!m_dataStore)
        return;
    // The window opens first: the look at the search index and the history
    // prune's deletions wait a moment, rather than hold a core and their
    // pages of the file while the list is read and drawn.
    m_dataStore->holdBackgroundWork();
    // Menu-bar mode skips restoring the saved window frame.
    if (QVRDefaultsKeys::value(*m_defaults, QVRDefaultsKeys::MenuBarMode))
        m_windowModes->setMenuBarMode(true);
    else
        m_windowModes->restoreWindowFrame();
    m_noteEditor->resetTextViewAttributes();
    m_noteList->displayStatus();
    // Observers are added only now, once the window and owners exist.
    observeNotifications();
    m_paneLayout->observeScrolling();
    m_noteList->observeListRefresh();
    m_noteList->reloadList();
    // Reading the list made and freed a row apiece on the way (as many as
    // the objects): their pages go back before the window is drawn, rather
    // than stay with the process as free space it may never fill again.
    platform::returnFreedMemory();
    m_paneLayout->adjustWindowContent();

    // The saved selection is kept only when a note is selected and its index is below the list's
    // row count.
    const quint64 index = m_noteList->noteController()->indexOfObject(m_session->selectedNote(), true);
    if (m_session->selectedNote() && index < quint64(m_noteList->listModel()->rowCount())) {
        m_session->selectNote(m_session->selectedNote());
        // At once, without the slide, because the window is not shown yet; in a single pane only
        // if the note was open when the last run ended.
        if (m_paneLayout->twoPane() || m_paneLayout->noteIsOpen())
            m_paneLayout->activateDetailAndFocus(PaneLayout::Focus::Kept, PaneLayout::Slide::AtOnce);
    } else {
        // No usable saved selection: none is set, and the detail view is redrawn for that.
        m_session->restoreSelection(nullptr);
        m_paneLayout->updateDetailView();
    }
    m_noteList->updateStatus();
    m_globalShortcut->grabStoredCombo();
    if (m_syncManager)
        QTimer::singleShot(100, m_syncManager, [manager = m_syncManager] { manager->start(); });
    m_window->openWithAnimation();
    // Notes that the last run could not save and kept in recovery files.
    m_session->announceRecoveredTexts();
    SettingsAlerts::watch(
        *m_defaults, [this]() -> QWidget* { return m_window; }, this);
    m_searchController->prepareSearchWhenIdle();
}

void QuillaryAppDelegate::observeNotifications()
{
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    // Sync notices can come from any thread; the window is touched only here.
    auto onMain = [this](std::function<void()> operation) {
        return [this, operation](const platform::Notification&) {
            QMetaObject::invokeMethod(this, operation, Qt::AutoConnection);
        };
    };
    auto updateStatus = [this] { m_noteList->updateStatus(); };
    m_observers.push_back(center.addObserver(QVRSyncChangeNotification, nullptr, onMain(updateStatus)));
    m_observers.push_back(center.addObserver(QVRSyncFailureNotification, nullptr, onMain(updateStatus)));
    m_observers.push_back(
        center.addObserver(QVRSyncCompleteNotification, nullptr, onMain([this] { finishedSync(); })));
    // Key and value are copied out of the notification before queuing, since the call runs later
    // on the main thread.
    m_observers.push_back(center.addObserver(
        QVRUserDefaultsDidChangeNotification, nullptr, [this](const platform::Notification& notification) {
            const QString key = notification.userInfo.value(QVRUserDefaultsKey).toString();
            const QVariant value = notification.userInfo.value(QVRUserDefaultsValue);
            QMetaObject::invokeMethod(
                this, [this, key, value] { userDefaultsDidChange(key, value); }, Qt::AutoConnection);
        }));
}

void QuillaryAppDelegate::userDefaultsDidChange(const QString& key, const QVariant& value)
{
    // Only menu-bar mode and text size are handled; any other key is ignored.
    if (key == QVRDefaultsKeys::MenuBarMode.key) {
        m_windowModes->menuBarModeSettingChanged(platform::variantBoolValue(value));
        return;
    }
    if (key != QVRDefaultsKeys::TextSize.key)
        return;
    m_noteEditor->textSizeSettingChanged(value);
}

void QuillaryAppDelegate::applicationDidBecomeActive()
{
    // Activation reopens the window only when it is hidden outside menu-bar mode and no quit is in
    // progress.
    if (m_window && !m_window->menuBarMode() && !m_window->isVisible() && !m_terminating)
        m_window->openWithAnimation();
}

void QuillaryAppDelegate::applicationDidResignActive()
{
    if (m_windowModes)
        m_windowModes->applicationDidResignActive();
}

void QuillaryAppDelegate::applicationShouldHandleReopen()
{
    // Unlike activation, a reopen brings the window back in menu-bar mode too.
    if (m_window && !m_terminating)
        m_window->openWithAnimation();
}

void QuillaryAppDelegate::applicationWillResignActive()
{
    // Leaving the application stores the open note, the store and the settings.
    saveNoteAndSettings();
}

void QuillaryAppDelegate::saveNoteAndSettings()
{
    // The note is saved first, so the store save that follows writes its text.
    m_session->saveCurrentNote();
    saveData();
}

bool QuillaryAppDelegate::applicationShouldTerminate()
{
    // A second call during a deferred quit answers false; the caller keeps waiting for
    // terminationReady().
    if (m_terminating)
        return false;
    // Saves the note; when it cannot be written, the user's own quit may be
    // cancelled here, and any other end keeps its text in a recovery file.
    if (!m_session->prepareToQuit(std::exchange(m_quitChosenByUser, false)))
        return false;
    m_terminating = true;
    // New open requests and window-mode actions are refused from here on.
    if (m_openCommands)
        m_openCommands->stopAccepting();
    if (m_windowModes)
        m_windowModes->stopAccepting();
    disableInterface();
    if (m_syncManager)
        m_syncManager->prepareToStop();
    // Saved again after the interface is disabled, so no typing can follow the last save.
    m_session->saveCurrentNote();
    saveData();
    if (m_syncManager && m_syncManager->busy()) {
        // Busy sync defers the end; terminateWhenDone() finishes it.
        startQuitWait();
        return false;
    }
    finishTermination();
    return true;
}

void QuillaryAppDelegate::startQuitWait()
{
    // Start of the wait that terminateWhenDone() measures against LongestQuitWaitSeconds.
    m_quitWaitStartedAt = platform::now();
    m_terminateTimer.start();
}

void QuillaryAppDelegate::terminateWhenDone()
{
    // The sync manager stays busy while its queue holds operations, and a
    // queue that keeps refilling, or a server that answers each request just
    // before its time-out, would keep the process (and its bus name: a new
    // start waits for it) for ever. Changes not sent yet are sent at the next
    // start.
    if (m_syncManager && m_syncManager->busy()) {
        const double waited = platform::now() - m_quitWaitStartedAt;
        // With the 300 ms timer, a manager still busy at 59.9 s keeps the wait; at 60.2 s the wait
        // ends, logged, with the sync still busy.
        if (waited < LongestQuitWaitSeconds)
            return;
        platform::log(QStringLiteral("Quillary: quitting with the sync still busy after %1 s").arg(waited));
    }
    // Stopped first, so the timer cannot finish termination a second time.
    m_terminateTimer.stop();
    finishTermination();
    emit terminationReady();
}

void QuillaryAppDelegate::finishTermination()
{
    // The frame is saved while the window still has it, before anything is closed.
    if (m_windowModes)
        m_windowModes->saveWindowFrame();
    if (m_syncManager)
        m_syncManager->stop();
    if (m_dataStore) {
        // The delegate is cleared before closing, so closing does not call the bridge.
        m_dataStore->setDelegate(nullptr);
        m_dataStore->close();
    }
    m_noteList->close();
    m_session->restoreSelection(nullptr);
    // Resetting the store makes the context getters given to the list and search controller return
    // null.
    m_dataStore.reset();
}

void QuillaryAppDelegate::disableInterface()
{
    // No window when construction stopped early.
    if (!m_window)
        return;
    if (m_aboutWindowController)
        m_aboutWindowController->close();
    // Besides closing, every control is disabled, so nothing can change a note during the
    // remaining wait.
    m_window->closeWithAnimation();
    m_window->textView()->setReadOnly(true);
    m_window->textView()->setTextInteractionFlags(Qt::NoTextInteraction);
    m_window->tableView()->setEnabled(false);
    m_window->statusButton()->setEnabled(false);
    m_window->addButton()->setEnabled(false);
    m_window->gearButton()->setEnabled(false);
    m_window->searchField()->setEnabled(false);
    m_noteEditor->showEditorDisabled();
}

void QuillaryAppDelegate::showAbout()
{
    // Built on first use; later calls show the same window until it is deleted and the QPointer
    // goes null.
    if (!m_aboutWindowController) {
        m_aboutWindowController = new QVRAboutWindowController(m_window);
        // The menu commands are shared with the about window.
        m_appMenus->commands()->shareWith(m_aboutWindowController);
    }
    m_aboutWindowController->showWindow();
}

QVRAboutWindowController* QuillaryAppDelegate::aboutWindowController() const
{
    return m_aboutWindowController;
}

void QuillaryAppDelegate::finishedSync()
{
    // A finished sync refreshes the list's status and the views that may show synced notes.
    m_noteList->updateStatus();
    m_paneLayout->updateViews();
}

void QuillaryAppDelegate::saveData()
{
    // Both are checked, since this also runs after a construction that stopped early.
    if (m_rootStore)
        m_rootStore->saveData();
    if (m_noteEditor)
        m_noteEditor->saveSettings();
}

NoteWindow* QuillaryAppDelegate::window() const
{
    return m_window;
}

void QuillaryAppDelegate::buildPreferencesCommands()
{
    // Refused sync settings open the preferences at the Sync pane; the observer is tied to this
    // object as its context.
    m_syncSettingsErrorObserver = platform::NotificationCenter::defaultCenter().addObserver(
        QVRSyncSettingsErrorNotification, nullptr, this,
        [this](const platform::Notification&) { showPreferencesWithIdentifier(QStringLiteral("Sync")); });
}

void QuillaryAppDelegate::showPreferences()
{
    showPreferencesWithIdentifier(QString());
}

void QuillaryAppDelegate::showPreferencesWithIdentifier(const QString& identifier)
{
    if (!m_preferencesWindowController) {
        // General is always the first pane and Sync is added only with a sync manager; needs the
        // shortcut and window modes made by the constructor and buildWindow().
        std::vector<QVRPreferencesViewController*> panes{
            new QVRGeneralPreferencesViewController(*m_defaults, *m_globalShortcut, *m_windowModes)};
        if (m_syncManager)
            panes.push_back(new QVRSyncPreferencesViewController(m_syncManager));
        m_preferencesWindowController = new QVRPreferencesWindowController(panes, this);
        // The menu commands are shared with the preferences window.
        m_appMenus->commands()->shareWith(m_preferencesWindowController->window());
    }
    // An empty identifier leaves the pane that was selected before.
    if (!identifier.isEmpty())
        m_preferencesWindowController->selectControllerWithIdentifier(identifier);
    m_preferencesWindowController->showWindow();
}

QVRPreferencesWindowController* QuillaryAppDelegate::preferencesWindowController() const
{
    return m_preferencesWindowController;
}
