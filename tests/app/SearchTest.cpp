// Search: the filter built from the typed words and the history setting, what
// it finds, and the search bar's keys.
#include "AppTestSupport.h"
#include "StoredText.h"

#include "app/list/NoteList.h"
#include "app/search/QVRSearchField.h"
#include "app/search/SearchController.h"
#include "app/session/NoteSession.h"
#include "app/session/SyncBridge.h"
#include "app/window/PaneLayout.h"
#include "platform/data/ManagedObjectContext.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/predicate/Predicate.h"
#include "store/QVRObjectController.h"
#include "tests/support/Wait.h"

#include <QKeyEvent>

#include <sqlite3.h>

using apptest::AppTest;

TEST(SearchQuery, WordsAreBoundAndHistoryIsCutByDays)
{
    struct Row
    {
        const char* name;
        QString text;
        qint64 days;
        QString format;
        QVariantList arguments;
    };
    const QString word = QStringLiteral("(text contains[cd] %@)");
    const QString always = QStringLiteral("(archived == NO OR removed == NO)");
    const QString recent = QStringLiteral("(archived == NO OR (removed == NO AND modified > 1234.500000))");
    const Row rows[] = {
        {"one word, no cut-off", "cafe", -1, always + " AND (" + word + ")", {"cafe"}},
        {"two words",
         " budget  cafe\n",
         -1,
         always + " AND (" + word + " AND " + word + " AND " + word + ")",
         {"budget", "", "cafe"}},
        {"blank text", " \t ", -1, always.mid(1, always.size() - 2), {}},
        {"0 days keeps history for good", "x", 0, always + " AND (" + word + ")", {"x"}},
        {"cut-off", "x", 30, recent + " AND (" + word + ")", {"x"}},
        {"cut-off without words", "  ", 30, recent.mid(1, recent.size() - 2), {}},
        {"metacharacters stay words",
         "%@ \"'",
         -1,
         always + " AND (" + word + " AND " + word + ")",
         {"%@", "\"'"}},
        {"every Unicode space separates",
         QStringLiteral("caf\u00E9\u00A0lait\u3000x\u2009y\u200Bz"),
         -1,
         always + " AND (" + word + " AND " + word + " AND " + word + " AND " + word + ")",
         {QStringLiteral("caf\u00E9"), "lait", "x", QStringLiteral("y\u200Bz")}},
    };
    for (const Row& row : rows) {
        const SearchController::SearchQuery query = SearchController::searchQuery(row.text, row.days, 1234.5);
        EXPECT_EQ(query.format, row.format) << row.name;
        EXPECT_EQ(query.arguments, row.arguments) << row.name;
    }
}

class SearchTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        const double now = clock.now();
        const struct
        {
            const char* uuid;
            const char* text;
            double modified;
            bool archived;
            bool removed;
        } notes[] = {
            {"AAAAAAAA-0000-0000-0000-000000000001", "Café menu", now - 100, false, false},
            {"AAAAAAAA-0000-0000-0000-000000000002", "cafe au lait, 100% arabica", now - 200, false, false},
            {"AAAAAAAA-0000-0000-0000-000000000003", "Old café receipt", now - 40 * 86400.0, true, false},
            {"AAAAAAAA-0000-0000-0000-000000000004", "Recent café plan", now - 2 * 86400.0, true, false},
            {"AAAAAAAA-0000-0000-0000-000000000005", "Removed café", now - 300, true, true},
            {"AAAAAAAA-0000-0000-0000-000000000006", "He said \"tea\"", now - 400, false, false},
        };
        for (const auto& n : notes) {
            app->noteSession()->saveItem({{"uuid", n.uuid},
                                          {"text", n.text},
                                          {"date", n.modified},
                                          {"modified", n.modified},
                                          {"archived", n.archived}},
                                         NoteSession::Sync::No);
            if (n.removed) {
                app->noteSession()->noteWithId(n.uuid)->setRemoved(true);
                app->dataStore()->saveData();
            }
        }
        defaults->set("QVRHistoryDays", 30);
    }

    QStringList search(const QString& text)
    {
        if (!app->searchController().searchShowing())
            app->searchController().toggleSearch();
        app->searchController().searchField()->setText(text);
        app->searchController().updateSearch();
        return rows();
    }
};

TEST_F(SearchTest, FindsEveryWordIgnoringCaseAndDiacriticsWithinTheHistory)
{
    const QStringList live = {"Café menu", "cafe au lait, 100% arabica", "He said \"tea\""};
    EXPECT_EQ(rows(), live);
    EXPECT_EQ(search("CAFE"), QStringList({"Café menu", "cafe au lait, 100% arabica", "Recent café plan"}));
    EXPECT_EQ(search("café  menu"), QStringList({"Café menu"}));
    EXPECT_EQ(search("%"), QStringList({"cafe au lait, 100% arabica"}));
    EXPECT_EQ(search("\"tea\""), QStringList({"He said \"tea\""}));
    EXPECT_EQ(search("[a-z]*"), QStringList());
    // After a search, the first match is selected and shown.
    search("menu");
    EXPECT_EQ(app->window()->textView()->toPlainText(), "Café menu");
}

TEST_F(SearchTest, HistoryDaysDecideWhichDeletedNotesAreFound)
{
    struct Row
    {
        qint64 days;
        QStringList found;
    };
    const Row rows[] = {
        {-1, {"Café menu", "cafe au lait, 100% arabica", "Recent café plan", "Old café receipt"}},
        {0, {"Café menu", "cafe au lait, 100% arabica", "Recent café plan", "Old café receipt"}},
        {30, {"Café menu", "cafe au lait, 100% arabica", "Recent café plan"}},
        {1, {"Café menu", "cafe au lait, 100% arabica"}},
    };
    for (const Row& row : rows) {
        defaults->set("QVRHistoryDays", row.days);
        EXPECT_EQ(search("cafe"), row.found) << row.days;
    }
}

// Opening the bar holds the program's own work over the file for the keys
// to come, as each key does: a batch written meanwhile would make the first
// key read the index again.
TEST_F(SearchTest, OpeningTheBarHoldsBackgroundWorkForTheKeysToCome)
{
    platform::PersistentStoreCoordinator* coordinator =
        app->dataStore()->context()->persistentStoreCoordinator();
    advance(60);
    ASSERT_FALSE(coordinator->backgroundWorkHeld());
    app->searchController().toggleSearch();
    EXPECT_TRUE(coordinator->backgroundWorkHeld());
}

TEST_F(SearchTest, EscapeClearsThenHidesAndEmptyTextShowsTheWholeList)
{

    search("menu");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(app->searchController().searchField(), &escape);
    EXPECT_TRUE(app->searchController().searchShowing());
    EXPECT_EQ(rows().size(), 3);
    QApplication::sendEvent(app->searchController().searchField(), &escape);
    EXPECT_FALSE(app->searchController().searchShowing());
}

// A moment after start the search list is made ahead, and the first key
// only picks from it: what changed meanwhile is found as if the list were
// made at that key. Closing the search makes the next one's list ahead again.
TEST_F(SearchTest, TheSearchListMadeAheadWhenIdleFollowsWhatChangesUntilTheFirstKey)
{
    QVRObjectController* controller = app->noteList().noteController();
    ASSERT_TRUE(testsupport::waitFor([&] { return !controller->makesSearchListFirst(); }, 5000));
    const double now = clock.now();
    app->noteSession()->saveItem({{"uuid", "AAAAAAAA-0000-0000-0000-000000000007"},
                                  {"text", "Café crème"},
                                  {"date", now - 50},
                                  {"modified", now - 50},
                                  {"archived", false}},
                                 NoteSession::Sync::No);
    // Deleted now, so in the history; and brought back from beyond it.
    app->noteSession()->noteWithId("AAAAAAAA-0000-0000-0000-000000000001")->setArchived(true);
    app->noteSession()->noteWithId("AAAAAAAA-0000-0000-0000-000000000003")->setArchived(false);
    app->dataStore()->saveData();
    ASSERT_FALSE(controller->makesSearchListFirst());

    EXPECT_EQ(search("cafe"), QStringList({"Café crème", "Café menu", "cafe au lait, 100% arabica",
                                           "Recent café plan", "Old café receipt"}));
    app->searchController().hideSearch();
    EXPECT_TRUE(controller->makesSearchListFirst());
    ASSERT_TRUE(testsupport::waitFor([&] { return !controller->makesSearchListFirst(); }, 5000));
    EXPECT_EQ(search("receipt"), QStringList({"Old café receipt"}));
}

// The status line used to leave the bar up in the two-pane layout.
TEST_F(SearchTest, StatusClickHidesTheSearchInTwoPanes)
{
    search("menu");
    ASSERT_TRUE(app->paneLayout().twoPane());
    app->paneLayout().statusButtonClicked();
    EXPECT_FALSE(app->searchController().searchShowing());
    EXPECT_EQ(rows().size(), 3);
}

// A list read at start holds no texts and no titles: the rows drawn get
// their titles from the file, and the texts stay there.
TEST_F(SearchTest, RowsReadAtStartShowTitlesFromTheFileWithoutTheTexts)
{
    app.reset();
    root.reset();
    root = QVRDataStore::makeRootStore(dir.filePath(QStringLiteral("Quillary.sqlite")));
    start(environment());
    NoteListModel* list = app->noteList().listModel();
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_FALSE(list->noteAt(2)->isLoaded("text"));
    EXPECT_EQ(list->index(2).data().toString(), "He said \"tea\"");
    // The rows around the one drawn came with it, in the same read; only
    // the note open in the window (the first) has its text read.
    EXPECT_EQ(list->noteAt(1)->primitiveValue(Note::TitleKey).toString(), "cafe au lait, 100% arabica");
    EXPECT_FALSE(list->noteAt(1)->isLoaded("text"));
    EXPECT_FALSE(list->noteAt(2)->isLoaded("text"));
    EXPECT_EQ(rows(), QStringList({"Café menu", "cafe au lait, 100% arabica", "He said \"tea\""}));
}

// After start the list follows the store by its changes: pruned history and
// another process's save move, remove and insert rows, never reset the list,
// and the selection and the open note stay as they are.
class ListFollowsStore : public SearchTest
{
protected:
    int resets = 0;
    int steps = 0;

    void SetUp() override
    {
        SearchTest::SetUp();
        NoteListModel* list = app->noteList().listModel();
        QObject::connect(list, &QAbstractItemModel::modelAboutToBeReset, [this] { ++resets; });
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            QObject::connect(list, signal, [this] { ++steps; });
        QObject::connect(list, &QAbstractItemModel::rowsMoved, [this] { ++steps; });
    }

    // Deletes the note as history pruning does: through a batch context,
    // then tells the window.
    void prune(const QString& uuid)
    {
        auto scratch = root->temporaryContext();
        std::vector<platform::ObjectID> ids;
        scratch->performAndWait([&] {
            const auto notes = scratch->fetch(platform::FetchRequest{
                QVRNoteEntityName, platform::Predicate::parse("uuid == %@", {uuid}), {}, 0});
            for (platform::ManagedObject* note : notes) {
                ids.push_back(note->objectID());
                scratch->remove(note);
            }
        });
        ASSERT_EQ(ids.size(), 1u);
        ASSERT_TRUE(root->saveTemporaryContext(scratch.get(), true));
        app->syncBridge().didDeleteOldObjects(ids);
    }

    void openNote(const QString& uuid)
    {
        app->noteSession()->selectNote(app->noteSession()->noteWithId(uuid));
        app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Kept, PaneLayout::Slide::AtOnce);
    }

    int selectedRow() const
    {
        return app->window()->tableView()->selectionModel()->selectedRows().value(0, {}).row();
    }
};

TEST_F(ListFollowsStore, PrunedHistoryLeavesOnlyASearchThatShowsIt)
{
    const QString open = "AAAAAAAA-0000-0000-0000-000000000002";
    openNote(open);
    prune("AAAAAAAA-0000-0000-0000-000000000004");
    EXPECT_EQ(steps + resets, 0) << "the whole list holds no archived note";

    defaults->set("QVRHistoryDays", qint64(0));
    EXPECT_EQ(search("cafe"), QStringList({"Café menu", "cafe au lait, 100% arabica", "Old café receipt"}));
    openNote(open);
    resets = steps = 0;
    prune("AAAAAAAA-0000-0000-0000-000000000003");
    EXPECT_EQ(rows(), QStringList({"Café menu", "cafe au lait, 100% arabica"}));
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(selectedUuid(), open);
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_EQ(app->window()->textView()->toPlainText(), "cafe au lait, 100% arabica");
}

TEST_F(ListFollowsStore, AnotherProcessesSaveMovesRowsInsteadOfReloading)
{
    const QString open = "AAAAAAAA-0000-0000-0000-000000000006";
    openNote(open);
    typeInEditor(" and more");
    const QString typed = app->window()->textView()->toPlainText();
    {
        // The other process: a store of its own over the same file.
        auto other = QVRDataStore::makeRootStore(dir.filePath(QStringLiteral("Quillary.sqlite")));
        auto* context = other->context();
        context->performAndWait([&] {
            auto* added = static_cast<Note*>(context->insert(QVRNoteEntityName));
            added->setUuid("BBBBBBBB-0000-0000-0000-000000000001");
            added->setText("from elsewhere");
            added->setDate(clock.now() + 50);
            added->setArchived(false);
            for (platform::ManagedObject* object :
                 context->fetch(platform::FetchRequest{QVRNoteEntityName, nullptr, {}, 0})) {
                auto* note = static_cast<Note*>(object);
                if (note->uuid() == "AAAAAAAA-0000-0000-0000-000000000001")
                    note->setArchived(true);
                else if (note->uuid() == open)
                    note->setDate(clock.now() + 10); // above the rest, below the new one
            }
        });
        ASSERT_TRUE(other->saveData());
    }
    // The process's root reads the file again first, as after a sync pass.
    root->refreshObjects(true);
    QVRDataStore* store = app->dataStore();
    QVRDataStore::sharedDefaults().set(store->updatedKey(), store->refreshDate() + 5);
    advance(1);
    ASSERT_TRUE(store->refreshObjects(false));
    EXPECT_EQ(rows(), QStringList({"from elsewhere", "He said \"tea\"", "cafe au lait, 100% arabica"}));
    EXPECT_EQ(resets, 0);
    EXPECT_GE(steps, 2);
    EXPECT_EQ(selectedUuid(), open);
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_EQ(app->window()->textView()->toPlainText(), typed);
    // Read again as at start: no note's text but the open one's.
    for (platform::ManagedObject* note : app->noteList().noteController()->objectsFiltered(false)) {
        const QString uuid = static_cast<Note*>(note)->uuid();
        EXPECT_TRUE(uuid == open || !note->isLoaded(QStringLiteral("text"))) << uuid.toStdString();
    }
}

// SQL on the store file through a connection of its own, as another program
// (the sqlite3 tool) runs it: it leaves no save stamp behind.
void executeElsewhere(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// Notes another program changes, deletes and adds while the window is up
// are seen at the list's next refresh, or when the window becomes active:
// the list shows them and a search finds them by their new texts, while the
// note being typed in keeps the user's text, which is then saved over them.
TEST_F(ListFollowsStore, NotesAnotherProgramWritesAreSeenAtTheNextRefreshOrActivation)
{
    const QString path = dir.filePath(QStringLiteral("Quillary.sqlite"));
    const QString open = "AAAAAAAA-0000-0000-0000-000000000006";
    EXPECT_EQ(search("menu"), QStringList({"Café menu"}));
    app->searchController().hideSearch();
    openNote(open);
    typeInEditor(" and more");
    const QString typed = app->window()->textView()->toPlainText();
    resets = steps = 0;
    executeElsewhere(
        path, QStringLiteral("UPDATE Note SET text = 'kiwi tart' WHERE uuid = "
                             "'AAAAAAAA-0000-0000-0000-000000000001';"
                             "DELETE FROM Note WHERE uuid = 'AAAAAAAA-0000-0000-0000-000000000002';"
                             "INSERT INTO Note (uuid, text, date, modified, archived, removed) "
                             "VALUES ('CCCCCCCC-0000-0000-0000-000000000001', 'kiwi jam', %1, %1, 0, 0);"
                             "UPDATE Note SET text = 'tea, written elsewhere' WHERE uuid = '%2';")
                  .arg(QString::number(clock.now() + 50, 'f', 3))
                  .arg(open));
    app->noteList().refreshView(); // the list's timer
    EXPECT_EQ(rows(), QStringList({"kiwi jam", "kiwi tart", "tea, written elsewhere"}));
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(selectedUuid(), open);
    EXPECT_EQ(app->window()->textView()->toPlainText(), typed);
    ASSERT_TRUE(app->noteSession()->saveCurrentNote());
    EXPECT_EQ(apptest::storedText(path, open), typed);
    EXPECT_EQ(search("kiwi"), QStringList({"kiwi jam", "kiwi tart"}));
    EXPECT_EQ(search("menu"), QStringList());
    app->searchController().hideSearch();
    // The row added there took a key after the largest: a note added here
    // gets another.
    app->noteSession()->saveItem(item("DDDDDDDD-0000-0000-0000-000000000001", "added here"),
                                 NoteSession::Sync::No);
    EXPECT_TRUE(app->noteSession()->lastWriteSucceeded());
    EXPECT_EQ(apptest::storedText(path, "DDDDDDDD-0000-0000-0000-000000000001"), "added here");
    EXPECT_EQ(apptest::storedText(path, "CCCCCCCC-0000-0000-0000-000000000001"), "kiwi jam");

    // With nothing typed, the open note shows what the other program wrote.
    openNote(open);
    executeElsewhere(path,
                     QStringLiteral("UPDATE Note SET text = 'tea, once more' WHERE uuid = '%1';").arg(open));
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(app->window(), &activate);
    EXPECT_EQ(app->window()->textView()->toPlainText(), "tea, once more");
    EXPECT_EQ(search("once"), QStringList({"tea, once more"}));

    // A search on screen follows as well.
    EXPECT_EQ(search("jam"), QStringList({"kiwi jam"}));
    executeElsewhere(path, QStringLiteral("UPDATE Note SET text = 'plum jam' WHERE uuid = "
                                          "'AAAAAAAA-0000-0000-0000-000000000001';"));
    app->noteList().refreshView();
    EXPECT_EQ(rows(), QStringList({"kiwi jam", "plum jam"}));
}
