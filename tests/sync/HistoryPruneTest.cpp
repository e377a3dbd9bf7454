// History pruning runs off the main thread over the store; its owner, the
// sync manager, must end it before the store it uses is destroyed.
#include "platform/core/Clock.h"
#include "platform/data/ManagedObject.h"
#include "platform/data/ManagedObjectContext.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/predicate/Predicate.h"
#include "store/Note.h"
#include "store/QVRDataStore.h"
#include "sync/QVRSyncManager.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using testsupport::waitFor;

// A day in 2001: older than any history setting keeps.
constexpr double kLongAgo = 1000000000.0;

class Delegate : public QVRSyncManagerDelegate
{
public:
    void saveObjectWithAttributes(const QVRNoteAttributes&, bool) override {}
    void unknownObjectNamed(const QString&, const QVariantMap&) override {}
    void deleteObjectWithUUID(const QString&) override {}
    void didDeleteOldObjects(const std::vector<platform::ObjectID>& ids) override
    {
        ++deletions;
        pruned = int(ids.size());
    }
    int deletions = 0;
    int pruned = 0;
};

class HistoryPrune : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = QVRDataStore::makeRootStore(dir.filePath(QStringLiteral("Notes.sqlite")));
        ASSERT_TRUE(store && store->context());
        manager = std::make_unique<QVRSyncManager>(store.get());
        manager->setDelegate(&delegate);
    }

    void TearDown() override
    {
        QVRSyncManager::setPruneHookForTesting(nullptr);
        manager.reset();
        store.reset();
    }

    void addNotes(const QString& prefix, int count, bool archived, double modified)
    {
        auto* context = store->context();
        context->performAndWait([&] {
            for (int i = 0; i < count; ++i) {
                platform::ManagedObject* note = context->insert(QVRNoteEntityName);
                note->setValue(QStringLiteral("uuid"), prefix + QString::number(i));
                note->setValue(QStringLiteral("text"), QStringLiteral("note %1").arg(i));
                note->setValue(QStringLiteral("modified"), modified);
                note->setValue(QStringLiteral("archived"), archived);
            }
            ASSERT_TRUE(context->save());
        });
    }

    int noteCount()
    {
        int count = 0;
        auto* context = store->context();
        context->performAndWait([&] {
            count = int(context->fetch(platform::FetchRequest{QVRNoteEntityName, nullptr, {}, 0}).size());
        });
        return count;
    }

    QTemporaryDir dir;
    Delegate delegate;
    std::unique_ptr<QVRDataStore> store;
    std::unique_ptr<QVRSyncManager> manager;
};

TEST_F(HistoryPrune, DeletesOnlyArchivedNotesOlderThanTheHistory)
{
    addNotes(QStringLiteral("OLD-"), 20, true, kLongAgo);
    addNotes(QStringLiteral("LIVE-"), 5, false, kLongAgo);
    addNotes(QStringLiteral("RECENT-"), 5, true, double(QDateTime::currentSecsSinceEpoch()));
    manager->pruneHistory();
    ASSERT_TRUE(waitFor([&] { return delegate.deletions == 1; }));
    EXPECT_EQ(delegate.pruned, 20);
    EXPECT_EQ(noteCount(), 10);
}

// The prune reads the old notes' keys and deletes them in batches; a note
// brought back in between (by sync, in another process) is no longer history
// and must survive.
TEST_F(HistoryPrune, NoteBroughtBackWhileThePruneRunsIsKept)
{
    addNotes(QStringLiteral("OLD-"), 20, true, kLongAgo);
    QVRSyncManager::setPruneHookForTesting([&](const std::function<bool()>&) {
        sqlite3* other = nullptr;
        ASSERT_EQ(
            sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("Notes.sqlite"))).constData(), &other),
            SQLITE_OK);
        sqlite3_busy_timeout(other, 5000);
        EXPECT_EQ(sqlite3_exec(other, "UPDATE Note SET archived = 0 WHERE uuid = 'OLD-7'", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(other);
    });
    manager->pruneHistory();
    ASSERT_TRUE(waitFor([&] { return delegate.deletions == 1; }));
    EXPECT_EQ(delegate.pruned, 19);
    EXPECT_EQ(noteCount(), 1);
}

// The prune writes its batches while the window reads notes through its own
// context over the store's: the window waited for each batch to be written,
// a quarter of a second and more per key at 10,000 notes. Here a batch's
// write is held open at its first deletion until the window's read has come
// back; the read sees the file as it was before the batch.
TEST_F(HistoryPrune, TheWindowReadsWhileABatchIsBeingWritten)
{
    addNotes(QStringLiteral("OLD-"), 20, true, kLongAgo);
    addNotes(QStringLiteral("LIVE-"), 3, false, kLongAgo);
    std::shared_ptr<QVRDataStore> window =
        QVRDataStore::storeWithParent(store.get(), platform::ConcurrencyType::MainQueue);
    ASSERT_TRUE(window);
    struct Held
    {
        std::atomic<bool> writing{false};
        std::atomic<bool> released{false};
        std::atomic<bool> gaveUp{false};
    } held;
    sqlite3_update_hook(
        store->context()->persistentStoreCoordinator()->handle(),
        [](void* state, int operation, const char*, const char* table, sqlite3_int64) {
            auto* held = static_cast<Held*>(state);
            if (operation != SQLITE_DELETE || std::strcmp(table, "Note") != 0 || held->writing.exchange(true))
                return;
            // The limit only ends a failing test: the window's read never
            // came back.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!held->released && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            held->gaveUp = !held->released;
        },
        &held);
    manager->pruneHistory();
    ASSERT_TRUE(waitFor([&] { return held.writing.load(); }));

    int live = -1, all = -1;
    platform::ManagedObjectContext* context = window->context();
    context->performAndWait([&] {
        all = int(context->fetch(platform::FetchRequest{QVRNoteEntityName, nullptr, {}, 0}).size());
        const auto notes = context->fetch(platform::FetchRequest{
            QVRNoteEntityName, platform::Predicate::parse(QStringLiteral("archived == NO")), {}, 0});
        live = 0;
        for (platform::ManagedObject* note : notes)
            live += note->value(QStringLiteral("text")).toString().startsWith(QLatin1String("note ")) ? 1 : 0;
    });
    const bool answeredWhileWriting = !held.gaveUp.load();
    held.released = true;
    EXPECT_TRUE(answeredWhileWriting) << "the window's read waited for the prune's write";
    EXPECT_EQ(all, 23);
    EXPECT_EQ(live, 3);

    ASSERT_TRUE(waitFor([&] { return delegate.deletions == 1; }));
    sqlite3_update_hook(store->context()->persistentStoreCoordinator()->handle(), nullptr, nullptr);
    EXPECT_EQ(delegate.pruned, 20);
    EXPECT_EQ(noteCount(), 3);
    // The window's copies of the pruned notes learn that they are gone.
    context->performAndWait([&] {
        EXPECT_EQ(context->fetch(platform::FetchRequest{QVRNoteEntityName, nullptr, {}, 0}).size(), 3u);
    });
}

// A prune with nothing old enough tells nobody: the window would otherwise
// go over its list for nothing.
TEST_F(HistoryPrune, NothingToDeleteTellsNobody)
{
    addNotes(QStringLiteral("RECENT-"), 5, true, double(QDateTime::currentSecsSinceEpoch()));
    std::atomic<bool> read{false};
    QVRSyncManager::setPruneHookForTesting([&](const std::function<bool()>&) { read = true; });
    manager->pruneHistory();
    ASSERT_TRUE(waitFor([&] { return read.load(); }));
    manager->stop(); // waits for the prune to end
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.deletions, 0);
    EXPECT_EQ(noteCount(), 5);
}

// Quitting while the prune ran destroyed the store under it: the process hung
// or crashed. Stopping or destroying the manager must cancel the prune and
// wait for it, serving the main-thread blocks it waits for meanwhile, and a
// cancelled prune must leave the notes as they were.
TEST_F(HistoryPrune, QuittingWhilePruningCancelsAndWaitsBeforeTheStoreGoes)
{
    for (const char* ending : {"stop", "destroy"}) {
        SCOPED_TRACE(ending);
        addNotes(QStringLiteral("%1-").arg(QLatin1String(ending)), 50, true, kLongAgo);
        const int before = noteCount();
        std::atomic<bool> holding{false};
        std::atomic<bool> released{false};
        std::atomic<bool> sawCancel{false};
        std::atomic<bool> returned{false};
        // Holds the prune between its read and its removals until its owner
        // cancels it (or, should the owner not, until the test lets it go).
        QVRSyncManager::setPruneHookForTesting([&](const std::function<bool()>& cancelled) {
            holding = true;
            while (!cancelled() && !released)
                std::this_thread::yield();
            sawCancel = cancelled();
            returned = true;
        });
        manager->pruneHistory();
        ASSERT_TRUE(waitFor([&] { return holding.load(); }));

        if (std::string(ending) == "stop")
            manager->stop();
        else
            manager.reset();
        const bool endedWithItsOwner = returned.load();
        released = true;
        EXPECT_TRUE(endedWithItsOwner) << "the prune outlived its owner's shutdown";
        EXPECT_TRUE(sawCancel.load());
        // Whatever the outcome, the prune is over before the store is read.
        ASSERT_TRUE(waitFor([&] { return returned.load(); }));
        EXPECT_EQ(noteCount(), before);
        EXPECT_EQ(delegate.deletions, 0);

        QVRSyncManager::setPruneHookForTesting(nullptr);
        manager = std::make_unique<QVRSyncManager>(store.get());
        manager->setDelegate(&delegate);
    }
    // The store closes with no prune left on it.
    manager.reset();
    store.reset();
}

// Each commit of the prune made the search index's reader forget the words it
// had looked up, so that every key typed meanwhile looked them all up again.
// While a search is typed the prune writes nothing; it goes on once the keys
// have stopped, and a prune held so still ends with its owner.
TEST_F(HistoryPrune, WritesNothingWhileASearchIsTyped)
{
    // Counts the prune thread's looks at the time: two of them with nothing
    // written show it waiting.
    class Clock final : public platform::Clock
    {
    public:
        double now() const override
        {
            std::lock_guard lock(mutex);
            if (std::this_thread::get_id() == prune)
                ++looks;
            return time;
        }
        mutable std::mutex mutex;
        std::thread::id prune;
        mutable int looks = 0;
        double time = 1700000000.0;
    } clock;
    platform::setClockForTesting(&clock);
    struct Restore
    {
        ~Restore() { platform::setClockForTesting(nullptr); }
    } restore;
    const auto looks = [&] {
        std::lock_guard lock(clock.mutex);
        return clock.looks;
    };
    QVRSyncManager::setPruneHookForTesting([&](const std::function<bool()>&) {
        std::lock_guard lock(clock.mutex);
        clock.prune = std::this_thread::get_id();
    });

    addNotes(QStringLiteral("OLD-"), 60, true, kLongAgo);
    store->holdBackgroundWork();
    manager->pruneHistory();
    ASSERT_TRUE(waitFor([&] { return looks() >= 2; }));
    EXPECT_EQ(noteCount(), 60);
    // A key typed later holds it further.
    {
        std::lock_guard lock(clock.mutex);
        clock.time += 0.9;
    }
    store->holdBackgroundWork();
    {
        std::lock_guard lock(clock.mutex);
        clock.time += 0.9;
        clock.looks = 0;
    }
    ASSERT_TRUE(waitFor([&] { return looks() >= 2; }));
    EXPECT_EQ(noteCount(), 60);
    {
        std::lock_guard lock(clock.mutex);
        clock.time += 60;
    }
    ASSERT_TRUE(waitFor([&] { return delegate.deletions == 1; }));
    EXPECT_EQ(delegate.pruned, 60);
    EXPECT_EQ(noteCount(), 0);

    // Held, and then its owner stops: it ends at once, the notes as they were.
    addNotes(QStringLiteral("MORE-"), 30, true, kLongAgo);
    {
        std::lock_guard lock(clock.mutex);
        clock.looks = 0;
    }
    store->holdBackgroundWork();
    manager->pruneHistory();
    ASSERT_TRUE(waitFor([&] { return looks() >= 2; }));
    manager->stop();
    EXPECT_EQ(noteCount(), 30);
    EXPECT_EQ(delegate.deletions, 1);
}

} // namespace
