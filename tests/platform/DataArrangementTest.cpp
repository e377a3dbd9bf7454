/*
 * Checks how lists are arranged and how each change of an arrangement is reported.
 * arrangementChanges turns an old and a new row list into insert, remove and move steps, or into a
 * reset when more steps than the given limit would be needed. apply replays those steps on a plain
 * vector, so each test can compare the result with the new list. The ArrayController tests save
 * records through a datatest::Stack root, then work in a child context's performAndWait: they set
 * entity, context, sort and filters, fetch, and keep a shown copy in step through the arrangement
 * observer. The sortObjects test checks that sorting from an earlier arrangement gives the stable
 * sort's order.
 */
#include "DataTestSupport.h"

#include "platform/data/ArrayController.h"
#include "platform/predicate/Predicate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace platform;

namespace {

// --- arrangement changes ------------------------------------------------------

// Stand-ins for records: only their addresses are compared.
char g_records[128];
// Maps a letter to its own address inside g_records, indexed by the character's value, so the same
// letter always gives the same pointer and different letters differ; only characters below 128
// stay inside the array. apply only compares and stores these pointers.
ManagedObject* record(char name)
{
    return reinterpret_cast<ManagedObject*>(&g_records[size_t(name)]);
}
// One pointer per character, in the string's order, so "abc" gives record('a'), record('b'),
// record('c'); an empty string gives an empty list and a repeated letter a repeated pointer.
std::vector<ManagedObject*> records(const char* names)
{
    std::vector<ManagedObject*> list;
    for (const char* c = names; *c; ++c)
        list.push_back(record(*c));
    return list;
}

// Applies the steps as a list model would, checking each one against the rows
// it names; false when a step does not fit.
bool apply(std::vector<ManagedObject*>& rows, const std::vector<ArrangementChange>& changes)
{
    using Kind = ArrangementChange::Kind;
    // Steps are replayed in order, each against the rows as the previous step left them, so every
    // index is a position at that moment and not in the old list.
    for (const auto& change : changes) {
        switch (change.kind) {
        case Kind::Insert:
            // An insert may target the position equal to the size, which appends.
            if (change.to < 0 || change.to > qsizetype(rows.size()))
                return false;
            rows.insert(rows.begin() + change.to, change.object);
            break;
        case Kind::Remove:
            // A remove must name the object actually at that position, so a step whose index is
            // off fails here instead of dropping another row.
            if (change.from < 0 || change.from >= qsizetype(rows.size()) ||
                rows[size_t(change.from)] != change.object)
                return false;
            rows.erase(rows.begin() + change.from);
            break;
        case Kind::Move:
            // A move is checked like a remove before its row is taken out.
            if (change.from < 0 || change.from >= qsizetype(rows.size()) ||
                rows[size_t(change.from)] != change.object)
                return false;
            rows.erase(rows.begin() + change.from);
            // The target is checked after the erase, so it counts positions in the shortened list:
            // moving b in "abc" from 1 to 2 erases to "ac" and inserts at 2, giving "acb".
            if (change.to < 0 || change.to > qsizetype(rows.size()))
                return false;
            rows.insert(rows.begin() + change.to, change.object);
            break;
        }
    }
    // Every step fitted; the caller still compares the rows with the expected list.
    return true;
}

// One table row: the old and new lists written as letters, one letter per record, and the number
// of steps expected between them.
struct ArrangementCase
{
    const char* name;
    const char* before;
    const char* after;
    int steps; // -1: a reset
};

// Googletest prints a parameter through this overload; printing only the name keeps failure
// messages short and tied to the case.
void PrintTo(const ArrangementCase& c, std::ostream* os)
{
    *os << c.name;
}

// Empty fixture: it only gives the table below a parameterised suite to run in.
class ArrangementSteps : public ::testing::TestWithParam<ArrangementCase>
{
};

TEST_P(ArrangementSteps, AppliedToTheOldListGiveTheNewList)
{
    const auto& c = GetParam();
    const auto before = records(c.before);
    const auto after = records(c.after);
    // A limit of 8 steps: the cases needing more must come back as a reset.
    const ArrangementUpdate update = arrangementChanges(before, after, 8);
    // A reset must carry no steps alongside it.
    if (c.steps < 0) {
        EXPECT_TRUE(update.reset);
        EXPECT_TRUE(update.changes.empty());
        return;
    }
    EXPECT_FALSE(update.reset);
    // The exact count is checked, not only a bound, so each case also pins down how few steps the
    // new list takes.
    EXPECT_EQ(int(update.changes.size()), c.steps);
    // Replayed on a copy of the old list, which must end equal to the new one.
    auto rows = before;
    ASSERT_TRUE(apply(rows, update.changes));
    EXPECT_EQ(rows, after);
}

// Counts traced by hand: RemoveSeveral drops a, c and e (3); TwoSwap exchanges b and d with two
// moves; Resorted reverses five records in four moves; RemoveInsertAndMove from "abcdef" to
// "xfbdey" removes a and c, inserts x and y and moves f (5); AllReplaced removes four and inserts
// four, 8, still within the limit; reversing eleven records needs ten moves and replacing six
// needs twelve steps, both over 8, so those reset.
INSTANTIATE_TEST_SUITE_P(
    Table, ArrangementSteps,
    ::testing::Values(
        ArrangementCase{"Unchanged", "abcd", "abcd", 0}, ArrangementCase{"FirstArrangement", "", "abc", 3},
        ArrangementCase{"InsertAtTop", "abcd", "xabcd", 1},
        ArrangementCase{"InsertInTheMiddleAndAtTheEnd", "abcd", "abxcdy", 2},
        ArrangementCase{"RemoveTop", "abcd", "bcd", 1}, ArrangementCase{"RemoveSeveral", "abcdef", "bdf", 3},
        ArrangementCase{"EditedNoteMovesToTop", "abcde", "eabcd", 1},
        ArrangementCase{"NoteMovesToBottom", "abcde", "bcdea", 1},
        ArrangementCase{"TwoSwap", "abcde", "adcbe", 2}, ArrangementCase{"Resorted", "abcde", "edcba", 4},
        ArrangementCase{"RemoveInsertAndMove", "abcdef", "xfbdey", 5},
        ArrangementCase{"EmptiedBySearch", "abc", "", 3}, ArrangementCase{"AllReplaced", "abcd", "wxyz", 8},
        ArrangementCase{"TooManyStepsIsAReset", "abcdef", "uvwxyz", -1},
        ArrangementCase{"TooManyMovesIsAReset", "abcdefghijk", "kjihgfedcba", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Random lists in bounded number: every update either resets or reproduces
// the new list, and never takes more steps than allowed.
TEST(ArrangementSteps, RandomRearrangementsAreReproduced)
{
    // A fixed seed makes the 2000 rounds the same on every run, so a failure printed below can be
    // repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        // Prefixes of a shuffled alphabet: each list holds up to eleven distinct letters, and the
        // two lists are drawn independently of each other.
        std::string pool = "abcdefghijklmnopqrstuvwxyz";
        std::shuffle(pool.begin(), pool.end(), random);
        const std::string before = pool.substr(0, random() % 12);
        std::shuffle(pool.begin(), pool.end(), random);
        std::string after = pool.substr(0, random() % 12);
        if (round % 3 == 0) { // mostly the same records, a few moved
            // Every third round the new list is the old one with up to two random swaps; a swap
            // may pick the same index twice and change nothing.
            after = before;
            for (int swaps = int(random() % 3); swaps > 0 && after.size() > 1; --swaps)
                std::swap(after[random() % after.size()], after[random() % after.size()]);
        }
        // Limit 10: replacing eleven records by eleven others would take 22 steps, so some rounds
        // reset and are skipped, since a reset has no steps to check.
        const ArrangementUpdate update =
            arrangementChanges(records(before.c_str()), records(after.c_str()), 10);
        if (update.reset)
            continue;
        // The streamed text prints both lists as letters, enough to rebuild the failing round.
        ASSERT_LE(update.changes.size(), 10u) << before << " -> " << after;
        auto rows = records(before.c_str());
        ASSERT_TRUE(apply(rows, update.changes)) << before << " -> " << after;
        ASSERT_EQ(rows, records(after.c_str())) << before << " -> " << after;
    }
}

// The controller arranges as soon as it has what it needs, and tells its
// observer what changed.
TEST(ArrayControllerArrangement, ArrangedAtFetchAndAtEachNewFilterOrSort)
{
    // The root saves three items to the file before the child context reads them.
    datatest::Stack stack;
    ASSERT_TRUE(stack.open());
    stack.root->performAndWait([&] {
        for (const char* name : {"pear", "apple", "fig"}) {
            auto* item = stack.root->insert(QStringLiteral("Item"));
            item->setValue(QStringLiteral("name"), QString::fromLatin1(name));
        }
        ASSERT_TRUE(stack.root->save());
    });
    auto child = stack.child();
    // All list work runs on the child's queue inside one performAndWait.
    child->performAndWait([&] {
        ArrayController list;
        std::vector<ManagedObject*> shown;
        int resets = 0;
        // The observer keeps shown in step with the list: a reset copies the whole arrangement,
        // while steps are replayed with apply and must fit the rows as shown.
        list.setArrangementObserver([&](const ArrangementUpdate& update) {
            if (update.reset) {
                ++resets;
                shown = list.arrangedObjects();
            } else {
                ASSERT_TRUE(apply(shown, update.changes));
            }
        });
        // The arranged records' names joined by spaces, e.g. "apple fig pear".
        auto names = [&] {
            QStringList found;
            for (auto* object : list.arrangedObjects())
                found << object->value(QStringLiteral("name")).toString();
            return found.join(QLatin1Char(' '));
        };
        // Entity, context and sort are set first; fetch then loads the content and arranges it by
        // name ascending.
        list.setEntityName(QStringLiteral("Item"));
        list.setContext(child.get());
        list.setSortDescriptors({{QStringLiteral("name"), true}});
        ASSERT_TRUE(list.fetch());
        EXPECT_EQ(names(), QStringLiteral("apple fig pear"));
        // Setting the filter arranges at once, with no call to rearrangeObjects: "p" is in apple
        // and pear, not in fig.
        list.setFilterPredicate(Predicate::parse(QStringLiteral("name contains %@"), {QStringLiteral("p")}));
        EXPECT_EQ(names(), QStringLiteral("apple pear"));
        // A descending sort reverses the two filtered records.
        list.setSortDescriptors({{QStringLiteral("name"), false}});
        EXPECT_EQ(names(), QStringLiteral("pear apple"));
        // A null predicate drops the filter, and fig comes back between pear and apple.
        list.setFilterPredicate(nullptr);
        EXPECT_EQ(names(), QStringLiteral("pear fig apple"));
        // shown was built only from the observer's updates, so it must match the arrangement
        // exactly.
        EXPECT_EQ(shown, list.arrangedObjects());
        EXPECT_EQ(resets, 0); // small changes come as steps
    });
}

// A record saved with new keys lands where a full arrangement puts it: equal
// keys keep the order of the content, a record leaving the filter goes, one
// joining it comes in, a new record (a new note saved) takes its place, and
// the observer's one step takes the shown rows there. When another record
// changed as well, everything is arranged again.
TEST(ArrayControllerArrangement, OneChangedRecordLandsWhereAFullArrangementPutsIt)
{
    datatest::Stack stack;
    ASSERT_TRUE(stack.open());
    stack.root->performAndWait([&] {
        // Forty items with ranks 0 to 4 in turn; every seventh (0, 7, ..., 35) is done, so six are
        // filtered out and 34 are arranged.
        for (int i = 0; i < 40; ++i) {
            auto* item = stack.root->insert(QStringLiteral("Item"));
            item->setValue(QStringLiteral("name"), QStringLiteral("item %1").arg(i));
            item->setValue(QStringLiteral("rank"), double(i % 5));
            item->setValue(QStringLiteral("done"), i % 7 == 0);
        }
        ASSERT_TRUE(stack.root->save());
    });
    auto child = stack.child();
    child->performAndWait([&] {
        // Both lists get the same entity, context, descending rank sort and done == NO filter, so
        // they start with the same arrangement.
        auto makeList = [&](ArrayController& list) {
            list.setEntityName(QStringLiteral("Item"));
            list.setContext(child.get());
            list.setSortDescriptors({{QStringLiteral("rank"), false}});
            list.setFilterPredicate(Predicate::parse(QStringLiteral("done == NO")));
            ASSERT_TRUE(list.fetch());
        };
        // moved is told of one record at a time through rearrangeObject; full arranges everything
        // each round; they must agree after every change.
        ArrayController moved;
        ArrayController full;
        makeList(moved);
        makeList(full);
        ASSERT_EQ(moved.arrangedObjects(), full.arrangedObjects());
        std::vector<ManagedObject*> shown = moved.arrangedObjects();
        // The same observer as in the test above, for moved only.
        moved.setArrangementObserver([&](const ArrangementUpdate& update) {
            if (update.reset)
                shown = moved.arrangedObjects();
            else
                ASSERT_TRUE(apply(shown, update.changes));
        });
        // The records to pick from; new ones are appended as they are inserted, so the pool may
        // hold records no list has arranged yet.
        std::vector<ManagedObject*> items = moved.content();
        // A list made from another one's arrangement and numbers, as the
        // search list is, is the one made without the numbers.
        int givenNumbers = 0;
        // When a list offers numbers for its arrangement, there must be one per row, each equal to
        // that row's rank, the first sort key; a list built from the arrangement plus the other
        // records, once with the numbers and once without, must arrange the same.
        auto checkNumbers = [&](const ArrayController& list, int round, const char* when) {
            SCOPED_TRACE(when);
            const std::optional<SortNumbers> numbers = list.arrangedNumbers();
            // A list without numbers is neither checked nor counted.
            if (!numbers)
                return;
            ++givenNumbers;
            const std::vector<ManagedObject*>& arranged = list.arrangedObjects();
            ASSERT_EQ(numbers->size(), arranged.size()) << "round " << round;
            for (size_t i = 0; i < arranged.size(); ++i)
                ASSERT_EQ((*numbers)[i], arranged[i]->value(QStringLiteral("rank")).toDouble())
                    << "round " << round;
            // The arranged rows first, then every other pooled record in pool order.
            std::vector<ManagedObject*> records = arranged;
            for (ManagedObject* item : items) {
                if (std::find(arranged.begin(), arranged.end(), item) == arranged.end())
                    records.push_back(item);
            }
            ArrayController withNumbers;
            ArrayController without;
            // Both lists get the same entity, context and sort, and a content filter that passes
            // everything through, so only the numbers differ between them.
            for (ArrayController* searched : {&withNumbers, &without}) {
                searched->setEntityName(QStringLiteral("Item"));
                searched->setContext(child.get());
                searched->setSortDescriptors(list.sortDescriptors());
                searched->setContentFilter(
                    [](const std::vector<ManagedObject*>& content) { return content; });
                // Only withNumbers gets a pointer to the numbers, which live in the optional until
                // the lambda returns; without gets null.
                searched->setContent(records, arranged, searched == &withNumbers ? &*numbers : nullptr);
            }
            ASSERT_EQ(withNumbers.arrangedObjects(), without.arrangedObjects()) << "round " << round;
        };
        // Seed 7 fixes the 300 rounds.
        std::mt19937 random(7);
        for (int round = 0; round < 300; ++round) {
            ManagedObject* item = nullptr;
            // Rounds 3, 10, 17 and so on insert a new record, done one time in four, so it may or
            // may not join the filter; it gets its rank below.
            if (round % 7 == 3) {
                item = child->insert(QStringLiteral("Item"));
                item->setValue(QStringLiteral("name"), QStringLiteral("new %1").arg(round));
                item->setValue(QStringLiteral("done"), random() % 4 == 0);
                items.push_back(item);
            } else {
                // Otherwise a pooled record is picked, and one time in six its done flag flips,
                // moving it into or out of the filter.
                item = items[random() % items.size()];
                if (random() % 6 == 0)
                    item->setValue(QStringLiteral("done"), !item->value(QStringLiteral("done")).toBool());
            }
            // Ranks now run 0 to 5, so a record can also take a rank none had at the start.
            item->setValue(QStringLiteral("rank"), double(random() % 6));
            // Every fifth round a second record, possibly the same one, changes too: the case
            // where the list is arranged again as a whole.
            if (round % 5 == 0)
                items[random() % items.size()]->setValue(QStringLiteral("rank"), double(random() % 6));
            if (round % 3 != 0) { // saved, as the central save does, or not
                ASSERT_TRUE(child->save());
            }
            // Numbers are checked before the rearrangement as well, when keys changed but the
            // arrangement did not.
            checkNumbers(moved, round, "changed");
            // moved hears of only the picked record, even on rounds where a second one changed.
            moved.rearrangeObject(item);
            full.rearrangeObjects();
            ASSERT_EQ(moved.arrangedObjects(), full.arrangedObjects()) << "round " << round;
            ASSERT_EQ(shown, moved.arrangedObjects()) << "round " << round;
            checkNumbers(moved, round, "one record moved");
            checkNumbers(full, round, "arranged again");
        }
        // 300 rounds of three checks make 900 calls; more than 100 of them must have had numbers
        // to check.
        EXPECT_GT(givenNumbers, 100);
    });
}

// A list picked by a content filter is arranged from its content kept in
// sort order: after keys changed here (saved or not), changed in the parent
// and read again after a refresh, records inserted and deleted, it is always
// the stable sort of what the filter picks from the content, equal keys in
// the content's order, and the observer's steps take the shown rows there.
TEST(ArrayControllerArrangement, ContentFilterListIsTheStableSortOfWhatItPicks)
{
    datatest::Stack stack;
    ASSERT_TRUE(stack.open());
    stack.root->performAndWait([&] {
        // Sixty items, ranks 0 to 3 in turn, every seventh done.
        for (int i = 0; i < 60; ++i) {
            auto* item = stack.root->insert(QStringLiteral("Item"));
            item->setValue(QStringLiteral("name"), QStringLiteral("item %1").arg(i));
            item->setValue(QStringLiteral("rank"), double(i % 4));
            item->setValue(QStringLiteral("done"), i % 7 == 0);
        }
        ASSERT_TRUE(stack.root->save());
    });
    auto child = stack.child();
    child->performAndWait([&] {
        const std::vector<SortDescriptor> sort{{QStringLiteral("rank"), false}};
        // Changed by some rounds to pick differently, as another query would; picks reads it by
        // reference.
        int modulus = 2;
        // A record is picked when its name's length is a multiple of modulus or its rank is 1:
        // with modulus 2, "item 5" (six characters) is picked at any rank, while "item 12" (seven)
        // is picked only at rank 1.
        const auto picks = [&](const ManagedObject* object) {
            return object->value(QStringLiteral("name")).toString().size() % modulus == 0 ||
                   object->value(QStringLiteral("rank")).toDouble() == 1;
        };
        ArrayController list;
        list.setEntityName(QStringLiteral("Item"));
        list.setContext(child.get());
        list.setSortDescriptors(sort);
        list.setFilterPredicate(Predicate::parse(QStringLiteral("done == NO")));
        // The content filter captures picks by reference, so a new modulus takes effect at the
        // next rearrangement; the done == NO predicate applies as well.
        list.setContentFilter([&](const std::vector<ManagedObject*>& content) {
            std::vector<ManagedObject*> picked;
            for (ManagedObject* object : content) {
                if (picks(object))
                    picked.push_back(object);
            }
            return picked;
        });
        ASSERT_TRUE(list.fetch());
        std::vector<ManagedObject*> shown = list.arrangedObjects();
        list.setArrangementObserver([&](const ArrangementUpdate& update) {
            if (update.reset)
                shown = list.arrangedObjects();
            else
                ASSERT_TRUE(apply(shown, update.changes));
        });
        // What the list must show: the content in its own order, less deleted records, with both
        // filters applied, then sorted stably.
        const auto expected = [&] {
            std::vector<ManagedObject*> objects;
            for (ManagedObject* object : list.content()) {
                if (!object->isDeleted() && picks(object) && !object->value(QStringLiteral("done")).toBool())
                    objects.push_back(object);
            }
            sortObjects(objects, sort);
            return objects;
        };
        ASSERT_EQ(list.arrangedObjects(), expected());
        std::mt19937 random(5);
        for (int round = 0; round < 200; ++round) {
            // The pool is read again each round because inserts and deletes change the content.
            const std::vector<ManagedObject*> items = list.content();
            ManagedObject* item = items[random() % items.size()];
            switch (round % 5) {
            // The rank is written in the root by object ID and saved there; the child's refresh is
            // what brings the new value into the child.
            case 0: { // changed in the parent, read again after a refresh
                const ObjectID id = item->objectID();
                const double rank = double(random() % 5);
                stack.root->performAndWait([&] {
                    stack.root->objectWithID(id)->setValue(QStringLiteral("rank"), rank);
                    ASSERT_TRUE(stack.root->save());
                });
                child->refresh(item);
                break;
            }
            // Half the time a record is deleted, otherwise a new one is inserted; either way the
            // child saves.
            case 1:
                if (random() % 2) {
                    child->remove(item);
                } else {
                    auto* added = child->insert(QStringLiteral("Item"));
                    added->setValue(QStringLiteral("name"), QStringLiteral("new %1").arg(round));
                    added->setValue(QStringLiteral("rank"), double(random() % 5));
                }
                ASSERT_TRUE(child->save());
                break;
            // Only the pick changes and no record does, yet the next rearrangement must filter the
            // content again.
            case 2:
                modulus = 2 + int(random() % 3); // another query
                break;
            // Rounds 3 and 4 of every five change a rank in the child, saving it only on odd
            // rounds, so unsaved and saved changes are both arranged.
            default:
                item->setValue(QStringLiteral("rank"), double(random() % 5));
                if (round % 2) {
                    ASSERT_TRUE(child->save());
                }
                break;
            }
            // One full rearrangement per round, after which the list must equal expected() and
            // shown must match it.
            list.rearrangeObjects();
            ASSERT_EQ(list.arrangedObjects(), expected()) << "round " << round;
            ASSERT_EQ(shown, list.arrangedObjects()) << "round " << round;
        }
    });
}

// A record changed a second time before a save is announced only once, and a
// list that saw nothing change keeps its arrangement: after the save the
// record still lands where its keys put it, with a content filter or without.
TEST(ArrayControllerArrangement, ChangeMadeAgainBeforeTheSaveIsArrangedAfterIt)
{
    datatest::Stack stack;
    ASSERT_TRUE(stack.open());
    stack.root->performAndWait([&] {
        // Five items with ranks 0 to 4.
        for (int i = 0; i < 5; ++i)
            stack.root->insert(QStringLiteral("Item"))->setValue(QStringLiteral("rank"), double(i));
        ASSERT_TRUE(stack.root->save());
    });
    auto child = stack.child();
    child->performAndWait([&] {
        // The same steps run without a content filter and then with one that keeps everything.
        for (const bool filtered : {false, true}) {
            ArrayController list;
            list.setEntityName(QStringLiteral("Item"));
            list.setContext(child.get());
            list.setSortDescriptors({{QStringLiteral("rank"), false}});
            if (filtered)
                list.setContentFilter([](const std::vector<ManagedObject*>& content) { return content; });
            ASSERT_TRUE(list.fetch());
            // Sorted by rank descending, the last record has the lowest rank; in the second pass
            // that is the record set to -1 in the first.
            ManagedObject* moved = list.arrangedObjects().back();
            // A rank above every other one, so it must move to the front.
            moved->setValue(QStringLiteral("rank"), 10.0 + (filtered ? 1 : 0));
            // processPendingChanges announces the change to the list before it rearranges.
            child->processPendingChanges();
            list.rearrangeObjects();
            ASSERT_EQ(list.arrangedObjects().front(), moved) << filtered;
            moved->setValue(QStringLiteral("rank"), -1.0); // not announced again
            // The second change reaches the list only through the save.
            ASSERT_TRUE(child->save());
            // -1 is the lowest rank, so after the save the record must be last.
            list.rearrangeObjects();
            EXPECT_EQ(list.arrangedObjects().back(), moved) << filtered;
            // Arranging again with nothing new must keep it there.
            list.rearrangeObjects();
            EXPECT_EQ(list.arrangedObjects().back(), moved) << filtered;
        }
    });
}

// Sorting from an earlier arrangement gives exactly the stable sort's order,
// however far the earlier one is from it: shuffled, nearly sorted, with
// records gone or new (most of them new), with equal keys on the first
// descriptor.
TEST(SortObjects, FromAnEarlierArrangementTheOrderIsTheStableSortsOrder)
{
    datatest::Stack stack;
    ASSERT_TRUE(stack.open());
    stack.root->performAndWait([&] {
        std::mt19937 random(11);
        std::vector<ManagedObject*> objects;
        // 200 items with names drawn from 30 values, so names repeat, and every ninth without a
        // rank.
        for (int i = 0; i < 200; ++i) {
            auto* item = stack.root->insert(QStringLiteral("Item"));
            item->setValue(QStringLiteral("name"), QStringLiteral("n%1").arg(random() % 30));
            if (i % 9 != 0) // a missing rank sorts first
                item->setValue(QStringLiteral("rank"), double(random() % 8));
            objects.push_back(item);
        }
        // Rank descending, then name ascending; records equal on both stay in the order they are
        // given, which the shuffle below changes each round.
        const std::vector<SortDescriptor> sort{{QStringLiteral("rank"), false},
                                               {QStringLiteral("name"), true}};
        for (int round = 0; round < 60; ++round) {
            std::shuffle(objects.begin(), objects.end(), random);
            // expected is the plain stable sort of this round's order.
            std::vector<ManagedObject*> expected = objects;
            sortObjects(expected, sort);
            // The earlier arrangement starts as the right answer and is disturbed in one of five
            // ways.
            std::vector<ManagedObject*> previous = expected;
            switch (round % 5) {
            case 0:
                std::shuffle(previous.begin(), previous.end(), random);
                break;
            case 1:
                // Three random swaps leave it nearly sorted.
                for (int swaps = 0; swaps < 3; ++swaps)
                    std::swap(previous[random() % previous.size()], previous[random() % previous.size()]);
                break;
            case 2:
                // One record gone and the first fifty shifted by one.
                previous.erase(previous.begin() + ptrdiff_t(random() % previous.size()));
                std::rotate(previous.begin(), previous.begin() + 1, previous.begin() + 50);
                break;
            case 3:
                // A record that is not among objects, then the last three moved to position 100.
                previous.push_back(record('x'));
                std::rotate(previous.begin() + 100, previous.end() - 3, previous.end());
                break;
            default:
                // Most records new to it (a list joined by many more).
                std::erase_if(previous, [&](ManagedObject*) { return random() % 3 != 0; });
                // With more than two left, the ends are exchanged so the kept ones are out of
                // order too.
                if (previous.size() > 2)
                    std::swap(previous.front(), previous.back());
                break;
            }
            std::vector<ManagedObject*> sorted = objects;
            // Whatever previous says, the result must be the stable sort of objects.
            sortObjects(sorted, sort, previous);
            ASSERT_EQ(sorted, expected) << "round " << round;

            // The same records given in the earlier order, followed by the
            // ones new to it (a list made from another one's arrangement).
            std::vector<ManagedObject*> extended = previous;
            // Records missing from objects leave; those absent from previous are appended in
            // objects' order.
            std::erase_if(extended, [&](ManagedObject* object) {
                return std::find(objects.begin(), objects.end(), object) == objects.end();
            });
            for (ManagedObject* object : objects) {
                if (std::find(extended.begin(), extended.end(), object) == extended.end())
                    extended.push_back(object);
            }
            // The stable sort of extended is the target here, since its order differs from that of
            // objects.
            std::vector<ManagedObject*> stable = extended;
            sortObjects(stable, sort);
            // Only the first 40 of extended are given as the earlier arrangement; the rest are new
            // to it.
            sortObjects(extended, sort, std::vector<ManagedObject*>(extended.begin(), extended.begin() + 40));
            ASSERT_EQ(extended, stable) << "round " << round << ", from a prefix";
        }
    });
}

} // namespace
