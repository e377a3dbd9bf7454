// The open note's owner without a window: a table of central-save cases, the
// script commands against the note in the editor, saves that fail (a full
// disk, injected below the store), the bounded autosave and recovery files.
// The editor is a string; what the session asks of the window is recorded.
#include "app/session/NoteSession.h"
#include "app/commands/QVRScriptCommands.h"
#include "app/list/NoteListModel.h"

#include "platform/data/StoreWriteFaults.h"
#include "platform/predicate/Predicate.h"
#include "platform/ui/UndoManager.h"
#include "store/Note.h"
#include "store/QVRDataStore.h"
#include "store/QVRObjectController.h"
#include "tests/app/StoredText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Three fixed uuids that the table and the tests use to name notes; noteWithId and storedText look
// notes up by them, so each only has to differ from the other two.
const QString A = QStringLiteral("AAAAAAAA-0000-0000-0000-0000000000A1");
const QString B = QStringLiteral("AAAAAAAA-0000-0000-0000-0000000000B2");
const QString C = QStringLiteral("AAAAAAAA-0000-0000-0000-0000000000C3");

// The editor as a string. Typing goes through the session as the window's
// text-change notice does.
class TextEditor : public NoteSession::Editor
{
public:
    // type() calls editorTextChanged on this session, so it must be set before any typing; start()
    // sets it again for each new session.
    NoteSession* session = nullptr;
    bool showing = true;
    QString content;
    // The insertion point for type(). showText with keepCaret clamps it to the new length: caret 3
    // over "new text" stays 3, while over a two-character text it would become 2. Without
    // keepCaret it goes back to 0.
    int caret = 0;
    int undoResets = 0;

    bool isShowing() const override { return showing; }
    QString text() const override { return content; }
    void showText(const QString& text, bool keepCaret) override
    {
        content = text;
        caret = keepCaret ? std::min(caret, int(text.size())) : 0;
        ++undoResets;
    }
    void forgetUndo() override { ++undoResets; }

    // Inserts at the caret and moves the caret past the insert, then reports the change as the
    // window does. Typing "typed " at caret 0 over "kept" gives "typed kept".
    void type(const QString& text)
    {
        content.insert(caret, text);
        caret += int(text.size());
        session->editorTextChanged();
    }
};

class NoteSessionTest : public ::testing::Test
{
protected:
    // Holds the store file and every recovery folder the tests make; path() builds names inside
    // it.
    QTemporaryDir dir;
    testsupport::ManualClock clock;
    testsupport::LogCapture log;
    // The root store owns the file. start() builds a new main-queue child store over it each time,
    // so a restart sees only what was committed through the root.
    std::unique_ptr<QVRDataStore> root;
    std::shared_ptr<QVRDataStore> store;
    std::unique_ptr<QVRObjectController> controller;
    NoteListModel list;
    // Built over the list model, so the rowSelected handler and the assertions use the selection a
    // list view would show.
    QItemSelectionModel listSelection{&list}; // as the list view keeps it
    platform::UndoManager undo;
    TextEditor editor;
    std::unique_ptr<NoteSession> session;

    // What the session told the window and the user.
    QStringList events;
    // failuresShown counts calls to the saveFailed prompt, and failureReason holds the last
    // "reason" from the error's userInfo.
    int failuresShown = 0;
    QString failureReason;
    int quitQuestions = 0;
    // The value the quit prompt returns: false keeps the application open, true lets it quit
    // without saving.
    bool quitAnswer = false;
    QStringList recovered;
    int notKept = 0;
    // environment() reads this when start() runs, so a test must set it before calling start().
    QStringList fallbacks; // the recovery folders tried after "Recovered"

    void SetUp() override
    {
        // The write faults are installed before the root store is made; fillDisk then switches a
        // full disk on and off beneath the store.
        platform::StoreWriteFaults::install();
        root = QVRDataStore::makeRootStore(path("Quillary.sqlite"));
        ASSERT_NE(root->context(), nullptr);
        start();
    }

    void TearDown() override
    {
        // The session and controller work on the child store's context, so they go first; the root
        // store goes last.
        session.reset();
        controller.reset();
        store.reset();
        root.reset();
        // The full-disk switch is static, so it is cleared here; otherwise a test that stops at an
        // assertion would leave the next test writing to a full disk.
        platform::StoreWriteFaults::setDiskFull(false);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // The default interval of 60000 ms is what the autosave test expects. The controller is handed
    // over as a lambda, so the session reaches whichever controller start() made last.
    NoteSession::Environment environment(int autosaveMs = 60000)
    {
        NoteSession::Environment environment;
        environment.store = store.get();
        environment.rootStore = root.get();
        environment.list = &list;
        environment.controller = [this] { return controller.get(); };
        environment.undoManager = &undo;
        environment.autosaveIntervalMs = autosaveMs;
        environment.recoveryFolder = path("Recovered");
        environment.recoveryFallbackFolders = fallbacks;
        return environment;
    }

    // A session over the store file as it is, as a new start would make it.
    void start(int autosaveMs = 60000)
    {
        // The session goes before the controller it uses. The new store, controller and list then
        // reread the file, as a relaunch would.
        session.reset();
        controller.reset();
        store = QVRDataStore::storeWithParent(root.get(), platform::ConcurrencyType::MainQueue);
        controller = std::make_unique<QVRObjectController>(
            store->context(), QVRNoteEntityName, std::vector<platform::SortDescriptor>{{"date", false}});
        list.reloadFrom(controller.get());
        session = std::make_unique<NoteSession>(environment(autosaveMs));
        // As the application's list follows the session.
        QObject::connect(session.get(), &NoteSession::rowRemoved, &list, &NoteListModel::removeNoteAt);
        QObject::connect(session.get(), &NoteSession::rowMoved, &list, &NoteListModel::moveNote);
        QObject::connect(session.get(), &NoteSession::rowChanged, &list,
                         [this](int row) { list.reloadRows({row}); });
        QObject::connect(session.get(), &NoteSession::rowInserted, &list, &NoteListModel::insertNote);
        // A fresh editor, so content and caret from the previous session are not carried into the
        // new one.
        editor = TextEditor();
        editor.session = session.get();
        session->setEditor(&editor);
        NoteSession::Prompts& prompts = session->prompts();
        prompts.saveFailed = [this](const platform::Error& reason) {
            ++failuresShown;
            failureReason = reason.userInfo.value("reason").toString();
        };
        prompts.quitWithoutSaving = [this](const platform::Error&) {
            ++quitQuestions;
            return quitAnswer;
        };
        prompts.recovered = [this](const QStringList& paths) { recovered = paths; };
        prompts.notKept = [this](int count) { notKept = count; };
        // A negative row means the selected note has no row, so the list selection is cleared
        // rather than moved.
        QObject::connect(session.get(), &NoteSession::rowSelected, [this](int row) {
            if (row >= 0)
                listSelection.setCurrentIndex(list.index(row), QItemSelectionModel::ClearAndSelect);
            else
                listSelection.clearSelection();
        });
        // Records the request and loads the note as a two-pane window would. Tests that expect no
        // such request check that events stays empty.
        QObject::connect(session.get(), &NoteSession::showNoteRequested, [this](bool evenAlone) {
            events << (evenAlone ? "show note" : "show note beside the list");
            // What a window with two panes does.
            session->loadSelectedNote();
        });
        QObject::connect(session.get(), &NoteSession::selectedNoteLeftList,
                         [this] { events << "selected note left"; });
        QObject::connect(session.get(), &NoteSession::saveFailed, [this] { events << "save failed"; });
    }

    QStringList rows() const
    {
        QStringList texts;
        for (int i = 0; i < list.rowCount(); ++i)
            texts << list.noteAt(i)->text();
        return texts;
    }

    // Returns "" when nothing is selected, which is how the table writes "none".
    QString selectedUuid() const
    {
        return session->selectedNote() ? session->selectedNote()->uuid() : QString();
    }

    // Selects the note and loads it, as a click on its row does.
    void open(const QString& uuid)
    {
        // Selecting alone does not fill the editor; loadSelectedNote is what shows the note's
        // text.
        session->selectNote(session->noteWithId(uuid));
        session->loadSelectedNote();
    }

    static void fillDisk(bool full) { platform::StoreWriteFaults::setDiskFull(full); }

    // Reads the store file on disk, so it shows only what was committed, not what the session
    // holds in memory. A note that was never written reads as an empty QString.
    QString storedText(const QString& uuid) const
    {
        return apptest::storedText(path("Quillary.sqlite"), uuid);
    }
};

// --- The central save, case by case -------------------------------------------------

struct SaveCase
{
    const char* name;
    std::vector<QVariantMap> before; // saved as from sync, in this order
    // std::nullopt skips open() altogether. "" calls open() with an unknown uuid, so the session
    // loads with no note selected.
    std::optional<QString> open;     // the note then selected and in the editor ("": none)
    const char* typed;               // typed into the editor, unsaved; null: nothing
    QVariantMap item;
    bool sync;
    bool returnsNote;
    QStringList rows;   // the list after, top to bottom
    QString selected;   // "": none
    QString editorText; // the editor after
    bool unsaved;       // noteNeedsSaving() after
};

// Makes gtest print only the case's name when a row fails.
void PrintTo(const SaveCase& row, std::ostream* os)
{
    *os << row.name;
}

class CentralSave : public NoteSessionTest, public ::testing::WithParamInterface<SaveCase>
{
};

TEST_P(CentralSave, ListSelectionAndEditorFollowTheItem)
{
    const SaveCase& row = GetParam();
    // These go in with Sync::No, yet the first of them into an empty list is selected and shown.
    // That is why rows that open nothing still end with B selected and "older" in the editor.
    for (const QVariantMap& item : row.before)
        session->saveItem(item, NoteSession::Sync::No);
    if (row.open)
        open(*row.open); // "": no note, an empty editor
    if (row.typed)
        editor.type(QString::fromUtf8(row.typed));

    Note* note = session->saveItem(row.item, row.sync ? NoteSession::Sync::Yes : NoteSession::Sync::No);
    EXPECT_EQ(note != nullptr, row.returnsNote);
    EXPECT_EQ(rows(), row.rows);
    EXPECT_EQ(selectedUuid(), row.selected);
    // The list's selection must agree with the session: exactly the note's own row when a note is
    // selected, and no row when none is.
    const QModelIndexList selectedRows = listSelection.selectedRows();
    if (session->selectedNote()) {
        ASSERT_EQ(selectedRows.size(), 1);
        EXPECT_EQ(selectedRows.first().row(), list.rowOfNote(session->selectedNote())) << "the list shows it";
    } else {
        EXPECT_TRUE(selectedRows.isEmpty());
    }
    EXPECT_EQ(editor.content, row.editorText);
    EXPECT_EQ(session->noteNeedsSaving(), row.unsaved);
    // No row injects a fault, so every save in the table is expected to reach the store.
    EXPECT_TRUE(session->lastWriteSucceeded());
}

// Dated 100, so any note in the table with a later date is listed above it.
const QVariantMap Older{{"uuid", B}, {"text", "older"}, {"date", 100.0}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(NoteSession, CentralSave, ::testing::Values(
    //       name; notes before; note open ("" none); typed; item; sync;
    //       saves a note; rows after; selected after; editor after; unsaved after
    SaveCase{"NewNoteOfTheUserGoesOnTopSelectedAndShown", {Older}, "", nullptr,
             {{"uuid", A}, {"text", "mine"}}, true,
             true, {"mine", "older"}, A, "mine", false},
    SaveCase{"NewNoteFromSyncIsListedAndLeavesTheOpenNote", {Older}, B, nullptr,
             {{"uuid", A}, {"text", "synced"}}, false,
             true, {"synced", "older"}, B, "older", false},
        // The first note into an empty list used to be selected but never shown.
    SaveCase{"FirstNoteFromSyncInAnEmptyListIsShown", {}, std::nullopt, nullptr,
             {{"uuid", A}, {"text", "first"}}, false,
             true, {"first"}, A, "first", false},
    SaveCase{"FirstNoteFromAScriptInAnEmptyListIsShown", {}, std::nullopt, nullptr,
             {{"uuid", A}, {"text", "scripted"}}, true,
             true, {"scripted"}, A, "scripted", false},
    SaveCase{"NoteFromSyncWhileANewNoteIsTypedIsNotSelected", {}, std::nullopt, "draft",
             {{"uuid", A}, {"text", "synced"}}, false,
             true, {"synced"}, "", "draft", true},
    SaveCase{"ChangeToTheOpenNoteIsShown", {Older}, B, nullptr,
             {{"uuid", B}, {"text", "changed"}, {"date", 200.0}}, true,
             true, {"changed"}, B, "changed", false},
    SaveCase{"SyncChangeToTheNoteBeingTypedKeepsTheTyping", {Older}, B, "mine ",
             {{"uuid", B}, {"text", "remote"}, {"date", 200.0}}, false,
             true, {"remote"}, B, "mine older", true},
    SaveCase{"BlankTextArchivesTheNote", {Older}, B, nullptr,
             {{"uuid", B}, {"text", " \n"}}, true,
             true, {}, "", "older", false},
    SaveCase{"DeletingTheOpenNoteOpensTheNextRow", {Older, {{"uuid", A}, {"text", "newer"}, {"date", 200.0}}}, A, nullptr,
             {{"uuid", A}, {"text", "newer"}, {"date", 200.0}, {"archived", true}}, true,
             true, {"older"}, B, "older", false},
    SaveCase{"RestoredNoteIsListedAgain", {{{"uuid", A}, {"text", "back"}, {"date", 50.0}, {"archived", true}}}, std::nullopt, nullptr,
             {{"uuid", A}, {"text", "back"}, {"date", 50.0}, {"archived", false}}, true,
             true, {"back"}, A, "back", false},
    SaveCase{"UnchangedItemMovesNothing", {Older}, std::nullopt, nullptr,
             {{"uuid", B}, {"text", "older"}, {"date", 100.00005}}, true,
             true, {"older"}, B, "older", false},
    SaveCase{"ItemWithoutUuidSavesNothing", {Older}, "", nullptr,
             {{"text", "orphan"}}, true,
             false, {"older"}, "", "", false},
    SaveCase{"NewNoteWithoutTextSavesNothing", {}, std::nullopt, nullptr,
             {{"uuid", A}, {"text", "  "}}, true,
             false, {}, "", "", false}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });
// clang-format on

// --- Script commands against the note in the editor (fault 2) ----------------------

TEST_F(NoteSessionTest, ScriptSaveToTheOpenNoteShowsItsTextAndKeepsTheCaret)
{
    session->saveItem({{"uuid", A}, {"text", "old text"}}, NoteSession::Sync::Yes);
    open(A);
    // Placed by hand inside the old text, so the script's save has to show the new text while
    // keeping the caret.
    editor.caret = 3;
    EXPECT_TRUE(QVRSaveNoteScriptCommand({{"", A}, {"text", "new text"}}, session.get())
                    .performDefaultImplementation());
    EXPECT_EQ(editor.content, "new text");
    EXPECT_EQ(editor.caret, 3);
    // Inserted at caret 3, between "new" and " text", which gives "new! text".
    editor.type("!");
    session->saveCurrentNote();
    EXPECT_EQ(session->noteWithId(A)->text(), "new! text");
}

// Typing stored at a save the user did not choose (a menu opening) that
// leaves the open note out of the search takes only its row away: the note
// stays selected and in the editor, and a synced change to it shows there
// instead of an empty editor.
TEST_F(NoteSessionTest, NoteTypedOutOfTheSearchStaysInTheEditor)
{
    session->saveItem({{"uuid", A}, {"text", "milk"}, {"date", 200.0}}, NoteSession::Sync::No);
    session->saveItem(Older, NoteSession::Sync::No);
    session->saveItem({{"uuid", C}, {"text", "more milk"}, {"date", 50.0}}, NoteSession::Sync::No);
    // The search keeps "milk" and "more milk" (contains, case- and diacritic-insensitive) and
    // drops "older".
    controller->setFilterPredicate(platform::Predicate::parse("text contains[cd] %@", {"milk"}));
    // The list reloads from the filtered controller, as it would after a search.
    list.reloadFrom(controller.get());
    open(A);
    // Replaces the whole text and then reports it, as one edit from the window would.
    editor.content = "tea";
    session->editorTextChanged();
    // The saved "tea" no longer matches the search, so A loses its row and only "more milk" is
    // left.
    session->saveCurrentNote();
    EXPECT_EQ(rows(), QStringList({"more milk"}));
    EXPECT_EQ(selectedUuid(), A);
    EXPECT_TRUE(listSelection.selectedRows().isEmpty());
    EXPECT_EQ(editor.content, "tea");
    EXPECT_EQ(session->noteWithId(A)->text(), "tea");
    // A stays selected without a row, so this synced change goes into the editor instead of
    // leaving it empty.
    session->saveItem({{"uuid", A}, {"text", "green tea"}, {"date", 300.0}}, NoteSession::Sync::No);
    EXPECT_EQ(editor.content, "green tea");
    EXPECT_EQ(selectedUuid(), A);
    EXPECT_TRUE(events.isEmpty()) << events.join(", ").toStdString();
}

TEST_F(NoteSessionTest, ScriptSaveToTheOpenNoteStoresTheTypingFirst)
{
    session->saveItem({{"uuid", A}, {"text", "text"}}, NoteSession::Sync::Yes);
    open(A);
    // Marks the note as needing a save; the script command below must write that typing before it
    // replaces the text.
    editor.type("typed ");
    EXPECT_TRUE(QVRSaveNoteScriptCommand({{"", A}, {"text", "script"}, {"date", 1.7e9 + 1}}, session.get())
                    .performDefaultImplementation());
    EXPECT_EQ(editor.content, "script");
    // The typing was stored and then replaced, so nothing is left waiting and the file holds the
    // script's text.
    EXPECT_FALSE(session->noteNeedsSaving());
    EXPECT_EQ(storedText(A), "script");
}

TEST_F(NoteSessionTest, ScriptDeleteOfTheOpenNoteArchivesItForGood)
{
    session->saveItem({{"uuid", B}, {"text", "next"}, {"date", 100.0}}, NoteSession::Sync::No);
    session->saveItem({{"uuid", A}, {"text", "open"}, {"date", 200.0}}, NoteSession::Sync::No);
    open(A);
    QVRDeleteNoteScriptCommand remove({{"", A}}, session.get());
    // Deleting the open note moves the selection and the editor to B, the next row.
    remove.performDefaultImplementation();
    EXPECT_EQ(remove.scriptErrorNumber(), 0);
    EXPECT_EQ(selectedUuid(), B);
    EXPECT_EQ(editor.content, "next");
    // A save point right after the delete must not write A back. The typing that follows goes into
    // B: "more " at caret 0 over "next".
    session->saveCurrentNote();
    editor.type("more ");
    session->saveCurrentNote();
    EXPECT_TRUE(session->noteWithId(A)->archived().toBool());
    // After a relaunch the archived A is not listed, and only the edited B remains.
    start();
    EXPECT_EQ(rows(), QStringList({"more next"}));
}

TEST_F(NoteSessionTest, ScriptDeleteOfTheOnlyNoteLeavesItsEditorItemDeleted)
{
    session->saveItem({{"uuid", A}, {"text", "alone"}}, NoteSession::Sync::Yes);
    open(A);
    QVRDeleteNoteScriptCommand({{"", A}}, session.get()).performDefaultImplementation();
    EXPECT_TRUE(rows().isEmpty());
    // A later save point has nothing to bring back.
    session->setNoteNeedsSaving(true);
    session->saveCurrentNote();
    EXPECT_TRUE(session->noteWithId(A)->archived().toBool());
}

// --- Saves that fail (fault 1) ---------------------------------------------------------

TEST_F(NoteSessionTest, FailedSaveKeepsTheNoteUnsavedAndTellsTheStoresReasonOnce)
{
    // With no note open, typing makes a new note; selectedUuid() later names it.
    editor.type("precious");
    fillDisk(true);
    EXPECT_FALSE(session->saveCurrentNote());
    EXPECT_TRUE(session->noteNeedsSaving());
    EXPECT_FALSE(session->lastWriteSucceeded());
    EXPECT_EQ(failuresShown, 1);
    EXPECT_EQ(failureReason, "database or disk is full");
    ASSERT_TRUE(session->writeFailure().has_value());

    // Five more failing saves: each one raises the saveFailed signal, but the prompt counter stays
    // at 1, so 1 + 5 gives 6 events.
    for (int i = 0; i < 5; ++i) {
        editor.type("!");
        session->saveCurrentNote();
    }
    EXPECT_EQ(failuresShown, 1);
    EXPECT_EQ(events.count("save failed"), 6) << "each failure is signalled, one is told";
    // "precious" plus five "!" is in memory, and the row shows it even though none of it reached
    // the file.
    EXPECT_EQ(rows(), QStringList({"precious!!!!!"})) << "the list shows what waits to be written";

    fillDisk(false);
    EXPECT_TRUE(session->saveCurrentNote());
    EXPECT_FALSE(session->noteNeedsSaving());
    EXPECT_TRUE(session->lastWriteSucceeded());
    EXPECT_EQ(storedText(selectedUuid()), "precious!!!!!");
}

TEST_F(NoteSessionTest, FailedWriteIsTriedAgainAnIntervalLater)
{
    // A 50 ms interval lets waitFor's 5000 ms budget, which runs the event loop, cover the retry
    // timer.
    start(50);
    editor.type("retry me");
    fillDisk(true);
    session->saveCurrentNote();
    // The failed write leaves a retry scheduled, which is due one interval later.
    ASSERT_TRUE(session->autosaveDueIn().has_value());
    const QString uuid = selectedUuid();
    fillDisk(false);
    ASSERT_TRUE(testsupport::waitFor([&] { return !session->noteNeedsSaving(); }, 5000));
    EXPECT_EQ(storedText(uuid), "retry me");
    // Once the retry has written the note, no autosave is pending.
    EXPECT_FALSE(session->autosaveDueIn().has_value());
}

TEST_F(NoteSessionTest, FailedWriteIsNotTriedAgainOnceSomethingElseWroteIt)
{
    editor.type("first");
    fillDisk(true);
    session->saveCurrentNote();
    const QString uuid = selectedUuid();
    fillDisk(false);
    // A note from sync writes the store, and with it what waited.
    session->saveItem({{"uuid", B}, {"text", "synced"}}, NoteSession::Sync::No);
    EXPECT_TRUE(session->lastWriteSucceeded());
    EXPECT_FALSE(session->noteNeedsSaving());
    EXPECT_EQ(storedText(uuid), "first");
}

// A script told "not saved" is told the truth: what was refused is never
// written later, and the user, typing meanwhile, gets no alert over the
// editor for it.
TEST_F(NoteSessionTest, ScriptCommandsThatCannotBeWrittenAnswerFalseAndAreDropped)
{
    session->saveItem({{"uuid", A}, {"text", "kept"}, {"date", 100.0}}, NoteSession::Sync::Yes);
    session->saveItem({{"uuid", C}, {"text", "also kept"}, {"date", 200.0}}, NoteSession::Sync::Yes);
    open(A);
    // With the disk full, each of the three commands below is refused at the store.
    fillDisk(true);
    EXPECT_FALSE(
        QVRSaveNoteScriptCommand({{"", B}, {"text", "lost?"}}, session.get()).performDefaultImplementation());
    EXPECT_FALSE(QVRSaveNoteScriptCommand({{"", A}, {"text", "changed?"}}, session.get())
                     .performDefaultImplementation());
    // A refused delete reports notSaved and an error string that carries the store's reason,
    // instead of raising the user's prompt.
    QVRDeleteNoteScriptCommand remove({{"", C}}, session.get());
    remove.performDefaultImplementation();
    EXPECT_TRUE(remove.notSaved());
    EXPECT_EQ(
        remove.scriptErrorString(),
        "Quillary could not save the change: The changes could not be committed: database or disk is full.");
    EXPECT_EQ(failuresShown, 0) << "a script's failure is answered to the script alone";
    // The refused changes are dropped from memory as well: C, dated 200, stays above A, dated 100,
    // and no row for B appears.
    EXPECT_EQ(rows(), QStringList({"also kept", "kept"}));
    EXPECT_EQ(editor.content, "kept");
    EXPECT_FALSE(session->noteNeedsSaving()) << "nothing of the user's waits";

    fillDisk(false);
    // Only the user's own typing is written once the disk is free. B is never stored, and the
    // saved A now comes before C.
    editor.type("typed ");
    session->saveCurrentNote();
    EXPECT_EQ(storedText(A), "typed kept");
    EXPECT_EQ(storedText(B), QString());
    start();
    EXPECT_EQ(rows(), QStringList({"typed kept", "also kept"}));
}

TEST_F(NoteSessionTest, RefusedScriptSaveKeepsTheUsersWaitingTypingAndTellsTheUserOfIt)
{
    editor.type("my words");
    fillDisk(true);
    EXPECT_FALSE(QVRSaveNoteScriptCommand({{"", B}, {"text", "script"}}, session.get())
                     .performDefaultImplementation());
    EXPECT_EQ(failuresShown, 0);
    // The refusal leaves the user's own typing waiting, and the list still shows "my words".
    EXPECT_TRUE(session->noteNeedsSaving());
    const QString uuid = selectedUuid();
    EXPECT_EQ(rows(), QStringList({"my words"}));
    // The user's own next save point tells of it.
    session->saveCurrentNote();
    EXPECT_EQ(failuresShown, 1);
    fillDisk(false);
    EXPECT_TRUE(session->saveCurrentNote());
    EXPECT_EQ(storedText(uuid), "my words");
    EXPECT_EQ(storedText(B), QString());
}

TEST_F(NoteSessionTest, QuitThatCannotSaveAsksAndAnEndThatCannotWaitKeepsRecoveryFiles)
{
    editor.type("unsaved words");
    fillDisk(true);
    // An interactive quit that cannot save asks first. Answering false stops the quit and writes
    // no recovery file.
    EXPECT_FALSE(session->prepareToQuit(true));
    EXPECT_EQ(quitQuestions, 1);
    EXPECT_FALSE(QDir(path("Recovered")).exists());
    quitAnswer = true;
    EXPECT_TRUE(session->prepareToQuit(true));
    EXPECT_EQ(quitQuestions, 2);

    // A non-interactive end never asks. It keeps the unsaved text in a file named after the note's
    // uuid followed by "-".
    EXPECT_TRUE(session->prepareToQuit(false));
    EXPECT_EQ(quitQuestions, 2) << "a signal or a logout is never asked";
    const QStringList files = QDir(path("Recovered")).entryList({"*.txt"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().startsWith(selectedUuid() + "-")) << qPrintable(files.first());
    QFile file(path("Recovered/" + files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "unsaved words");

    fillDisk(false);
    start();
    // Each kept file is announced once: the first call lists it, and the second call finds nothing
    // new.
    session->announceRecoveredTexts();
    EXPECT_EQ(recovered, QStringList{path("Recovered/" + files.first())});
    recovered.clear();
    session->announceRecoveredTexts();
    EXPECT_TRUE(recovered.isEmpty());
}

// Recovery files on a hostile disk: a folder that is not one, no room for
// the text anywhere, and a list of kept notes planted by someone else.
TEST_F(NoteSessionTest, RecoveryTextGoesToTheNextFolderWhenTheFirstIsNotOne)
{
    fallbacks = {path("cache/Recovered")};
    start();
    // A plain file where the first recovery folder should be, so that folder cannot be created and
    // the fallback is used.
    QFile blocker(path("Recovered"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    editor.type("kept elsewhere");
    fillDisk(true);
    const QStringList kept = session->keepUnsavedTextsForRecovery();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept.first().startsWith(path("cache/Recovered/"))) << qPrintable(kept.first());
    QFile file(kept.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "kept elsewhere");

    fillDisk(false);
    start();
    session->announceRecoveredTexts();
    EXPECT_EQ(recovered, kept);
    // Nothing was lost, so the start reports no notes that could not be kept.
    EXPECT_EQ(notKept, 0);
}

TEST_F(NoteSessionTest, TextThatFitsNowhereIsToldAtTheNextStart)
{
    fallbacks = {path("cache/Recovered")};
    start();
    // 4096 bytes of text, which cannot fit under the 200-byte limit set below.
    editor.type(QString(4096, 'x'));
    fillDisk(true);
    // Files may grow to 200 bytes: the note of the loss fits, the text not.
    struct rlimit was
    {
    };
    getrlimit(RLIMIT_FSIZE, &was);
    // SIGXFSZ is ignored while the limit is low, so a write past the limit fails with an error
    // instead of ending the test process. The limit and the handler are both restored right after.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 200;
    setrlimit(RLIMIT_FSIZE, &small);
    const QStringList kept = session->keepUnsavedTextsForRecovery();
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, previous);
    // Every folder failed, so no path is returned and neither folder holds a partly written or
    // empty .txt file.
    EXPECT_TRUE(kept.isEmpty());
    EXPECT_TRUE(QDir(path("Recovered")).entryList({"*.txt"}, QDir::Files).isEmpty())
        << "no empty file is left";
    EXPECT_TRUE(QDir(path("cache/Recovered")).entryList({"*.txt"}, QDir::Files).isEmpty());

    fillDisk(false);
    start();
    session->announceRecoveredTexts();
    EXPECT_TRUE(recovered.isEmpty());
    // The short record of the loss fit under the limit, so the next start reports one note that
    // could not be kept.
    EXPECT_EQ(notKept, 1);
}

TEST_F(NoteSessionTest, PlantedListsOfKeptNotesAreNotTrusted)
{
    fallbacks = {path("cache/Recovered"), path("runtime/Recovered")};
    start();
    for (const char* folder : {"Recovered", "cache/Recovered", "runtime/Recovered"})
        ASSERT_TRUE(QDir().mkpath(path(folder)));
    // A pipe would hang a reader (and a writer), a device would be read for ever.
    ASSERT_EQ(mkfifo(qPrintable(path("Recovered/.unannounced")), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", qPrintable(path("cache/Recovered/.unannounced"))), 0);
    QFile ours(path("runtime/Recovered/new-20260101-000000.txt"));
    ASSERT_TRUE(ours.open(QIODevice::WriteOnly));
    ours.close();
    ASSERT_EQ(symlink("/etc/passwd", qPrintable(path("runtime/Recovered/linked.txt"))), 0);
    QFile list(path("runtime/Recovered/.unannounced"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // Of these four entries, only ours is expected to be announced: a regular file inside the
    // folder that names it. The other three are a path outside the folders, a path that climbs out
    // of the folder with "..", and a symbolic link.
    const QStringList lines{"/etc/passwd", path("runtime/Recovered/../../elsewhere.txt"),
                            path("runtime/Recovered/linked.txt"), ours.fileName()};
    list.write(lines.join('\n').toUtf8());
    list.close();

    session->announceRecoveredTexts();
    EXPECT_EQ(recovered, QStringList{ours.fileName()});

    // The pipe is gone, and a planted one does not stop the next end either.
    ASSERT_EQ(mkfifo(qPrintable(path("Recovered/.unannounced")), 0600), 0);
    editor.type("on the way out");
    fillDisk(true);
    const QStringList kept = session->keepUnsavedTextsForRecovery();
    ASSERT_EQ(kept.size(), 1);
    fillDisk(false);
    recovered.clear();
    start();
    session->announceRecoveredTexts();
    EXPECT_EQ(recovered, kept);
}

TEST_F(NoteSessionTest, QuitWithEverythingWrittenAsksNothing)
{
    editor.type("fine");
    EXPECT_TRUE(session->prepareToQuit(true));
    EXPECT_TRUE(session->prepareToQuit(false));
    EXPECT_EQ(quitQuestions, 0);
    // Everything was written, so neither kind of quit asks a question or creates a recovery
    // folder.
    EXPECT_FALSE(QDir(path("Recovered")).exists());
}

// --- The bounded autosave (fault 4) ---------------------------------------------------

TEST_F(NoteSessionTest, AutosaveIsDueAnIntervalAfterTheLastKeyButNoLaterThanAnIntervalAfterTheFirst)
{
    editor.type("a");
    // The first key makes the save due one full interval later, 60000 ms.
    EXPECT_EQ(session->autosaveDueIn().value_or(-1), 60000);
    for (int second = 10; second <= 50; second += 10) {
        clock.advance(10);
        editor.type("b");
        // Both bounds apply, and the first key's bound wins. At 10 s the last key would allow 60 s
        // more, but the first key allows only 60 − 10 = 50 s, so the save is due in 50000 ms.
        EXPECT_EQ(session->autosaveDueIn().value_or(-1), (60 - second) * 1000) << second;
    }
    clock.advance(10);
    editor.type("c");
    // At 60 s the first key's bound has been reached, so the save is due at once. The stored text
    // is "a", five "b" and "c".
    EXPECT_EQ(session->autosaveDueIn().value_or(-1), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return !session->noteNeedsSaving(); }, 2000));
    EXPECT_EQ(storedText(selectedUuid()), "abbbbbc");
    EXPECT_FALSE(session->autosaveDueIn().has_value());
}

// --- Code-made changes ---------------------------------------------------------------------

TEST_F(NoteSessionTest, ChangesMadeByCodeAreNotTypingAndTheFlagsNest)
{
    {
        // ignoreTextChanges returns a guard, and guards nest: the inner guard ending does not lift
        // the outer one.
        const auto outer = session->ignoreTextChanges();
        {
            const auto inner = session->ignoreTextChanges();
        }
        EXPECT_TRUE(session->ignoresTextChanges());
        // Text put in under a guard is not counted as typing, so nothing is marked unsaved.
        editor.type("loaded");
        EXPECT_FALSE(session->noteNeedsSaving());
    }
    EXPECT_FALSE(session->ignoresTextChanges());
    // Once the last guard is gone, typing marks the note as needing a save again.
    editor.type("typed");
    EXPECT_TRUE(session->noteNeedsSaving());
}

} // namespace
