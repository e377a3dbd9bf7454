/*
 * Tests the object contexts, the store coordinator and the SQLite file beneath them. A
 * datatest::Stack opens a coordinator on a temporary file with a root context and hands out child
 * contexts; all work on a context runs inside its performAndWait, and tests save the child and
 * then the root before reading the file through a fresh coordinator. The helpers build name-sorted
 * fetch requests and insert items, and externalSql writes the file through a separate sqlite3
 * connection, the way another process would, so tests can check snapshots, staleness, deferred
 * keys, read-ahead rows and the search index's copied columns against outside writes. The
 * remaining tests cover SQLite's memory use, schema migration and context queues across threads.
 */
#include "DataTestSupport.h"

#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/data/ArrayController.h"
#include "platform/data/SearchIndex.h"
#include "platform/predicate/Predicate.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;
using datatest::Stack;

namespace {

// Entity name of every record these tests use.
const QString ItemEntity = QStringLiteral("Item");

// A request for items sorted by name ascending; an empty format leaves the predicate unset so all
// items match, and a limit of 0 sets no limit, as the three-row fetch below shows.
FetchRequest request(const QString& format = {}, const QVariantList& arguments = {}, int limit = 0)
{
    FetchRequest r;
    r.entityName = ItemEntity;
    if (!format.isEmpty())
        r.predicate = Predicate::parse(format, arguments);
    r.sortDescriptors = {{QStringLiteral("name"), true}};
    r.fetchLimit = limit;
    return r;
}

// The "name" of each object in order; an object without one gives an empty string.
QStringList names(const std::vector<ManagedObject*>& objects)
{
    QStringList list;
    for (auto* object : objects)
        list << object->value(QStringLiteral("name")).toString();
    return list;
}

// Runs SQL on the file through a connection of its own, as another process would.
void externalSql(const QString& path, const char* sql)
{
    // Each call opens and closes its own connection, so nothing is kept between calls; a failed
    // open ends the helper through ASSERT_EQ.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // A store with a search index may be indexing in the background.
    sqlite3_busy_timeout(db, 5000);
    // SQLite allocates any error text; it is printed when the statement fails and freed either
    // way, sqlite3_free accepting a null pointer.
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// Inserts an item with name and rank set; it stays unsaved until its context saves.
ManagedObject* insertItem(ManagedObjectContext* context, const QString& name, double rank = 0)
{
    auto* item = context->insert(ItemEntity);
    item->setValue(QStringLiteral("name"), name);
    item->setValue(QStringLiteral("rank"), rank);
    return item;
}

// Two items saved ("  \nfirst line\nmore" of rank 1, "second" of rank 2),
// then nothing loaded anywhere, as at a start.
void saveTwoUnloadedItems(Stack& stack)
{
    // Refreshing each registered object after the save is what leaves nothing loaded. The first
    // name opens with spaces and an empty line; the tests expect its first line cut to five
    // characters to be "first".
    stack.root->performAndWait([&] {
        insertItem(stack.root.get(), QStringLiteral("  \nfirst line\nmore"), 1);
        insertItem(stack.root.get(), QStringLiteral("second"), 2);
        ASSERT_TRUE(stack.root->save());
        for (ManagedObject* object : stack.root->registeredObjects())
            stack.root->refresh(object);
    });
}

TEST(ObjectContext, InsertGivesPermanentIdThatSurvivesSaveAndReopen)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    auto child = stack.child();
    // id is taken at insert and must stay the same through the child's save, the root's save and a
    // reopen.
    ObjectID id;
    child->performAndWait([&] {
        auto* item = insertItem(child.get(), QStringLiteral("a"));
        id = item->objectID();
        EXPECT_FALSE(id.isNull());
        ASSERT_TRUE(child->save());
        EXPECT_EQ(item->objectID(), id);
    });
    // The root saves too before the file is reopened.
    stack.root->performAndWait([&] { ASSERT_TRUE(stack.root->save()); });
    // Child first, then root, then opening again on the same path, so the object can come back
    // only from the file.
    child.reset();
    stack.root.reset();
    ASSERT_TRUE(stack.open());
    stack.root->performAndWait([&] {
        auto* again = stack.root->existingObject(id);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->value(QStringLiteral("name")).toString(), QStringLiteral("a"));
        EXPECT_EQ(again->value(QStringLiteral("done")), QVariant(false)); // model default
    });
}

TEST(ObjectContext, FetchSeesAncestorsPendingChangesThenSortsThenLimits)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    stack.root->performAndWait([&] {
        // Setup in the root: b and d saved, a inserted without a save, and d's rank changed to 5
        // without a save.
        insertItem(stack.root.get(), QStringLiteral("b"), 1);
        insertItem(stack.root.get(), QStringLiteral("d"), 1);
        ASSERT_TRUE(stack.root->save());
        insertItem(stack.root.get(), QStringLiteral("a"), 1); // pending in the root
        auto rows = stack.root->fetch(request(QStringLiteral("name == %@"), {QStringLiteral("d")}));
        ASSERT_EQ(rows.size(), 1u);
        rows[0]->setValue(QStringLiteral("rank"), 5.0); // pending change, no longer matches below
    });
    auto child = stack.child();
    child->performAndWait([&] {
        insertItem(child.get(), QStringLiteral("c"), 1);
        // The child's own pending c joins the root's a and the file's b; d is out because the
        // root's pending rank 5 overrides the file's 1.
        EXPECT_EQ(names(child->fetch(request(QStringLiteral("rank == 1")))),
                  (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // Limit 2, applied after merging and sorting, gives a and b.
        EXPECT_EQ(names(child->fetch(request(QStringLiteral("rank == 1"), {}, 2))),
                  (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // Counting sees the same pending change: only d has rank 5.
        EXPECT_EQ(child->count(request(QStringLiteral("rank == 5"))), 1);
        // By key: the file's rows and the pending ones alike, nothing else.
        const auto ranked = child->fetch(request(QStringLiteral("rank == 1")));
        ASSERT_EQ(ranked.size(), 3u);
        FetchRequest byKey = request();
        // Keys of a and b; the results still come back sorted by name.
        byKey.keys = std::vector<qint64>{ranked[0]->objectID().key, ranked[1]->objectID().key};
        std::sort(byKey.keys->begin(), byKey.keys->end());
        EXPECT_EQ(names(child->fetch(byKey)), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // c exists only as the child's pending insert, and is still found by its key.
        byKey.keys = std::vector<qint64>{ranked[2]->objectID().key};
        EXPECT_EQ(names(child->fetch(byKey)), QStringList{QStringLiteral("c")});
        // An empty key list matches nothing, whereas a request without keys matches every item.
        byKey.keys = std::vector<qint64>{};
        EXPECT_TRUE(child->fetch(byKey).empty());
        auto b = child->fetch(request(QStringLiteral("name == 'b'")));
        ASSERT_EQ(b.size(), 1u);
        // A removed object drops out of the next fetch before any save.
        child->remove(b[0]);
        EXPECT_EQ(names(child->fetch(request(QStringLiteral("rank == 1")))),
                  (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    });
}

TEST(ObjectContext, DeletionByKeyMakesNoObjectsAndSavesLikeRemove)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    // Written through a context of its own: the root starts with no objects.
    auto writer = std::make_unique<ManagedObjectContext>(ConcurrencyType::PrivateQueue);
    writer->setPersistentStoreCoordinator(stack.coordinator);
    writer->performAndWait([&] {
        for (const char* name : {"a", "b", "c", "d"})
            insertItem(writer.get(), QString::fromLatin1(name), name[0] == 'd' ? 2 : 1);
        ASSERT_TRUE(writer->save());
    });
    ManagedObject* held = nullptr;
    stack.root->performAndWait([&] {
        auto a = stack.root->fetch(request(QStringLiteral("name == 'a'")));
        ASSERT_EQ(a.size(), 1u);
        // held keeps the root's object for a, to see it marked deleted later.
        held = a[0]; // the root holds this one, as a list would
    });
    auto child = stack.child();
    child->performAndWait([&] {
        // IDs of a, b and c, fetched without making objects: the child registers none.
        const std::vector<ObjectID> ids = child->fetchObjectIDs(request(QStringLiteral("rank == 1")));
        ASSERT_EQ(ids.size(), 3u);
        EXPECT_TRUE(child->registeredObjects().empty());
        // Deleting by ID records the three deletions as changes without making objects.
        child->removeObjectsWithIDs(ids);
        EXPECT_TRUE(child->hasChanges());
        EXPECT_EQ(child->deletedObjectIDs().size(), 3u);
        EXPECT_EQ(names(child->fetch(request())), QStringList{QStringLiteral("d")});
        // Asked for after all, an object comes back deleted.
        EXPECT_TRUE(child->objectWithID(ids[1])->isDeleted());
        ASSERT_TRUE(child->save());
    });
    stack.root->performAndWait([&] {
        // After the child's save, the root's a is deleted and the root has made no objects for b
        // and c: a is its only registered object.
        EXPECT_TRUE(held->isDeleted());
        EXPECT_EQ(stack.root->registeredObjects().size(), 1u); // none made for b and c
        QStringList saved;
        // Captures the "deleted" list that the root's next save announces; three entries are
        // expected, one per deleted row.
        auto observer = NotificationCenter::defaultCenter().addObserver(
            ContextDidSaveNotification, stack.root.get(), [&](const Notification& notice) {
                saved = notice.userInfo.value(QStringLiteral("deleted")).toStringList();
            });
        // The root's save writes the deletions and leaves it with no changes.
        ASSERT_TRUE(stack.root->save());
        EXPECT_EQ(saved.size(), 3);
        EXPECT_FALSE(stack.root->hasChanges());
    });
    // The rows are gone from the file, as another reader sees it.
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(datatest::itemModel());
    ASSERT_TRUE(coordinator->open(stack.path()));
    auto context = std::make_unique<ManagedObjectContext>(ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    context->performAndWait(
        [&] { EXPECT_EQ(names(context->fetch(request())), QStringList{QStringLiteral("d")}); });
}

TEST(ObjectContext, RefetchKeepsInMemoryValuesOfLoadedObjects)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    auto child = stack.child();
    child->performAndWait([&] {
        // Saved with rank 1, then changed to 2 in memory; a refetch must return the same object
        // and keep 2 rather than the file's 1.
        auto* item = insertItem(child.get(), QStringLiteral("a"), 1);
        ASSERT_TRUE(child->save());
        item->setValue(QStringLiteral("rank"), 2.0); // unsaved edit
        auto again = child->fetch(request());
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0], item);
        EXPECT_EQ(item->value(QStringLiteral("rank")), QVariant(2.0));
    });
}

TEST(ObjectContext, InsertedObjectReachesListsOnlyAtProcessPendingChanges)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    auto child = stack.child();
    child->performAndWait([&] {
        // An empty list is fetched and arranged before anything is inserted.
        ArrayController list;
        list.setEntityName(ItemEntity);
        list.setContext(child.get());
        ASSERT_TRUE(list.fetch());
        list.rearrangeObjects();
        auto* item = insertItem(child.get(), QStringLiteral("a"));
        // The insert is not in the content until processPendingChanges delivers it.
        EXPECT_TRUE(list.content().empty());
        child->processPendingChanges();
        ASSERT_EQ(list.content().size(), 1u);
        EXPECT_TRUE(list.arrangedObjects().empty()); // only rearrangeObjects changes the arrangement
        list.rearrangeObjects();
        EXPECT_EQ(list.arrangedObjects(), std::vector<ManagedObject*>{item});
        // Removal follows the same path: the record leaves the content at processPendingChanges.
        child->remove(item);
        child->processPendingChanges();
        EXPECT_TRUE(list.content().empty());
    });
}

// Filtering keeps each record's folded text between passes; a pass after an
// edit must search the new text, whether the edit came through the object or
// from a parent context after a refresh.
TEST(ObjectContext, FilteredListSearchesTheEditedTextNotTheOneFoldedBefore)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    auto child = stack.child();
    auto other = stack.child();
    // item is set on the child's queue and used from the test thread only inside performAndWait
    // calls.
    ManagedObject* item = nullptr;
    child->performAndWait([&] {
        item = insertItem(child.get(), QString::fromUtf8("Crème brûlée"));
        ASSERT_TRUE(child->save());
    });
    ASSERT_TRUE(item);
    ArrayController list;
    // Each call sets a new case- and diacritic-insensitive "contains" filter and arranges on the
    // child's queue, so "CREME" must match "Crème".
    auto arranged = [&](const QString& word) {
        std::vector<ManagedObject*> found;
        child->performAndWait([&] {
            list.setFilterPredicate(Predicate::parse(QStringLiteral("name contains[cd] %@"), {word}));
            list.rearrangeObjects();
            found = list.arrangedObjects();
        });
        return found;
    };
    child->performAndWait([&] {
        list.setEntityName(ItemEntity);
        list.setContext(child.get());
        ASSERT_TRUE(list.fetch());
    });
    const std::vector<ManagedObject*> just{item};
    EXPECT_EQ(arranged(QStringLiteral("CREME")), just);
    // An edit through the object: the next pass must fold the new name.
    child->performAndWait([&] { item->setValue(QStringLiteral("name"), QString::fromUtf8("Tarte Tatin")); });
    EXPECT_TRUE(arranged(QStringLiteral("creme")).empty());
    EXPECT_EQ(arranged(QStringLiteral("tatin")), just);

    // The same record changed by a sibling and read again after a refresh.
    child->performAndWait([&] { ASSERT_TRUE(child->save()); });
    // The sibling changes the same record, found by its ID, and saves.
    other->performAndWait([&] {
        ManagedObject* copy = other->existingObject(item->objectID());
        ASSERT_TRUE(copy);
        copy->setValue(QStringLiteral("name"), QString::fromUtf8("Gâteau Basque"));
        ASSERT_TRUE(other->save());
    });
    // Refreshing the child's object brings the sibling's name in; filtering must use it and not
    // the text folded before.
    child->performAndWait([&] { child->refresh(item); });
    EXPECT_TRUE(arranged(QStringLiteral("tatin")).empty());
    EXPECT_EQ(arranged(QStringLiteral("GATEAU")), just);
}

TEST(ObjectContext, RefreshTurnsUnchangedObjectIntoFaultThatRefillsFromParent)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    auto child = stack.child();
    ManagedObject* item = nullptr;
    child->performAndWait([&] {
        // Saved from the child with rank 1.
        item = insertItem(child.get(), QStringLiteral("a"), 1);
        ASSERT_TRUE(child->save());
    });
    stack.root->performAndWait([&] {
        auto rows = stack.root->fetch(request());
        ASSERT_EQ(rows.size(), 1u);
        // The root changes rank to 9 without saving.
        rows[0]->setValue(QStringLiteral("rank"), 9.0);
    });
    child->performAndWait([&] {
        auto* typed = static_cast<datatest::Item*>(item);
        // awakeFromFetchCount is read before the refresh, to count the refill the refresh causes.
        const int awakenings = typed->awakeFromFetchCount;
        // Before the refresh the child still holds its own value.
        EXPECT_EQ(item->value(QStringLiteral("rank")), QVariant(1.0));
        // Refreshed with false, the unchanged object becomes a fault; reading it refills from the
        // parent's pending 9 and wakes it from fetch exactly once more.
        child->refresh(item, false);
        EXPECT_TRUE(item->isFault());
        EXPECT_EQ(item->value(QStringLiteral("rank")), QVariant(9.0));
        EXPECT_EQ(typed->awakeFromFetchCount, awakenings + 1);
    });
}

TEST(ObjectContext, RefreshWithinStalenessServesSnapshotAndRereadsAfterIt)
{
    // ManualClock lets the test move time forward by set amounts.
    testsupport::ManualClock clock;
    Stack stack;
    ASSERT_TRUE(stack.open());
    ManagedObject* item = nullptr;
    stack.root->performAndWait([&] {
        item = insertItem(stack.root.get(), QStringLiteral("a"), 1);
        ASSERT_TRUE(stack.root->save());
    });
    // Another connection changes rank to 7 and bumps the version after the root saved rank 1.
    externalSql(stack.path(), "UPDATE \"Item\" SET rank = 7, version = version + 1");
    stack.root->performAndWait([&] {
        // After advancing by 30 the refresh still serves the snapshot with rank 1.
        clock.advance(30);
        stack.root->refresh(item);
        EXPECT_EQ(item->value(QStringLiteral("rank")), QVariant(1.0));
        // After 31 more, 61 in all, the refresh reads the row again and sees 7.
        clock.advance(31);
        stack.root->refresh(item);
        EXPECT_EQ(item->value(QStringLiteral("rank")), QVariant(7.0));
    });
}

TEST(ObjectContext, RootWritesOnlyItsChangedPropertiesOverAnotherProcessesWrite)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    stack.root->performAndWait([&] {
        auto* item = insertItem(stack.root.get(), QStringLiteral("a"), 1);
        ASSERT_TRUE(stack.root->save());
        // Another connection renames the row and sets rank 3, bumping its version, after the root
        // saved it.
        externalSql(stack.path(),
                    "UPDATE \"Item\" SET name = 'renamed elsewhere', rank = 3, version = version + 1");
        // The root changes only rank; its save succeeds despite the newer version in the file.
        item->setValue(QStringLiteral("rank"), 4.0);
        ASSERT_TRUE(stack.root->save());
    });
    // Read back through a fresh coordinator: the other process's name stays, and the root's rank 4
    // replaces the outside 3.
    auto reader = std::make_shared<PersistentStoreCoordinator>(datatest::itemModel());
    ASSERT_TRUE(reader->open(stack.path()));
    auto rows = reader->fetchRows(ItemEntity, nullptr, nullptr);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).values.value(QStringLiteral("name")).toString(),
              QStringLiteral("renamed elsewhere"));
    EXPECT_EQ(rows->at(0).values.value(QStringLiteral("rank")), QVariant(4.0));
}

TEST(ObjectContext, VanishedRowDoesNotCrashAndAnEditWritesItAgain)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    auto child = stack.child();
    ManagedObject* item = nullptr;
    ObjectID id;
    child->performAndWait([&] {
        // The item is saved in the child and then written to the file by the root.
        item = insertItem(child.get(), QStringLiteral("a"), 1);
        id = item->objectID();
        ASSERT_TRUE(child->save());
    });
    stack.root->performAndWait([&] { ASSERT_TRUE(stack.root->save()); });
    // Pruned through a scratch context while the child still holds the note.
    auto scratch = stack.child();
    scratch->performAndWait([&] {
        // The scratch context deletes the row and the root writes that to the file, while the
        // child's object still holds its values.
        scratch->remove(scratch->existingObject(id));
        ASSERT_TRUE(scratch->save());
    });
    stack.root->performAndWait([&] { ASSERT_TRUE(stack.root->save()); });
    QStringList lines;
    // Log lines are collected so their count after the refresh can be checked; the sink is cleared
    // afterwards.
    setLogSink([&](const QString& line) { lines << line; });
    child->performAndWait([&] {
        // Refreshing reads the missing row: the name is no longer valid, the object counts as
        // deleted, and the child records no change of its own.
        child->refresh(item);
        EXPECT_FALSE(item->value(QStringLiteral("name")).isValid());
        EXPECT_TRUE(item->isDeleted()); // gone, and no change of this context's
        EXPECT_FALSE(child->hasChanges());
        item->setValue(QStringLiteral("name"), QStringLiteral("edited"));
        EXPECT_FALSE(item->isDeleted()); // the edit brings it back
        // The edited object saves as a row again.
        ASSERT_TRUE(child->save());
    });
    setLogSink({});
    // Exactly one log line is expected across the refresh, the edit and the save.
    EXPECT_EQ(lines.size(), 1);
    stack.root->performAndWait([&] { ASSERT_TRUE(stack.root->save()); });
    // The file holds one row, with the edited name.
    auto reader = std::make_shared<PersistentStoreCoordinator>(datatest::itemModel());
    ASSERT_TRUE(reader->open(stack.path()));
    auto rows = reader->fetchRows(ItemEntity, nullptr, nullptr);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).values.value(QStringLiteral("name")).toString(), QStringLiteral("edited"));
}

// A key a fetch deferred is read on first use, through the parents, from
// the file as it is then; a change or a refresh of such an object loses
// nothing of what was never read.
TEST(ObjectContext, DeferredKeyIsReadWhenFirstNeededAndSavesKeepIt)
{
    const QString Name = QStringLiteral("name");
    Stack stack;
    ASSERT_TRUE(stack.open());
    saveTwoUnloadedItems(stack);
    // A request sorted by the given key that defers name and fills scratch with at most five
    // characters of name's first line.
    auto deferred = [&](const QString& sortKey) {
        FetchRequest r = request();
        r.sortDescriptors = {{sortKey, true}};
        r.deferredKeys = {Name};
        r.firstLines = {{QStringLiteral("scratch"), Name, 5}};
        return r;
    };
    auto child = stack.child();
    child->performAndWait([&] {
        // Sorted by rank, items[0] is the rank 1 record and items[1] the rank 2 one.
        auto items = child->fetch(deferred(QStringLiteral("rank")));
        ASSERT_EQ(items.size(), 2u);
        // name is left unread, yet scratch already holds "first" and rank is loaded.
        EXPECT_EQ(items[0]->unloadedKeys(), QStringList{Name});
        EXPECT_EQ(items[0]->value(QStringLiteral("scratch")), QVariant(QStringLiteral("first")));
        EXPECT_EQ(items[0]->value(QStringLiteral("rank")), QVariant(1.0));
        EXPECT_FALSE(items[0]->isLoaded(Name));

        // Another process renames it after the fetch: the name read now is
        // the file's, though the row's snapshot is fresh.
        externalSql(stack.path(),
                    "UPDATE \"Item\" SET name = 'renamed', version = version + 1 WHERE rank = 1");
        // Reading the deferred name now fetches "renamed" from the file and marks it loaded.
        EXPECT_EQ(items[0]->value(Name), QVariant(QStringLiteral("renamed")));
        EXPECT_TRUE(items[0]->isLoaded(Name));

        // A change loads the rest first; the save writes the change only.
        EXPECT_FALSE(items[1]->isLoaded(Name));
        // The second row is renamed outside before the change below loads it.
        externalSql(stack.path(),
                    "UPDATE \"Item\" SET name = 'second, edited', version = version + 1 WHERE rank = 2");
        // count 3 is set after the outside rename, so the name held afterwards is "second,
        // edited", not "second".
        items[1]->setValue(QStringLiteral("count"), 3);
        EXPECT_TRUE(items[1]->isLoaded(Name));
        ASSERT_TRUE(child->save());

        // A refresh makes a fault as before; it refills whole.
        auto again = stack.child();
        again->performAndWait([&] {
            auto fresh = again->fetch(deferred(QStringLiteral("rank")));
            ASSERT_EQ(fresh.size(), 2u);
            // Refreshed, the object is a fault whose values include name, with no keys left
            // unread.
            again->refresh(fresh[0]);
            EXPECT_TRUE(fresh[0]->isFault());
            EXPECT_EQ(fresh[0]->values().value(Name), QVariant(QStringLiteral("renamed")));
            EXPECT_TRUE(fresh[0]->unloadedKeys().isEmpty());
            // Sorting on a deferred key reads it.
            auto byName = again->fetch(deferred(Name));
            EXPECT_EQ(names(byName),
                      (QStringList{QStringLiteral("renamed"), QStringLiteral("second, edited")}));
        });
    });
    // The root writes the child's save; the file then keeps the outside name and the count 3
    // together.
    stack.root->performAndWait([&] { ASSERT_TRUE(stack.root->save()); });
    auto reader = std::make_shared<PersistentStoreCoordinator>(datatest::itemModel());
    ASSERT_TRUE(reader->open(stack.path()));
    auto rows = reader->fetchRows(ItemEntity, Predicate::parse(QStringLiteral("rank == 2")).get(), nullptr);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).values.value(Name), QVariant(QStringLiteral("second, edited")));
    EXPECT_EQ(rows->at(0).values.value(QStringLiteral("count")), QVariant(qint64(3)));
}

// A list's record read without its text gets the first line from the file
// alone; a context above holding the record changed has the newer text, and

// An object keeps only the values it holds, packed: a value set or cleared
// anywhere among them leaves every other one where it was, in memory and in
// the file.
TEST(ObjectContext, ValuesSetAndClearedInAnyOrderKeepTheOthers)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    auto child = stack.child();
    child->performAndWait([&] {
        // Values are set in one order, one cleared and one set again, to check that the rest stay
        // in place.
        ManagedObject* item = child->insert(ItemEntity);
        item->setValue(QStringLiteral("count"), 4);
        item->setValue(QStringLiteral("name"), QStringLiteral("n"));
        item->setPrimitiveValue(QStringLiteral("scratch"), QStringLiteral("s"));
        item->setValue(QStringLiteral("rank"), 2.5);
        // Setting an invalid QVariant clears name; it drops out of values() entirely.
        item->setValue(QStringLiteral("name"), QVariant());
        item->setValue(QStringLiteral("count"), 5);
        // done appears though never set, the model default false; count comes back as qint64, not
        // int.
        const QVariantMap expected{{QStringLiteral("rank"), 2.5},
                                   {QStringLiteral("done"), false},
                                   {QStringLiteral("count"), qint64(5)},
                                   {QStringLiteral("scratch"), QStringLiteral("s")}};
        EXPECT_EQ(item->values(), expected);
        // scratch is cleared through the primitive setter and name set again; rank must be
        // untouched.
        item->setPrimitiveValue(QStringLiteral("scratch"), QVariant());
        item->setValue(QStringLiteral("name"), QStringLiteral("back"));
        EXPECT_EQ(item->value(QStringLiteral("rank")), QVariant(2.5));
        EXPECT_FALSE(item->value(QStringLiteral("scratch")).isValid());
        ASSERT_TRUE(child->save());
    });
    stack.root->performAndWait([&] { ASSERT_TRUE(stack.root->save()); });
    auto reader = std::make_shared<PersistentStoreCoordinator>(datatest::itemModel());
    ASSERT_TRUE(reader->open(stack.path()));
    auto rows = reader->fetchRows(ItemEntity, nullptr, nullptr);
    ASSERT_EQ(rows->size(), 1u);
    // The file's row: name back, rank, the default done and count, with no scratch.
    EXPECT_EQ(rows->at(0).values, (QVariantMap{{QStringLiteral("name"), QStringLiteral("back")},
                                               {QStringLiteral("rank"), 2.5},
                                               {QStringLiteral("done"), false},
                                               {QStringLiteral("count"), qint64(5)}}));
}

// the first line is then left to be worked out from that text.
TEST(ObjectContext, FirstLineOfAnUnreadTextComesFromTheFileUnlessAParentChangedIt)
{
    const QString Name = QStringLiteral("name");
    // scratch takes at most five characters of name's first line.
    const FirstLineKey scratch{QStringLiteral("scratch"), Name, 5};
    Stack stack;
    ASSERT_TRUE(stack.open());
    saveTwoUnloadedItems(stack);
    FetchRequest deferred = request();
    deferred.sortDescriptors = {{QStringLiteral("rank"), true}};
    deferred.deferredKeys = {Name};
    auto child = stack.child();
    child->performAndWait([&] {
        auto items = child->fetch(deferred);
        ASSERT_EQ(items.size(), 2u);
        // Rows about to be shown get theirs in one read, each its own.
        EXPECT_EQ(child->loadFirstLines({items[1], items[0], items[1]}, scratch), 2);
        EXPECT_EQ(items[0]->value(QStringLiteral("scratch")), QVariant(QStringLiteral("first")));
        // Five characters of "second" give "secon".
        EXPECT_EQ(items[1]->value(QStringLiteral("scratch")), QVariant(QStringLiteral("secon")));
        // Filling scratch does not load name.
        EXPECT_FALSE(items[0]->isLoaded(Name));
        // Once the text is read there is nothing to fill.
        EXPECT_EQ(items[0]->value(Name), QVariant(QStringLiteral("  \nfirst line\nmore")));
        // With name read, loadFirstLine returns false: nothing is left to fill.
        EXPECT_FALSE(child->loadFirstLine(items[0], scratch));
    });
    auto other = stack.child();
    // A second child fetches the same rows with name deferred.
    other->performAndWait([&] {
        auto items = other->fetch(deferred);
        ASSERT_EQ(items.size(), 2u);
        ASSERT_FALSE(items[1]->isLoaded(Name));
        // The root renames the second record without saving, so a parent now holds newer text than
        // the file.
        stack.root->performAndWait([&] {
            auto second = stack.root->fetch(request(QStringLiteral("rank == 2")));
            ASSERT_EQ(second.size(), 1u);
            second[0]->setValue(Name, QStringLiteral("second, changed above"));
        });
        // loadFirstLine returns false for that record, and the batch fills only items[0],
        // returning 1.
        EXPECT_FALSE(other->loadFirstLine(items[1], scratch));
        EXPECT_EQ(other->loadFirstLines({items[0], items[1]}, scratch), 1);
        EXPECT_EQ(items[0]->value(QStringLiteral("scratch")), QVariant(QStringLiteral("first")));
        EXPECT_FALSE(items[1]->isLoaded(Name));
        // Read at last, name gives the root's pending text.
        EXPECT_EQ(items[1]->value(Name), QVariant(QStringLiteral("second, changed above")));
    });
}

// Records read by key for their numbers and flags alone come from the copy
// the search index keeps of those columns: it must say what the table says,
// also after another program wrote the table.
TEST(ObjectContext, FetchByKeysOfNumbersAloneAgreesWithTheTableAfterAnyWriter)
{
    const QString Name = QStringLiteral("name");
    // A copy of the test model with the first attribute of its first entity marked for the search
    // index.
    auto model = std::make_shared<ManagedObjectModel>(*datatest::itemModel());
    model->entities[0].attributes[0].searchIndexed = true;
    QTemporaryDir dir;
    // A store of its own in a temporary folder, with a root context attached straight to the
    // coordinator.
    const QString path = dir.filePath(QStringLiteral("items.sqlite"));
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    ASSERT_TRUE(coordinator->open(path));
    auto root = std::make_unique<ManagedObjectContext>(ConcurrencyType::PrivateQueue);
    root->setPersistentStoreCoordinator(coordinator);
    std::vector<qint64> keys;
    root->performAndWait([&] {
        // Four items: rank i, count i * 10, names "item 0" to "item 3".
        for (int i = 0; i < 4; ++i) {
            auto* item = insertItem(root.get(), QStringLiteral("item %1").arg(i), i);
            item->setValue(QStringLiteral("count"), i * 10);
        }
        ASSERT_TRUE(root->save());
        for (ManagedObject* object : root->registeredObjects())
            keys.push_back(object->objectID().key);
    });
    // Keys sorted ascending before the outside writes.
    std::sort(keys.begin(), keys.end());
    // Outside the store: item 1 gets rank 7.5 and done, item 2 is deleted, and a row "far" is
    // inserted whose key is the one appended to keys just after.
    externalSql(path,
                "UPDATE \"Item\" SET rank = 7.5, done = 1, version = version + 1 WHERE name = 'item 1'");
    externalSql(path, "DELETE FROM \"Item\" WHERE name = 'item 2'");
    externalSql(path, "INSERT INTO \"Item\" (pk, version, name, rank, done, count) "
                      "VALUES (4611686018427387904, 1, 'far', 3, 0, 5)");
    keys.push_back(qint64(1) << 62);

    auto context = std::make_unique<ManagedObjectContext>(ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    context->performAndWait([&] {
        FetchRequest byKey = request();
        byKey.sortDescriptors = {{QStringLiteral("rank"), true}};
        byKey.keys = keys;
        byKey.deferredKeys = {Name};
        // Five keys, one of them a deleted row's, so four records come back, sorted by rank
        // ascending.
        const auto items = context->fetch(byKey);
        ASSERT_EQ(items.size(), 4u);
        QStringList seen;
        for (ManagedObject* item : items) {
            EXPECT_FALSE(item->isLoaded(Name));
            seen << QStringLiteral("%1 %2 %3")
                        .arg(item->value(QStringLiteral("rank")).toDouble())
                        .arg(item->value(QStringLiteral("done")).toBool())
                        .arg(item->value(QStringLiteral("count")).toLongLong());
        }
        // Each entry is rank, done and count: item 1 shows the outside write, far its inserted
        // values, and item 3 and far share rank 3.
        EXPECT_EQ(seen, (QStringList{"0 0 0", "3 0 30", "3 0 5", "7.5 1 10"}));
        EXPECT_EQ(names(items), (QStringList{"item 0", "item 3", "far", "item 1"}));

        // By a predicate on the copied numbers, and on a text that is not
        // copied.
        FetchRequest byRank = request(QStringLiteral("rank > 2 AND done == NO"));
        byRank.deferredKeys = {Name};
        EXPECT_EQ(names(context->fetch(byRank)), (QStringList{"far", "item 3"}));
        // A condition on name, which is not among the copied columns: only item 0 begins with
        // "item" and has rank below 1.
        FetchRequest byName = request(QStringLiteral("name BEGINSWITH 'item' AND rank < 1"));
        byName.deferredKeys = {Name};
        EXPECT_EQ(names(context->fetch(byName)), QStringList{"item 0"});

        // Read again, the same objects keep what they hold and lose nothing.
        externalSql(path, "UPDATE \"Item\" SET count = 99, version = version + 1 WHERE name = 'far'");
        byKey.deferredKeys.clear();
        // The same objects return; far keeps the count 5 it holds and now loads its name.
        EXPECT_EQ(context->fetch(byKey), items);
        EXPECT_EQ(items[2]->value(QStringLiteral("count")), QVariant(qint64(5)));
        EXPECT_EQ(items[2]->value(Name), QVariant(QStringLiteral("far")));
    });
}

// Rows read ahead on a thread of their own give what a fetch gives then,
// this context's unsaved changes included; once a save anywhere or another
// process's write came after them, what a fetch gives now.
TEST(ObjectContext, RowsReadAheadServeOnlyWhileNothingWasWrittenSince)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    stack.root->performAndWait([&] {
        // Six items, ranks 0 to 5, saved to the file.
        for (int i = 0; i < 6; ++i)
            insertItem(stack.root.get(), QStringLiteral("item %1").arg(i), i);
        ASSERT_TRUE(stack.root->save());
    });
    auto child = stack.child();
    // Matches item 3, item 4 and item 5.
    const FetchRequest ranked = request(QStringLiteral("rank >= 3"));
    // Starts a read-ahead on the child's queue and waits outside the queue so the background read
    // can finish.
    const auto readAhead = [&] {
        std::shared_ptr<ManagedObjectContext::FetchAhead> ahead;
        child->performAndWait([&] { ahead = child->fetchAhead(ranked); });
        // (Six rows are read long before this.)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ahead;
    };
    auto ahead = readAhead();
    ASSERT_TRUE(ahead);
    child->performAndWait([&] {
        // An unsaved change moves item 3 out of the match; the rows read ahead must still reflect
        // it.
        child->fetch(request(QStringLiteral("name == 'item 3'")))[0]->setValue(QStringLiteral("rank"), 0.0);
        EXPECT_EQ(names(child->fetch(*ahead)), (QStringList{"item 4", "item 5"}));
        // Taken once; then as a fetch.
        EXPECT_EQ(names(child->fetch(*ahead)), (QStringList{"item 4", "item 5"}));
    });

    // A second read-ahead, then the root saves item 4 at rank 1: the rows read earlier must not be
    // used, and only item 5 matches.
    ahead = readAhead();
    stack.root->performAndWait([&] {
        stack.root->fetch(request(QStringLiteral("name == 'item 4'")))[0]->setValue(QStringLiteral("rank"),
                                                                                    1.0);
        ASSERT_TRUE(stack.root->save());
    });
    child->performAndWait([&] { EXPECT_EQ(names(child->fetch(*ahead)), QStringList{"item 5"}); });

    // A third, then another connection moves item 0 to rank 9: the fetch sees it, giving item 0
    // and item 5 in name order.
    ahead = readAhead();
    externalSql(stack.path(), "UPDATE \"Item\" SET rank = 9, version = version + 1 WHERE name = 'item 0'");
    child->performAndWait([&] { EXPECT_EQ(names(child->fetch(*ahead)), (QStringList{"item 0", "item 5"})); });
}

// The search index reads a file on several threads at once: SQLite must not
// count its memory, which it does under one lock that all of them take at
// every allocation. Checked in a process of its own, where nothing started
// SQLite before the store.
TEST(StoreFile, OpeningTheFirstStoreLeavesSqliteKeepingNoCountOfItsMemory)
{
    // The threadsafe style runs the test binary again for the child process, so the child starts
    // with SQLite untouched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // (The store and its folder go before the process exits.)
    EXPECT_EXIT(std::exit([] {
                    Stack stack;
                    if (!stack.open())
                        return 2;
                    bool saved = false;
                    stack.root->performAndWait([&] {
                        insertItem(stack.root.get(), QStringLiteral("one"));
                        saved = stack.root->save();
                    });
                    sqlite3_int64 used = 0;
                    sqlite3_int64 highest = 0;
                    // Both the current and the highest count stay 0 when SQLite keeps no count;
                    // the last argument 0 leaves the highest unreset.
                    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0);
                    return !saved ? 2 : used != 0 || highest != 0 ? 1 : 0;
                }()),
                ::testing::ExitedWithCode(0), "");
}

// A save or a read of megabytes leaves a connection holding a few hundred
// KiB of the file's pages, not SQLite's own 2 MB a connection.
TEST(StoreFile, ConnectionsKeepFewPagesAfterReadingMegabytes)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    // 3000 names of about 2000 characters each, several megabytes written in one save.
    const QString text = QString(QLatin1Char('x')).repeated(2000);
    stack.root->performAndWait([&] {
        for (int i = 0; i < 3000; ++i)
            insertItem(stack.root.get(), text + QString::number(i));
        ASSERT_TRUE(stack.root->save());
    });
    int used = 0;
    int highest = 0;
    // Pages cached on the coordinator's connection after the save must stay below 512 KiB.
    ASSERT_EQ(sqlite3_db_status(stack.coordinator->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0),
              SQLITE_OK);
    EXPECT_LT(used, 512 * 1024);
}

// the copy says what the table says at every step, whoever writes.
TEST(StoreFile, CopyOfNumbersAndFlagsIsMadeInBatchesAndExactAtEveryStep)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("items.sqlite"));
    // The table is created by a plain connection before any store code runs: 2500 rows with rank i
    // % 7, done i % 2 and count i.
    externalSql(path, "CREATE TABLE \"Item\" (pk INTEGER PRIMARY KEY, version INTEGER NOT NULL DEFAULT 1, "
                      "name TEXT, rank REAL, done INTEGER, count INTEGER);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
                      "INSERT INTO \"Item\" (pk, name, rank, done, count) "
                      "SELECT i, 'item ' || i, i % 7, i % 2, i FROM n;");
    // The table, its text column, and the three columns the index copies.
    const SearchIndex::Names names{QStringLiteral("Item"),
                                   QStringLiteral("name"),
                                   {QStringLiteral("rank"), QStringLiteral("done"), QStringLiteral("count")}};
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // The tokenizer is registered on this connection before migrate builds the index inside its
    // own transaction.
    ASSERT_TRUE(SearchIndex::registerTokenizer(db));
    auto sql = [&](const char* text) {
        return sqlite3_exec(db, text, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    ASSERT_TRUE(sql("BEGIN"));
    QString why;
    ASSERT_TRUE(SearchIndex::migrate(db, names, &why)) << why.toStdString();
    ASSERT_TRUE(sql("COMMIT"));
    // Right after migrate, nothing is copied yet.
    EXPECT_FALSE(SearchIndex::columnsCopied(db, names));

    // The condition the reader runs, with the bound given as 3.0; truth() runs the same condition
    // on the table itself.
    const QString condition = QStringLiteral("done = 1 AND rank > ?");
    auto truth = [&] {
        std::vector<qint64> keys;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT pk FROM \"Item\" WHERE done = 1 AND rank > 3 ORDER BY pk", -1,
                           &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            keys.push_back(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
        return keys;
    };
    // A separate reader on the same file; each keysWhere call must match truth however much has
    // been copied.
    SearchIndex::Reader reader(path, names);
    ASSERT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.keysWhere(condition, {3.0}), truth());
    // Rows copied and rows not copied yet change, go and come.
    ASSERT_TRUE(sql("UPDATE \"Item\" SET done = 1 - done WHERE pk IN (11, 1501, 2401);"
                    "DELETE FROM \"Item\" WHERE pk IN (20, 2000);"
                    "INSERT INTO \"Item\" (pk, name, rank, done, count) VALUES (5000, 'late', 6, 1, 0);"));
    EXPECT_EQ(reader.keysWhere(condition, {3.0}), truth());
    int batches = 0;
    // Copies in batches of 256 until finished; each call reports rows left, the reader must agree
    // with the table after every batch, and fewer than ten batches are allowed.
    while (!SearchIndex::columnsCopied(db, names)) {
        const std::optional<qint64> left = SearchIndex::indexPending(db, names, 256, qint64(1) << 30);
        ASSERT_TRUE(left) << sqlite3_errmsg(db);
        EXPECT_GT(*left, 0);
        EXPECT_EQ(reader.keysWhere(condition, {3.0}), truth()) << "after batch " << batches;
        ASSERT_LT(++batches, 10);
    }
    // The loop is expected to finish after two calls.
    EXPECT_EQ(batches, 2);
    EXPECT_EQ(reader.keysWhere(condition, {3.0}), truth());
    // Rows in the table but not in the copy, then rows in the copy but not in the table; both
    // counts must be 0.
    const QByteArray differ =
        QStringLiteral(
            "SELECT count(*) FROM (SELECT pk, rank, done, count FROM \"Item\" EXCEPT SELECT pk, rank, "
            "done, count FROM %1) UNION ALL SELECT count(*) FROM (SELECT pk, rank, done, count FROM "
            "%1 EXCEPT SELECT pk, rank, done, count FROM \"Item\")")
            .arg(SearchIndex::copiedColumnsTable(names))
            .toUtf8();
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, differ.constData(), -1, &statement, nullptr), SQLITE_OK);
    for (int side = 0; side < 2; ++side) {
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(statement, 0), 0) << side;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST(StoreFile, OlderFileGainsMissingColumnsAndKeepsRows)
{
    Stack stack;
    // An older file: a table with only pk, version and name, one row with key 4, and user_version
    // 1.
    externalSql(
        stack.path(),
        "CREATE TABLE \"Item\" (pk INTEGER PRIMARY KEY, version INTEGER NOT NULL DEFAULT 1, name TEXT);"
        "INSERT INTO \"Item\" (pk, name) VALUES (4, 'old'); PRAGMA user_version = 1;");
    // Opening adds the missing columns; done takes its default, so done == NO finds the old row.
    ASSERT_TRUE(stack.open());
    stack.root->performAndWait([&] {
        auto rows = stack.root->fetch(request(QStringLiteral("done == NO")));
        ASSERT_EQ(rows.size(), 1u); // the new column takes its default
        EXPECT_EQ(rows[0]->value(QStringLiteral("name")).toString(), QStringLiteral("old"));
        auto* fresh = insertItem(stack.root.get(), QStringLiteral("new"));
        EXPECT_GT(fresh->objectID().key, 4); // never reuses a key in the file
        EXPECT_TRUE(stack.root->save());
    });
    // Root and coordinator go before the file is opened with a newer model.
    stack.root.reset();
    stack.coordinator.reset();
    // A newer model runs its steps once, in order, and records its version.
    auto next = std::const_pointer_cast<ManagedObjectModel>(datatest::itemModel(3));
    next->migrationSteps[2] = QStringList{QStringLiteral("UPDATE \"Item\" SET count = 2")};
    next->migrationSteps[3] = QStringList{QStringLiteral("UPDATE \"Item\" SET count = count * 10")};
    // Opened twice; each open must read count 20 in the first row.
    for (int open = 0; open < 2; ++open) {
        PersistentStoreCoordinator upgraded(next);
        ASSERT_TRUE(upgraded.open(stack.path()));
        auto rows = upgraded.fetchRows(ItemEntity, nullptr, nullptr);
        ASSERT_EQ(rows->size(), 2u);
        EXPECT_EQ(rows->at(0).values.value(QStringLiteral("count")), QVariant(qint64(20)));
    }
    // user_version, read through a plain connection, must be 3.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(stack.path().toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 3);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST(ObjectContextQueue, PerformAndWaitNestsAndPerformRunsOnTheQueue)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    int depth = 0;
    // A nested performAndWait on the same context runs without waiting on itself, so depth reaches
    // 2.
    stack.root->performAndWait([&] {
        ++depth;
        EXPECT_TRUE(stack.root->isOnQueue());
        stack.root->performAndWait([&] { ++depth; });
    });
    EXPECT_EQ(depth, 2);
    // Back on the test thread, outside the queue.
    EXPECT_FALSE(stack.root->isOnQueue());
    // Atomics because perform's block writes them on the queue while the test thread polls.
    std::atomic<bool> ran{false};
    std::atomic<bool> onQueue{false};
    stack.root->perform([&] {
        onQueue = stack.root->isOnQueue();
        ran = true;
    });
    // Polls for about a second, 500 times 2 ms.
    for (int i = 0; i < 500 && !ran; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onQueue);
}

TEST(ObjectContextQueue, ChildrenOnSeveralThreadsSaveIntoOneRoot)
{
    Stack stack;
    ASSERT_TRUE(stack.open());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads, each with its own child, insert 25 items one at a time, saving the child
        // and then the root each time, so root saves from different threads interleave.
        threads.emplace_back([&, t] {
            auto child = stack.child();
            for (int i = 0; i < 25; ++i) {
                child->performAndWait([&] {
                    insertItem(child.get(), QStringLiteral("%1-%2").arg(t).arg(i));
                    child->save();
                });
                stack.root->performAndWait([&] { stack.root->save(); });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // A fresh reader must count all 100 rows.
    auto reader = std::make_shared<PersistentStoreCoordinator>(datatest::itemModel());
    ASSERT_TRUE(reader->open(stack.path()));
    EXPECT_EQ(*reader->countRows(ItemEntity, nullptr, nullptr), 100);
}

} // namespace
