// The search index as what it is, a cache of the table: damaged, emptied,
// cut short or left behind by another program, it never costs a save, is
// found out and built again, and searches answer what the table holds all
// the while; a build that failed (a full disk) is tried again by itself; and
// a store read back from the sqlite3 tool's dump opens as ours.
#include "DataTestSupport.h"

#include "platform/data/SearchIndex.h"
#include "platform/data/StoreWriteFaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Wait.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace platform;

namespace {

const SearchIndex::Names Names{QStringLiteral("Item"),
                               QStringLiteral("name"),
                               {QStringLiteral("rank"), QStringLiteral("done"), QStringLiteral("count")}};

std::shared_ptr<const ManagedObjectModel> indexedModel()
{
    auto model = std::make_shared<ManagedObjectModel>(*datatest::itemModel());
    model->entities[0].attributes[0].searchIndexed = true;
    return model;
}

// SQL on a connection of its own while the store is closed, as the sqlite3
// tool runs it (with the short words' tokenizer, which dropping that table
// needs).
void sql(const QString& path, const QString& text)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_TRUE(SearchIndex::registerTokenizer(db));
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.toUtf8().constData(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

qint64 number(const QString& path, const char* query)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt* statement = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// What a disk does to a page: every byte of the first page of `table` zeroed.
void zeroFirstPage(const QString& path, const char* table)
{
    const qint64 pageSize = number(path, "PRAGMA page_size");
    const qint64 page =
        number(path, QByteArray("SELECT rootpage FROM sqlite_master WHERE name = '") + table + "'");
    ASSERT_GT(page, 0) << table;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek((page - 1) * pageSize));
    ASSERT_EQ(file.write(QByteArray(int(pageSize), '\0')), pageSize);
}

class IndexedStore : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    QString path() const { return dir.filePath(QStringLiteral("items.sqlite")); }

    bool open(Error* error = nullptr)
    {
        coordinator = std::make_shared<PersistentStoreCoordinator>(indexedModel());
        return coordinator->open(path(), error);
    }
    void close() { coordinator.reset(); }

    StoreChanges::Row row(const QString& name, bool done)
    {
        return {
            coordinator->newObjectID(QStringLiteral("Item")),
            {{QStringLiteral("name"), name}, {QStringLiteral("done"), done}, {QStringLiteral("rank"), 1.0}},
            {}};
    }

    // A store of a few items, indexed, closed.
    void fill()
    {
        ASSERT_TRUE(open());
        StoreChanges changes;
        for (const char* name : {"apple pie", "banana bread", "cherry tart", "kiwi", "Bread and butter"})
            changes.inserted.push_back(row(QString::fromUtf8(name), name[0] == 'b'));
        ASSERT_TRUE(coordinator->write(changes, nullptr));
        ASSERT_TRUE(coordinator->waitForSearchIndex(60000));
        close();
    }

    // The table's own answer, for words of ASCII letters (which LIKE
    // compares without case, as contains[cd] does).
    std::vector<qint64> truth(const QString& where)
    {
        std::vector<qint64> keys;
        sqlite3* db = nullptr;
        sqlite3_open(path().toUtf8().constData(), &db);
        sqlite3_stmt* statement = nullptr;
        const QByteArray query = "SELECT pk FROM Item WHERE " + where.toUtf8() + " ORDER BY pk";
        EXPECT_EQ(sqlite3_prepare_v2(db, query.constData(), -1, &statement, nullptr), SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW)
            keys.push_back(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return keys;
    }

    // Searches of long and short words, and of the copied flags, answer as
    // the table does.
    void expectExactSearches(const char* when)
    {
        SearchIndex::Reader reader(path(), Names);
        ASSERT_TRUE(reader.isOpen()) << when;
        for (const char* word : {"bread", "BREAD", "an", "i", "tart", "plum", "kiwi"}) {
            EXPECT_EQ(reader.keysMatching({QString::fromLatin1(word)}),
                      truth(QStringLiteral("name LIKE '%%1%'").arg(QLatin1String(word))))
                << when << ": " << word;
        }
        EXPECT_EQ(reader.keysMatching({QStringLiteral("b"), QStringLiteral("read")}),
                  truth(QStringLiteral("name LIKE '%b%' AND name LIKE '%read%'")))
            << when;
        EXPECT_EQ(reader.keysWhere(QStringLiteral("done = 0"), {}), truth(QStringLiteral("done = 0")))
            << when;
    }

    // Saves go on: an insert, an edit and a deletion.
    void expectSavesGoOn(const char* when)
    {
        StoreChanges changes;
        const QString plum = QStringLiteral("plum bread, %1").arg(QLatin1String(when));
        changes.inserted.push_back(row(plum, false));
        const std::vector<qint64> kiwi = truth(QStringLiteral("name = 'kiwi'"));
        const std::vector<qint64> cherry = truth(QStringLiteral("name = 'cherry tart'"));
        if (!kiwi.empty())
            changes.updated.push_back({ObjectID{QStringLiteral("Item"), kiwi[0]},
                                       {{QStringLiteral("name"), QStringLiteral("kiwi tart")}},
                                       {}});
        if (!cherry.empty())
            changes.deleted.push_back(ObjectID{QStringLiteral("Item"), cherry[0]});
        Error error;
        EXPECT_TRUE(coordinator->write(changes, &error))
            << when << ": " << error.userInfo.value(QStringLiteral("reason")).toString().toStdString();
        EXPECT_EQ(truth(QStringLiteral("name = '%1'").arg(plum)).size(), 1u) << when;
    }

    // Once built again, the index answers, saves index what they write,
    // and the next start finds it whole. The store is closed and removed.
    void expectBuiltAgain()
    {
        ASSERT_TRUE(coordinator->waitForSearchIndex(60000));
        EXPECT_TRUE(SearchIndex::Reader(path(), Names).trusted());
        expectExactSearches("built again");
        expectSavesGoOn("built again");
        expectExactSearches("saved after");
        close();
        testsupport::LogCapture log;
        ASSERT_TRUE(open());
        ASSERT_TRUE(coordinator->waitForSearchIndex(60000));
        EXPECT_FALSE(log.contains(QStringLiteral("built again"))) << log.lines().join(u'\n').toStdString();
        close();
        ASSERT_TRUE(QFile::remove(path()));
    }
};

// A damaged page of the index's tables: the save is made all the same,
// searches read the texts meanwhile, and the index is built again.
TEST_F(IndexedStore, ADamagedPageOfTheIndexNeverCostsASave)
{
    for (const char* table : {"QuillarySearchWords_Item_name_data", "QuillarySearchVocabulary_Item_name_data",
                              "QuillarySearchRows_Item_name", "QuillarySearchPending_Item_name"}) {
        SCOPED_TRACE(table);
        fill();
        zeroFirstPage(path(), table);
        Error error;
        ASSERT_TRUE(open(&error)) << error.localizedDescription.toStdString()
                                  << error.userInfo.value(QStringLiteral("reason")).toString().toStdString();
        expectSavesGoOn("damaged");
        expectExactSearches("while built again");
        expectBuiltAgain();
    }
}

// Damage the file itself does not show (its own check is content): each
// is found, at start or by the look in the background, and the index built
// again; searches are exact at every moment.
TEST_F(IndexedStore, DamageOfEveryKindIsFoundAndTheIndexBuiltAgain)
{
    const QStringList damage{
        // Random bytes in the word index's blobs (leaves of its segments).
        QStringLiteral(
            "UPDATE QuillarySearchWords_Item_name_data SET block = randomblob(length(block)) WHERE id > 10"),
        QStringLiteral("INSERT INTO QuillarySearchWords_Item_name (QuillarySearchWords_Item_name) "
                       "VALUES ('delete-all')"),
        QStringLiteral("DELETE FROM QuillarySearchVocabulary_Item_name WHERE word = 'bread'"),
        QStringLiteral("DROP TABLE QuillarySearchShort_Item_name"),
        // Texts folded by other Unicode tables (another Qt) than those that
        // fold the old texts to take their rows out.
        QStringLiteral("UPDATE QuillarySearchState_Item_name SET folding = folding - 1"),
        // A text kept for taking its row out of the index, lost.
        QStringLiteral("UPDATE Item SET name = 'plum' WHERE name = 'kiwi';"
                       "DELETE FROM QuillarySearchOldTexts_Item_name"),
        QStringLiteral("UPDATE QuillarySearchRows_Item_name SET done = 1"),
        QStringLiteral(
            "DROP TRIGGER QuillarySearchInsert_Item_name; DROP TRIGGER QuillarySearchUpdate_Item_name;"
            "DROP TRIGGER QuillarySearchDelete_Item_name; DROP TRIGGER QuillarySearchRowsUpdate_Item_name;"
            "UPDATE Item SET name = 'plum', done = 0 WHERE name = 'banana bread';"
            "INSERT INTO Item (pk, name, done) VALUES (900, 'tart of kiwi', 1)"),
    };
    for (const QString& kind : damage) {
        SCOPED_TRACE(kind.toStdString());
        fill();
        sql(path(), kind);
        {
            testsupport::LogCapture log;
            ASSERT_TRUE(open());
            ASSERT_TRUE(coordinator->waitForSearchIndex(60000));
            EXPECT_TRUE(log.contains(QStringLiteral("built again")));
        }
        expectBuiltAgain();
    }
}

// Words no row holds any longer (a long list pasted and taken out again)
// leave the vocabulary at the next start, and searches stay exact.
TEST_F(IndexedStore, TheVocabularyForgetsWordsNoRowHoldsOnceTheyAreMany)
{
    fill();
    ASSERT_TRUE(open());
    QStringList words;
    for (int i = 0; i < 12000; ++i)
        words << QStringLiteral("word%1").arg(i);
    StoreChanges pasted;
    pasted.inserted.push_back(row(words.join(u' '), false));
    const ObjectID id = pasted.inserted[0].objectID;
    ASSERT_TRUE(coordinator->write(pasted, nullptr));
    StoreChanges taken;
    taken.updated.push_back({id, {{QStringLiteral("name"), QStringLiteral("kiwi jam")}}, {}});
    ASSERT_TRUE(coordinator->write(taken, nullptr));
    close();
    // (The look runs once a start, when nothing is pending.)
    ASSERT_TRUE(open());
    ASSERT_TRUE(coordinator->waitForSearchIndex(60000));
    EXPECT_LT(number(path(), "SELECT count(*) FROM QuillarySearchVocabulary_Item_name_content"), 100);
    expectExactSearches("vocabulary pruned");
    EXPECT_EQ(SearchIndex::Reader(path(), Names).keysMatching({QStringLiteral("word1")}),
              std::vector<qint64>{});
    expectBuiltAgain();
}

// The copy of a file through the sqlite3 tool's .dump keeps every table and
// row but not the file's version or kind: it is recognised by its tables.
// A file of another program stays refused.
TEST_F(IndexedStore, AStoreReadBackFromADumpOpensAsOursAndOthersStayRefused)
{
    fill();
    sql(path(), QStringLiteral("PRAGMA user_version = 0; PRAGMA application_id = 0"));
    ASSERT_TRUE(open());
    EXPECT_EQ(number(path(), "PRAGMA user_version"), 1);
    EXPECT_NE(number(path(), "PRAGMA application_id"), 0);
    ASSERT_TRUE(coordinator->waitForSearchIndex(60000));
    expectExactSearches("read back");
    expectSavesGoOn("read back");
    close();

    // Ours, by its tables and kind, whatever its version says.
    sql(path(), QStringLiteral("PRAGMA user_version = 0"));
    ASSERT_TRUE(open());
    close();

    auto refused = [&](const QString& file, const char* when) {
        coordinator = std::make_shared<PersistentStoreCoordinator>(indexedModel());
        Error error;
        EXPECT_FALSE(coordinator->open(file, &error)) << when;
        EXPECT_EQ(error.localizedDescription, QStringLiteral("The store file is a database of another kind"))
            << when;
        coordinator.reset();
    };
    const QString other = dir.filePath(QStringLiteral("other.sqlite"));
    sql(other, QStringLiteral("CREATE TABLE Item (pk INTEGER PRIMARY KEY, version INTEGER, name TEXT);"
                              "CREATE TABLE Orders (id INTEGER PRIMARY KEY)"));
    refused(other, "a table not ours");
    const QString kind = dir.filePath(QStringLiteral("kind.sqlite"));
    sql(kind, QStringLiteral("CREATE TABLE Item (pk INTEGER PRIMARY KEY, version INTEGER, name TEXT);"
                             "PRAGMA application_id = 1234"));
    refused(kind, "another program's kind");
    EXPECT_EQ(number(other, "PRAGMA user_version"), 0);
}

// A build that failed on a full disk is tried again as time goes by, with
// no save to wake it.
// While the user types, rows another program wrote stay pending (searches
// read their texts): each batch the builder wrote would make the search
// look up again what it keeps for the next key. A moment after the last
// key it goes on.
TEST_F(IndexedStore, PendingRowsWaitWhileTheUserTypes)
{
    fill();
    sql(path(), QStringLiteral("INSERT INTO Item (name) VALUES ('fig roll'), ('date loaf')"));
    testsupport::ManualClock clock;
    coordinator = std::make_shared<PersistentStoreCoordinator>(indexedModel());
    coordinator->holdBackgroundWork();
    ASSERT_TRUE(coordinator->open(path()));
    EXPECT_FALSE(coordinator->waitForSearchIndex(300));
    EXPECT_EQ(SearchIndex::Reader(path(), Names).pendingCount(), 2);
    EXPECT_EQ(SearchIndex::Reader(path(), Names).keysMatching({QStringLiteral("loaf")}),
              truth(QStringLiteral("name LIKE '%loaf%'")));
    clock.advance(2);
    EXPECT_TRUE(coordinator->waitForSearchIndex(60000));
    EXPECT_EQ(SearchIndex::Reader(path(), Names).pendingCount(), 0);
    close();
}

TEST(SearchIndexBuilder, ABuildThatFailedOnAFullDiskIsTriedAgainLater)
{
    ASSERT_TRUE(StoreWriteFaults::install());
    testsupport::ManualClock clock;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("items.sqlite"));
    sql(path, QStringLiteral("CREATE TABLE Item (pk INTEGER PRIMARY KEY, version INTEGER NOT NULL DEFAULT 1, "
                             "name TEXT, rank REAL, done INTEGER, count INTEGER);"
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                             "INSERT INTO Item (pk, name) SELECT i, 'item ' || i FROM n;"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_TRUE(SearchIndex::registerTokenizer(db));
    QString why;
    ASSERT_TRUE(SearchIndex::migrate(db, Names, &why)) << why.toStdString();

    testsupport::LogCapture log;
    StoreWriteFaults::setDiskFull(true);
    {
        SearchIndex::Builder builder([&](bool* busy) {
            *busy = false;
            return SearchIndex::indexPending(db, Names, 64, qint64(1) << 20);
        });
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return log.contains(QStringLiteral("Indexing notes for search failed")); }));
        StoreWriteFaults::setDiskFull(false);
        clock.advance(3600);
        builder.timeMoved();
        EXPECT_TRUE(builder.waitUntilIdle(15000));
    }
    StoreWriteFaults::setDiskFull(false);
    SearchIndex::Reader reader(path, Names);
    EXPECT_EQ(reader.pendingCount(), 0);
    EXPECT_EQ(reader.keysMatching({QStringLiteral("item 30")}).value_or(std::vector<qint64>{}),
              (std::vector<qint64>{30, 300}));
    sqlite3_close(db);
}

} // namespace
