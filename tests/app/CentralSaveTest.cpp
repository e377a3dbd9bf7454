// The central save and what is built on it, through the delegate and its
// window: the four list cases, the unchanged-item rules, deleting and
// undoing, the editor's save and autosave, saves that fail, and the faults
// where typing used to be lost. NoteSessionTest drives the same save without
// a window.
#include "AppTestSupport.h"

#include "app/commands/QVRScriptCommands.h"
#include "app/editor/NoteEditor.h"
#include "app/list/NoteList.h"
#include "app/session/NoteSession.h"
#include "app/session/SyncBridge.h"
#include "app/window/PaneLayout.h"
#include "platform/data/StoreWriteFaults.h"
#include "platform/ui/UndoManager.h"
#include "store/QVRObjectController.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QDir>

using apptest::AppTest;

namespace {

// Three fixed, upper-case note ids shared by the tests below.
const QString A = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString B = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
const QString C = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003");

} // namespace

// Each of these items makes saveItem return nullptr and creates no note.
TEST_F(AppTest, ItemsThatSaveNothing)
{
    struct Row
    {
        const char* name;
        QVariantMap item;
    };
    // The last two rows are new ids with only whitespace or no text; for a note that already
    // exists, blank text archives it instead, as a later test shows.
    const Row cases[] = {
        {"no uuid", {{"text", "orphan"}}},
        {"uuid that is not a string", {{"uuid", 12}, {"text", "number"}}},
        {"new note with blank text", {{"uuid", A}, {"text", " \n\t "}}},
        {"new note without text", {{"uuid", A}}},
    };
    for (const Row& row : cases) {
        EXPECT_EQ(app->noteSession()->saveItem(row.item, NoteSession::Sync::Yes), nullptr) << row.name;
        EXPECT_EQ(app->noteSession()->noteWithId(A), nullptr) << row.name;
    }
    // No row was made by any of the four.
    EXPECT_TRUE(rows().isEmpty());
}

// In these tests Sync::Yes is a change made here, which selects its note; Sync::No is a note
// arriving from sync, which does not take the selection away.
TEST_F(AppTest, NewNotesGoToTheTopAndOnlyUserNotesAreSelected)
{
    app->noteSession()->saveItem(item(A, "first"), NoteSession::Sync::Yes);
    EXPECT_EQ(selectedUuid(), A); // sync YES selects

    // Ten seconds on the manual clock give the second note a later date, so it sorts above the
    // first.
    advance(10);
    app->noteSession()->saveItem(item(B, "from sync"), NoteSession::Sync::No);
    EXPECT_EQ(rows(), QStringList({"from sync", "first"}));
    EXPECT_EQ(selectedUuid(), A) << "a note from sync is not selected";
    // The list's selection follows the note to row 1, not the row index it had.
    EXPECT_EQ(app->window()->tableView()->selectionModel()->selectedRows().value(0).row(), 1);
}

TEST_F(AppTest, TheOnlyNoteFromSyncIsSelectedWhenTheEditorIsEmpty)
{
    // With nothing open in the editor, a note arriving from sync is selected after all.
    app->noteSession()->saveItem(item(A, "arrived"), NoteSession::Sync::No);
    EXPECT_EQ(selectedUuid(), A);
}

TEST_F(AppTest, BlankTextArchivesAndKeepsTheLastText)
{
    app->noteSession()->saveItem(item(A, "keep me"), NoteSession::Sync::Yes);
    // Blank text for an existing note archives it but keeps its last words; the list hides it and
    // noteCount leaves it out.
    Note* note = app->noteSession()->saveItem(item(A, "   \n"), NoteSession::Sync::Yes);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "keep me");
    EXPECT_TRUE(note->archived().toBool());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(app->noteSession()->noteCount(), 0u);
}

TEST_F(AppTest, UnchangedItemChangesNothingButStoresModifiedFromSync)
{
    // Tolerance worked: 1000.00005 differs by 0.00005, under 0.0001, so nothing changes; 1000.001
    // differs by 0.001, over it, so the date is taken.
    app->noteSession()->saveItem({{"uuid", A}, {"text", "same"}, {"date", 1000.0}}, NoteSession::Sync::Yes);
    const QVariant modifiedBefore = app->noteSession()->noteWithId(A)->modified();

    // Within 0.0001 s the date counts as the same; nothing moves.
    app->noteSession()->saveItem({{"uuid", A}, {"text", "same"}, {"date", 1000.00005}},
                                 NoteSession::Sync::Yes);
    EXPECT_EQ(app->noteSession()->noteWithId(A)->modified(), modifiedBefore);

    // Same text and date, but a modified time from sync: modified is stored even though nothing
    // else changes.
    app->noteSession()->saveItem({{"uuid", A}, {"text", "same"}, {"date", 1000.0}, {"modified", 4242.0}},
                                 NoteSession::Sync::No);
    EXPECT_EQ(app->noteSession()->noteWithId(A)->modified().toDouble(), 4242.0);
    EXPECT_DOUBLE_EQ(app->noteSession()->noteWithId(A)->date().toDouble(), 1000.0);

    // A date that differs by more than the tolerance is a change.
    app->noteSession()->saveItem({{"uuid", A}, {"text", "same"}, {"date", 1000.001}}, NoteSession::Sync::Yes);
    EXPECT_DOUBLE_EQ(app->noteSession()->noteWithId(A)->date().toDouble(), 1000.001);
}

TEST_F(AppTest, ArchivedIsReadAsTheNoteAttributesMeanIt)
{
    // "no" is false, although QVariant would call any non-empty string true.
    app->noteSession()->saveItem({{"uuid", A}, {"text", "t"}, {"archived", "no"}}, NoteSession::Sync::No);
    EXPECT_FALSE(app->noteSession()->noteWithId(A)->archived().toBool());
    app->noteSession()->saveItem({{"uuid", A}, {"text", "t"}, {"archived", "YES"}}, NoteSession::Sync::No);
    EXPECT_TRUE(app->noteSession()->noteWithId(A)->archived().toBool());
}

TEST_F(AppTest, AnEditedNoteMovesToTheTop)
{
    // The list sorts by date, newest first; the edit's date of 300 puts A above B.
    app->noteSession()->saveItem({{"uuid", A}, {"text", "older"}, {"date", 100.0}}, NoteSession::Sync::No);
    app->noteSession()->saveItem({{"uuid", B}, {"text", "newer"}, {"date", 200.0}}, NoteSession::Sync::No);
    EXPECT_EQ(rows(), QStringList({"newer", "older"}));
    app->noteSession()->saveItem({{"uuid", A}, {"text", "older, edited"}, {"date", 300.0}},
                                 NoteSession::Sync::No);
    EXPECT_EQ(rows(), QStringList({"older, edited", "newer"}));
}

TEST_F(AppTest, DeletingTheSelectedLastRowSelectsTheNewLastRow)
{
    app->noteSession()->saveItem({{"uuid", A}, {"text", "a"}, {"date", 300.0}}, NoteSession::Sync::No);
    app->noteSession()->saveItem({{"uuid", B}, {"text", "b"}, {"date", 200.0}}, NoteSession::Sync::No);
    app->noteSession()->saveItem({{"uuid", C}, {"text", "c"}, {"date", 100.0}}, NoteSession::Sync::No);
    // C is the selected note in the last row; once it goes, the selection moves to the new last
    // row, B, not to the top.
    app->noteSession()->selectNote(app->noteSession()->noteWithId(C));
    app->noteSession()->deleteItemWithUUID(C, NoteSession::Sync::Yes);
    EXPECT_EQ(rows(), QStringList({"a", "b"}));
    EXPECT_EQ(selectedUuid(), B);

    // With every note deleted there is nothing to select.
    app->noteSession()->deleteItemWithUUID(A, NoteSession::Sync::Yes);
    app->noteSession()->deleteItemWithUUID(B, NoteSession::Sync::Yes);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(app->noteSession()->selectedNote(), nullptr);
}

TEST_F(AppTest, UndoRestoresADeletedNoteAndRedoDeletesItAgain)
{
    // Deleting archives the note instead of removing it, so undo only turns archived off and
    // noteWithId still finds it.
    app->noteSession()->saveItem(item(A, "precious"), NoteSession::Sync::Yes);
    app->noteSession()->deleteItemWithUUID(A, NoteSession::Sync::Yes);
    platform::UndoManager* undo = app->undoManager();
    EXPECT_EQ(undo->undoMenuItemTitle(), "Undo Delete");
    undo->undo();
    EXPECT_EQ(rows(), QStringList({"precious"}));
    EXPECT_FALSE(app->noteSession()->noteWithId(A)->archived().toBool());
    ASSERT_TRUE(undo->canRedo());
    undo->redo();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(app->noteSession()->noteWithId(A)->archived().toBool());
}

TEST_F(AppTest, TypingIsSavedAsANewNoteOnEndOfEditing)
{
    typeInEditor("Typed note");
    EXPECT_TRUE(app->noteSession()->noteNeedsSaving());
    // Typing makes a note only when editing ends; the new note is selected and its id is generated
    // upper-case.
    app->noteSession()->editorEditingEnded();
    EXPECT_FALSE(app->noteSession()->noteNeedsSaving());
    EXPECT_EQ(rows(), QStringList({"Typed note"}));
    EXPECT_EQ(app->noteSession()->editingItem().value("uuid").toString(), selectedUuid());
    EXPECT_EQ(selectedUuid().toUpper(), selectedUuid());
}

TEST_F(AppTest, TextPutInByCodeIsNotTyping)
{
    // Text put in by code, and attribute resets, never mark the note as needing a save.
    app->noteEditor().insertText("loaded", NoteEditor::Caret::AtStart);
    EXPECT_FALSE(app->noteSession()->noteNeedsSaving());
    app->noteEditor().resetTextViewAttributes();
    EXPECT_FALSE(app->noteSession()->noteNeedsSaving());
}

TEST_F(AppTest, AutosaveRunsOnceAfterTheLastChange)
{
    // The first delegate goes before the second is made, so the two never share the store and
    // settings files at once.
    app.reset();
    QuillaryAppDelegate::Environment shortAutosave = environment();
    // A 50 ms interval; waitFor polls for up to 5000 ms of real time.
    shortAutosave.autosaveIntervalMs = 50;
    start(shortAutosave);
    typeInEditor("draft");
    EXPECT_TRUE(app->noteSession()->noteNeedsSaving());
    // (QTRY_VERIFY would end a GoogleTest case silently on a time-out.)
    ASSERT_TRUE(testsupport::waitFor([&] { return !app->noteSession()->noteNeedsSaving(); }, 5000));
    EXPECT_EQ(rows(), QStringList({"draft"}));
}

// A change from sync to the note being typed into used to replace the typing.
TEST_F(AppTest, SyncChangeToTheOpenNoteKeepsUnsavedTyping)
{
    app->noteSession()->saveItem(item(A, "shared text"), NoteSession::Sync::Yes);
    app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::AtOnce);
    typeInEditor("my words ");
    const QString typed = app->window()->textView()->toPlainText();
    advance(5);
    // The sync item for the open note leaves the editor's text alone and the note still unsaved.
    app->noteSession()->saveItem({{"uuid", A}, {"text", "remote text"}}, NoteSession::Sync::No);
    EXPECT_EQ(app->window()->textView()->toPlainText(), typed);
    EXPECT_TRUE(app->noteSession()->noteNeedsSaving());
    // The save writes the typing over the remote text.
    app->noteSession()->saveCurrentNote();
    EXPECT_EQ(app->noteSession()->noteWithId(A)->text(), typed);
}

// Choosing another note from code used to drop the open note's typing.
TEST_F(AppTest, LoadingAnotherNoteSavesTheTypingFirst)
{
    app->noteSession()->saveItem({{"uuid", A}, {"text", "first"}, {"date", 100.0}}, NoteSession::Sync::No);
    app->noteSession()->saveItem({{"uuid", B}, {"text", "second"}, {"date", 200.0}}, NoteSession::Sync::No);
    app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
    app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::AtOnce);
    // The caret starts at 0, so the typing lands before "first".
    typeInEditor("edit of ");
    // Selecting another note saves A's typing before the editor loads B.
    app->noteSession()->selectNote(app->noteSession()->noteWithId(B));
    app->paneLayout().updateDetailView();
    EXPECT_EQ(app->noteSession()->noteWithId(A)->text(), "edit of first");
    EXPECT_EQ(app->window()->textView()->toPlainText(), "second");
}

// Another note with the same words used to inherit the first one's undo.
TEST_F(AppTest, IdenticalTextInAnotherNoteStartsWithoutUndoHistory)
{
    app->noteSession()->saveItem({{"uuid", A}, {"text", "same"}, {"date", 100.0}}, NoteSession::Sync::No);
    app->noteSession()->saveItem({{"uuid", B}, {"text", "same!"}, {"date", 200.0}}, NoteSession::Sync::No);
    app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
    app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::AtOnce);
    QTextCursor end = app->window()->textView()->textCursor();
    end.movePosition(QTextCursor::End);
    app->window()->textView()->setTextCursor(end);
    // Appending "!" makes the editor read "same!", exactly B's text.
    typeInEditor("!");
    // The editor now reads exactly as B does: loading B must not keep A's
    // typing as something to undo into B.
    app->noteSession()->selectNote(app->noteSession()->noteWithId(B));
    app->paneLayout().updateDetailView();
    EXPECT_EQ(app->noteSession()->noteWithId(A)->text(), "same!");
    EXPECT_FALSE(app->window()->textView()->document()->isUndoAvailable());
    // Some undo may remain, but not a typing step carried over from A.
    EXPECT_FALSE(app->undoManager()->canUndo() && app->undoManager()->undoMenuItemTitle() == "Undo Typing");
}

TEST_F(AppTest, SelectedNoteIsRememberedAndReselectedAtStart)
{
    app->noteSession()->saveItem(item(A, "remember me"), NoteSession::Sync::Yes);
    // The selected id is stored under "selected" in the settings file and read back at the next
    // start.
    EXPECT_EQ(defaults->string("selected"), A);
    app.reset();
    start(environment());
    EXPECT_EQ(selectedUuid(), A);
    EXPECT_EQ(app->window()->textView()->toPlainText(), "remember me");
}

TEST_F(AppTest, ArchivedLastSelectionIsNotReselected)
{
    app->noteSession()->saveItem(item(A, "gone"), NoteSession::Sync::Yes);
    app->noteSession()->deleteItemWithUUID(A, NoteSession::Sync::Yes);
    // Even when the settings name it, an archived note is not selected at start.
    defaults->set("selected", A);
    app.reset();
    start(environment());
    EXPECT_EQ(app->noteSession()->selectedNote(), nullptr);
}

// --- Ways a note used to be lost ------------------------------------------------------

namespace {

// Replaces the session's prompts with counters, so no real alert opens; it runs after
// AppTest::SetUp because the prompts belong to the session the delegate made.
class SessionFaults : public AppTest
{
protected:
    int failuresShown = 0;
    QString shownReason;
    int quitQuestions = 0;
    bool quitAnswer = false;

    void SetUp() override
    {
        AppTest::SetUp();
        answerPrompts();
    }

    void answerPrompts()
    {
        NoteSession::Prompts& prompts = app->noteSession()->prompts();
        // Keeps the description and the "reason" entry together, so a test can look for the
        // store's disk-full message.
        prompts.saveFailed = [this](const platform::Error& reason) {
            ++failuresShown;
            shownReason = reason.localizedDescription + " / " + reason.userInfo.value("reason").toString();
        };
        // quitAnswer false stands for Cancel, true for quitting without saving.
        prompts.quitWithoutSaving = [this](const platform::Error&) {
            ++quitQuestions;
            return quitAnswer;
        };
    }

    // While set, store writes fail as if the disk were full; TearDown clears it too.
    static void fillDisk(bool full) { platform::StoreWriteFaults::setDiskFull(full); }

    // The note's text as the file holds it, read by a store of its own.
    QString storedText(const QString& uuid) const
    {
        // Read through a store of its own, so the check sees what reached the file, not objects
        // the session holds in memory.
        return apptest::storedText(dir.filePath(QStringLiteral("Quillary.sqlite")), uuid);
    }

    void clickRow(int row)
    {
        QListView* list = app->window()->tableView();
        const QRect rect = list->visualRect(app->noteList().listModel()->index(row));
        // Clicks the row's centre in the viewport, the way a mouse selects it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    void setCaret(int position)
    {
        QTextCursor cursor = app->window()->textView()->textCursor();
        cursor.setPosition(position);
        app->window()->textView()->setTextCursor(cursor);
    }

    QStringList recoveryFiles() const
    {
        // Only .txt files, sorted by name.
        return QDir(dir.filePath("Recovered")).entryList({"*.txt"}, QDir::Files, QDir::Name);
    }
};

} // namespace

// Fault 1: a failed save was silent and the note was marked saved anyway.
TEST_F(SessionFaults, FailedSaveKeepsTheNoteUnsavedTellsOnceAndIsTriedAgain)
{
    typeInEditor("precious");
    fillDisk(true);
    // The failed save returns false and the note stays unsaved.
    EXPECT_FALSE(app->noteSession()->saveCurrentNote());
    EXPECT_TRUE(app->noteSession()->noteNeedsSaving());
    EXPECT_EQ(failuresShown, 1);
    EXPECT_TRUE(shownReason.contains("database or disk is full")) << qPrintable(shownReason);

    // More typing and more save points: still one alert.
    typeInEditor("more ");
    // Later failures stay silent: the count stays at 1, but an autosave is still scheduled.
    app->noteSession()->saveCurrentNote();
    app->noteSession()->editorEditingEnded();
    EXPECT_EQ(failuresShown, 1);
    EXPECT_TRUE(app->noteSession()->noteNeedsSaving());
    EXPECT_TRUE(app->noteSession()->autosaveDueIn().has_value()) << "the write is tried again later";

    fillDisk(false);
    EXPECT_TRUE(app->noteSession()->saveCurrentNote());
    EXPECT_FALSE(app->noteSession()->noteNeedsSaving());
    // The later typing went in after "precious", and all of it reached the file once the disk
    // cleared.
    EXPECT_EQ(storedText(selectedUuid()), "preciousmore ");
    // The retries updated one note instead of making copies.
    EXPECT_EQ(app->noteSession()->noteCount(), 1u);

    // A new failure after a success is told again.
    typeInEditor("again ");
    fillDisk(true);
    app->noteSession()->saveCurrentNote();
    // After a success, the next failure alerts again: 2.
    EXPECT_EQ(failuresShown, 2);
}

// Fault 1: the next save point writes what an earlier failure left, even
// without new typing.
TEST_F(SessionFaults, SavePointAfterAFailureWritesTheNoteWithoutNewTyping)
{
    typeInEditor("kept in memory");
    fillDisk(true);
    app->noteSession()->saveCurrentNote();
    ASSERT_TRUE(app->noteSession()->noteNeedsSaving());
    const QString uuid = selectedUuid();
    fillDisk(false);
    // End of editing writes the text left in memory, with no new typing since the failure.
    app->noteSession()->editorEditingEnded();
    EXPECT_FALSE(app->noteSession()->noteNeedsSaving());
    EXPECT_EQ(storedText(uuid), "kept in memory");
}

// Fault 1: a script save or delete that cannot be written answers false.
TEST_F(SessionFaults, ScriptCommandsThatCannotBeWrittenAnswerFalse)
{
    app->noteSession()->saveItem(item(A, "to delete"), NoteSession::Sync::Yes);
    fillDisk(true);
    // The empty key carries the note id; B is new, so this save would create it.
    QVRSaveNoteScriptCommand save({{"", B}, {"text", "scripted"}}, app->noteSession());
    EXPECT_FALSE(save.performDefaultImplementation());
    QVRDeleteNoteScriptCommand remove({{"", A}}, app->noteSession());
    remove.performDefaultImplementation();
    // The delete reports NotSavedError, with the store's message in its error string.
    EXPECT_EQ(remove.scriptErrorNumber(), QVRDeleteNoteScriptCommand::NotSavedError);
    EXPECT_TRUE(remove.scriptErrorString().contains("database or disk is full"))
        << qPrintable(remove.scriptErrorString());
    QVRScriptingHandler handler(app->noteSession());
    QString failure;
    // The scripting handler answers false and fills the failure string.
    EXPECT_FALSE(handler.deleteNote(A, &failure));
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_EQ(failuresShown, 0) << "answered to the script alone, never with an alert over the window";

    fillDisk(false);
    // With the disk back, the same script save creates B.
    EXPECT_TRUE(QVRSaveNoteScriptCommand({{"", B}, {"text", "scripted"}}, app->noteSession())
                    .performDefaultImplementation());
    EXPECT_EQ(storedText(B), "scripted");
}

// Fault 1: Quit with a note that cannot be written asks; Cancel keeps the
// program running with the note.
TEST_F(SessionFaults, QuitWithANoteThatCannotBeWrittenAsksAndCancelKeepsRunning)
{
    typeInEditor("cannot be written");
    fillDisk(true);
    app->noteSession()->saveCurrentNote();
    const QString uuid = app->noteSession()->editingItem().value("uuid").toString();
    ASSERT_FALSE(uuid.isEmpty());
    // quitRequested marks this as the user's Quit, so termination asks through quitWithoutSaving;
    // Cancel leaves the program running, the editor writable, the note unsaved and no recovery
    // file.
    emit app->quitRequested(); // the Quit command (nothing listens here)
    EXPECT_FALSE(app->applicationShouldTerminate());
    EXPECT_FALSE(app->terminating());
    EXPECT_EQ(quitQuestions, 1);
    EXPECT_FALSE(app->window()->textView()->isReadOnly());
    EXPECT_TRUE(app->noteSession()->noteNeedsSaving());
    EXPECT_TRUE(recoveryFiles().isEmpty());

    fillDisk(false);
    emit app->quitRequested();
    // With the disk back, termination writes the note and asks nothing.
    EXPECT_TRUE(app->applicationShouldTerminate());
    EXPECT_EQ(quitQuestions, 1) << "nothing to ask once the note is written";
    EXPECT_EQ(storedText(uuid), "cannot be written");
}

TEST_F(SessionFaults, QuitWithoutSavingQuits)
{
    typeInEditor("given up");
    fillDisk(true);
    // Answering quit gives up the note: termination goes ahead and no recovery file is written.
    quitAnswer = true;
    emit app->quitRequested();
    EXPECT_TRUE(app->applicationShouldTerminate());
    EXPECT_EQ(quitQuestions, 1);
    EXPECT_TRUE(recoveryFiles().isEmpty());
}

// Fault 1: an end that cannot wait (a signal, a logout) keeps the text in a
// recovery file, and the next start says so.
TEST_F(SessionFaults, EndThatCannotWaitKeepsTheTextInARecoveryFileAndTheNextStartSaysSo)
{
    typeInEditor("words that must not vanish");
    fillDisk(true);
    // Without quitRequested there is no question; the unwritten text goes to a recovery file
    // instead.
    EXPECT_TRUE(app->applicationShouldTerminate()); // no quitRequested: not the user's Quit
    EXPECT_EQ(quitQuestions, 0);
    const QStringList files = recoveryFiles();
    ASSERT_EQ(files.size(), 1);
    // <uuid>-<time>.txt, the time of the manual clock.
    const QString time = QDateTime::fromSecsSinceEpoch(qint64(testsupport::ManualClock::DefaultStart))
                             .toString("yyyyMMdd-HHmmss");
    // fromSecsSinceEpoch gives local time, so the expected name follows the machine's time zone
    // just as the file name does.
    EXPECT_EQ(files.first(),
              app->noteSession()->editingItem().value("uuid").toString() + "-" + time + ".txt");
    const QString path = dir.filePath("Recovered/" + files.first());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), "words that must not vanish");

    fillDisk(false);
    app.reset();
    QStringList told;
    app = std::make_unique<QuillaryAppDelegate>(environment());
    // Set before applicationWillFinishLaunching, which is where the start looks for recovery
    // files.
    app->noteSession()->prompts().recovered = [&](const QStringList& paths) { told = paths; };
    app->window()->resize(1000, 600);
    app->applicationWillFinishLaunching();
    // The full path of the one file.
    EXPECT_EQ(told, QStringList{path});

    told.clear();
    app.reset();
    // A third start says nothing more; the file is left where it was.
    app = std::make_unique<QuillaryAppDelegate>(environment());
    app->noteSession()->prompts().recovered = [&](const QStringList& paths) { told = paths; };
    app->applicationWillFinishLaunching();
    EXPECT_TRUE(told.isEmpty()) << "told once";
    EXPECT_TRUE(QFile::exists(path)) << "the file stays for the user";
}

// Fault 2: a script save to the note in the editor left the old text there,
// and the next keystroke wrote it back over the script's text.
TEST_F(SessionFaults, ScriptSaveToTheOpenNoteShowsItsTextAndTypingGoesOnFromIt)
{
    app->noteSession()->saveItem(item(A, "old text"), NoteSession::Sync::Yes);
    app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::AtOnce);
    setCaret(3);
    QVRSaveNoteScriptCommand save({{"", A}, {"text", "new text from a script"}}, app->noteSession());
    // The script's text replaces the editor's, the caret stays at 3, and the note is not marked
    // unsaved.
    EXPECT_TRUE(save.performDefaultImplementation());
    EXPECT_EQ(app->window()->textView()->toPlainText(), "new text from a script");
    EXPECT_EQ(app->window()->textView()->textCursor().position(), 3) << "the caret stays where it can";
    EXPECT_FALSE(app->noteSession()->noteNeedsSaving());
    // The "!" lands at 3, inside the script's text: "new! text from a script".
    typeInEditor("!");
    app->noteSession()->saveCurrentNote();
    EXPECT_EQ(app->noteSession()->noteWithId(A)->text(), "new! text from a script");
}

// Fault 2: a script delete of the open note saved the stale editing item
// back, so the note was live again.
TEST_F(SessionFaults, ScriptDeleteOfTheOpenNoteArchivesItForGood)
{
    app->noteSession()->saveItem({{"uuid", A}, {"text", "stays"}, {"date", 100.0}}, NoteSession::Sync::No);
    app->noteSession()->saveItem({{"uuid", B}, {"text", "open"}, {"date", 200.0}}, NoteSession::Sync::No);
    app->noteSession()->selectNote(app->noteSession()->noteWithId(B));
    app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::AtOnce);
    typeInEditor("typed, ");
    QVRDeleteNoteScriptCommand remove({{"", B}}, app->noteSession());
    // The typing is saved into B first, then B is archived and the selection moves to A.
    remove.performDefaultImplementation();
    EXPECT_EQ(remove.scriptErrorNumber(), 0);
    EXPECT_TRUE(app->noteSession()->noteWithId(B)->archived().toBool());
    EXPECT_EQ(app->noteSession()->noteWithId(B)->text(), "typed, open")
        << "the typing was kept before the delete";
    EXPECT_EQ(selectedUuid(), A);
    EXPECT_EQ(app->window()->textView()->toPlainText(), "stays");
    app->noteSession()->saveCurrentNote();
    app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
    app->paneLayout().updateDetailView();
    EXPECT_TRUE(app->noteSession()->noteWithId(B)->archived().toBool());
    // Restarting from the file proves the archive was written.
    app.reset();
    start(environment());
    EXPECT_EQ(rows(), QStringList({"stays"}));
}

// Fault 3: the first note to arrive in an empty list was selected but never
// shown, clicking it did nothing and typing made another note.
TEST_F(SessionFaults, FirstNoteFromAScriptInAnEmptyListOpensAndTakesTheTyping)
{
    ASSERT_TRUE(rows().isEmpty());
    // The first note in an empty list is selected and shown at once.
    QVRSaveNoteScriptCommand save({{"", A}, {"text", "first arrival"}}, app->noteSession());
    ASSERT_TRUE(save.performDefaultImplementation());
    EXPECT_EQ(selectedUuid(), A);
    EXPECT_EQ(app->window()->textView()->toPlainText(), "first arrival");
    // Clicking the row keeps the same note in the editor.
    clickRow(0);
    EXPECT_EQ(app->window()->textView()->toPlainText(), "first arrival");
    // The caret is at 0, so the typing goes before the text, and no second note is made.
    typeInEditor("typed into it: ");
    app->noteSession()->saveCurrentNote();
    EXPECT_EQ(app->noteSession()->noteCount(), 1u);
    EXPECT_EQ(app->noteSession()->noteWithId(A)->text(), "typed into it: first arrival");
}

TEST_F(SessionFaults, FirstNoteFromSyncInAnEmptyListOpens)
{
    // A note from sync into an empty list opens too, and typing goes into it.
    app->syncBridge().saveObjectWithAttributes({{"uuid", A}, {"text", "from sync"}, {"date", 100.0}}, false);
    EXPECT_EQ(selectedUuid(), A);
    EXPECT_EQ(app->window()->textView()->toPlainText(), "from sync");
    typeInEditor("+");
    app->noteSession()->saveCurrentNote();
    EXPECT_EQ(app->noteSession()->noteCount(), 1u);
    EXPECT_EQ(app->noteSession()->noteWithId(A)->text(), "+from sync");
}

// Fault 4: each keystroke restarted the 60 s autosave, so steady typing was
// never saved. The manual clock moves; no real minute passes.
TEST_F(SessionFaults, SteadyTypingIsSavedAnIntervalAfterItsFirstChange)
{
    typeInEditor("a");
    // The bound is set by the first unsaved change: 60000 ms after "a".
    EXPECT_EQ(app->noteSession()->autosaveDueIn().value_or(-1), 60000);
    // Fourteen keystrokes, 4 s apart, at seconds 4 to 56; each one leaves the due time at most 60
    // minus that second, in ms, so at second 4 it is at most 56000.
    for (int second = 4; second < 60; second += 4) {
        advance(4);
        typeInEditor("b");
        // Lets any due timer fire; the note must still be unsaved before the 60 s are up.
        QCoreApplication::processEvents();
        ASSERT_TRUE(app->noteSession()->noteNeedsSaving()) << second;
        EXPECT_LE(app->noteSession()->autosaveDueIn().value_or(-1), (60 - second) * 1000) << second;
    }
    // The last 4 s bring the clock to 60 s after "a", so the autosave falls due.
    advance(4);
    typeInEditor("c");
    // Two real seconds are enough, since the manual clock has already reached the due time.
    ASSERT_TRUE(testsupport::waitFor([&] { return !app->noteSession()->noteNeedsSaving(); }, 2000));
    // "a", fourteen "b"s and "c": all the typing was saved in one note.
    EXPECT_EQ(rows(), QStringList({"abbbbbbbbbbbbbbc"}));

    // The next unsaved change starts a new bound; an idle pause still saves
    // an interval after the last keystroke.
    advance(1);
    typeInEditor("d");
    // The first change after a save starts a new 60000 ms bound.
    EXPECT_EQ(app->noteSession()->autosaveDueIn().value_or(-1), 60000);
}
