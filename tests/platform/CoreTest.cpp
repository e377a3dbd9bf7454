/*
 * Tests the platform core layer by calling its functions directly and checking what comes back. It
 * covers memory being returned to the system, log lines sent through a sink, notification delivery
 * by name and sender, and observer tokens that remove observers when destroyed or moved. It also
 * covers main-thread dispatch, an injectable clock, cache and config paths, and zone and locale
 * change notices. Several tests change process-wide state: the log sink, environment variables and
 * the default notification center. Each of them puts that state back, or clears it, before it
 * ends. The main-thread tests must run on the thread that owns the QCoreApplication, because they
 * drive its event queue.
 */
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/Memory.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/core/SystemChanges.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

using platform::Notification;
using platform::NotificationCenter;

namespace {

namespace {

// Takes the second field of /proc/self/statm, the resident page count, treats each page as 4096
// bytes and converts the total to megabytes. For example, 15360 pages gives 60 MB. It returns -1
// when the file can't be read or has fewer than two fields. It is only used inside the glibc
// branches, hence maybe_unused.
[[maybe_unused]] double residentMB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * 4096 / (1024 * 1024) : -1;
}

} // namespace

// Large blocks freed between small ones that stay: the process gives their
// memory back at once instead of keeping it in the heap.
TEST(Memory, LargeBlocksGoBackToTheSystemWhenFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Both skips exist because these checks depend on how the GNU C library's malloc behaves, and
    // sanitizers replace that allocator.
    GTEST_SKIP() << "the sanitizer's allocator is in use";
#elif !defined(__GLIBC__)
    GTEST_SKIP() << "not the GNU C library's allocator";
#else
    // Called before any of the large blocks exist, so that freeing them below is expected to
    // shrink resident memory.
    platform::returnLargeBlocksWhenFreed();
    std::vector<char*> large;
    std::vector<char*> small;
    // Freed once before, as a list's earlier copy is: a block of this size
    // would be served from the heap next time if the allocator chose.
    constexpr size_t Large = 1536 * 1024;
    char* first = static_cast<char*>(std::malloc(Large));
    first[0] = 1;
    std::free(first);
    const double before = residentMB();
    // Makes 40 blocks of 1.5 MB, about 60 MB, and writes one byte per 4096 so every page becomes
    // resident. A 4000-byte block that stays live follows each large one, so the freed memory
    // can't simply be trimmed from the top of the heap.
    for (int i = 0; i < 40; ++i) {
        large.push_back(static_cast<char*>(std::malloc(Large)));
        for (size_t at = 0; at < Large; at += 4096)
            large.back()[at] = char(i);
        small.push_back(static_cast<char*>(std::malloc(4000)));
    }
    EXPECT_GT(residentMB(), before + 40);
    for (char* block : large)
        std::free(block);
    // Only the large blocks are freed by this point. Resident memory must fall back to within 10
    // MB while the small blocks are still held.
    EXPECT_LT(residentMB(), before + 10);
    for (char* block : small)
        std::free(block);
#endif
}

// Blocks under 1 MB allocated on another thread, between small ones that
// stay, and freed: their pages stay with that thread's pool until they are
// given back.
TEST(Memory, FreedBlocksOfAnotherThreadGoBackWhenAsked)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator is in use";
#elif !defined(__GLIBC__)
    GTEST_SKIP() << "not the GNU C library's allocator";
#else
    // 200 blocks of 256 KB come to 50 MB, all written on a separate thread so they are served from
    // that thread's pool. The join happens before the vectors are read, so the main thread never
    // touches them concurrently.
    constexpr size_t Block = 256 * 1024;
    std::vector<char*> blocks;
    std::vector<char*> kept;
    const double before = residentMB();
    std::thread([&] {
        for (int i = 0; i < 200; ++i) {
            blocks.push_back(static_cast<char*>(std::malloc(Block)));
            for (size_t at = 0; at < Block; at += 4096)
                blocks.back()[at] = char(i);
            kept.push_back(static_cast<char*>(std::malloc(64)));
        }
    }).join();
    for (char* block : blocks)
        std::free(block);
    // After free the 50 MB is still counted as resident. Only returnFreedMemory is expected to
    // bring it under the 10 MB margin.
    EXPECT_GT(residentMB(), before + 40) << "the pages stay until given back";
    platform::returnFreedMemory();
    EXPECT_LT(residentMB(), before + 10);
    for (char* block : kept)
        std::free(block);
#endif
}

// A message containing a newline and a CRLF must still reach the sink as one call, with neither
// break character left in it.
TEST(Log, OneLinePerMessageThroughTheSink)
{
    QStringList lines;
    platform::setLogSink([&](const QString& line) { lines << line; });
    platform::log(QStringLiteral("iCloud query failed to start."));
    platform::log(QStringLiteral("first\nsecond\r\nthird"));
    // The empty sink is set before the local list goes out of scope, so later log calls never
    // write into a destroyed list.
    platform::setLogSink({});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("iCloud query failed to start."));
    EXPECT_FALSE(lines[1].contains(QLatin1Char('\n')));
    EXPECT_FALSE(lines[1].contains(QLatin1Char('\r')));
}

// The three observers are "N" from any sender, "N" from &a, and any name from any sender. "N" from
// a reaches all three, "N" from b reaches any and all, and "Other" reaches all alone. That gives
// counts of 2, 1 and 3.
TEST(NotificationCenter, DeliversByNameAndSender)
{
    NotificationCenter center;
    int a = 0, b = 0;
    std::vector<Notification> any, fromA, all;
    auto t1 =
        center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification& n) { any.push_back(n); });
    auto t2 = center.addObserver(QStringLiteral("N"), &a, [&](const Notification& n) { fromA.push_back(n); });
    auto t3 = center.addObserver(QString(), nullptr, [&](const Notification& n) { all.push_back(n); });
    center.post(QStringLiteral("N"), &a, {{"k", 1}});
    center.post(QStringLiteral("N"), &b);
    center.post(QStringLiteral("Other"), &a);
    EXPECT_EQ(any.size(), 2u);
    ASSERT_EQ(fromA.size(), 1u);
    EXPECT_EQ(fromA[0].userInfo.value("k"), QVariant(1));
    EXPECT_EQ(fromA[0].sender, &a);
    EXPECT_EQ(all.size(), 3u);
}

// The first post counts 1. After the move the old token is inactive but the new one still
// observes, so the count becomes 2. Move-assigning keeps the observer too, giving 3. Leaving the
// scope destroys the last token, so the final post adds nothing.
TEST(NotificationCenter, TokenRemovesObserverWhenDestroyedOrMoved)
{
    NotificationCenter center;
    int calls = 0;
    {
        auto token = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { ++calls; });
        center.post(QStringLiteral("N"));
        platform::ObserverToken moved = std::move(token);
        EXPECT_FALSE(token.isActive());
        center.post(QStringLiteral("N"));
        platform::ObserverToken other;
        other = std::move(moved);
        center.post(QStringLiteral("N"));
    }
    center.post(QStringLiteral("N"));
    EXPECT_EQ(calls, 3);
}

// Posting works from a snapshot of observers. An observer removed during the post is skipped even
// though it was registered before the post. One added during the post first runs on the next post.
TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersWhileBeingCalled)
{
    NotificationCenter center;
    int firstCalls = 0, secondCalls = 0, addedCalls = 0;
    platform::ObserverToken first, second, added;
    first = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
        ++firstCalls;
        second.reset(); // removed during the post: must not be called afterwards
        first.reset();  // and itself
        added = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { ++addedCalls; });
    });
    second = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { ++secondCalls; });
    center.post(QStringLiteral("N"));
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(addedCalls, 0); // added after the snapshot was taken
    center.post(QStringLiteral("N"));
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(addedCalls, 1);
}

// Each of four threads keeps its observer alive while it posts, so each of its 500 posts reaches
// at least that observer. That is at least 4 × 500 = 2000 deliveries. A fifth thread posts without
// pause to race against registration, and stop is set only after the four have joined.
TEST(NotificationCenter, ConcurrentRegistrationAndPosting)
{
    NotificationCenter center;
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto token = center.addObserver(QStringLiteral("N"), nullptr,
                                                [&](const Notification&) { ++delivered; });
                center.post(QStringLiteral("N"));
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop)
            center.post(QStringLiteral("N"));
    });
    for (int t = 0; t < 4; ++t)
        threads[t].join();
    stop = true;
    threads.back().join();
    EXPECT_GE(delivered.load(), 2000); // each thread sees at least its own observer
}

// The test must start on the main thread. From there runOnMainThread runs the work before it
// returns.
TEST(MainThread, RunsInlineOnMainAndQueuedInOrderFromOthers)
{
    ASSERT_TRUE(platform::isMainThread());
    bool inline_ = false;
    platform::runOnMainThread([&] { inline_ = true; });
    EXPECT_TRUE(inline_);

    std::vector<int> order;
    std::atomic<bool> ranOnMain{true};
    std::thread worker([&] {
        EXPECT_FALSE(platform::isMainThread());
        for (int i = 0; i < 100; ++i)
            platform::runOnMainThread([&, i] {
                ranOnMain = ranOnMain && platform::isMainThread();
                order.push_back(i);
            });
    });
    worker.join();
    // The worker has finished, yet none of its 100 calls has run. They wait in the main thread's
    // queue until processEvents runs them in the order they were queued.
    EXPECT_TRUE(order.empty()); // queued, not run on the worker
    QCoreApplication::processEvents();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThread, AndWaitReturnsAfterTheWorkRan)
{
    std::atomic<bool> done{false};
    int value = 0;
    std::thread worker([&] {
        // The worker blocks here until the main thread runs the work. The test relies on the main
        // thread's waitFor letting that queued work run.
        platform::runOnMainThreadAndWait([&] { value = platform::isMainThread() ? 42 : -1; });
        // The work ran before the call returned.
        EXPECT_EQ(value, 42);
        done = true;
    });
    EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(value, 42);
}

TEST(Clock, InjectableForTests)
{
    const double real = platform::now();
    EXPECT_GT(real, 1.7e9);
    {
        // While this object exists, now() reads its fixed time. Once it is destroyed the real
        // clock returns, never earlier than the first reading.
        testsupport::ManualClock fixed(1234.5);
        EXPECT_EQ(platform::now(), 1234.5);
        fixed.advance(0.5);
        EXPECT_EQ(platform::now(), 1235.0);
    }
    EXPECT_GE(platform::now(), real);
}

TEST(Paths, FollowXdgAndIgnoreRelativeValues)
{
    // The saved value is put back at the end of the test so that other tests see the original
    // environment.
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QDir::tempPath().toUtf8() + "/quillary-cache-test");
    EXPECT_EQ(platform::cacheDirectory(), QDir::tempPath() + QStringLiteral("/quillary-cache-test/Quillary"));
    EXPECT_TRUE(QDir(platform::cacheDirectory()).exists());
    // A relative XDG_CACHE_HOME is ignored, so the path falls back to .cache under the home
    // folder.
    qputenv("XDG_CACHE_HOME", "relative/path");
    EXPECT_EQ(platform::cacheDirectory(), QDir::homePath() + QStringLiteral("/.cache/Quillary"));
    qputenv("XDG_CACHE_HOME", saved);
    EXPECT_TRUE(platform::applicationDataDirectory().endsWith(QStringLiteral("/Quillary")));
    EXPECT_TRUE(platform::configDirectory().endsWith(QStringLiteral("/Quillary")));
    // The first cacheDirectory call created this folder, as the exists check shows, so it is
    // removed here.
    QDir(QDir::tempPath() + QStringLiteral("/quillary-cache-test")).removeRecursively();
}

TEST(SystemChanges, ZoneAndLocaleChangesArePostedOnce)
{
    // Starting a second time must not add a second watcher, which would post every notice twice.
    platform::SystemChanges::start();
    platform::SystemChanges::start(); // idempotent
    int zone = 0, locale = 0;
    auto& center = NotificationCenter::defaultCenter();
    auto t1 = center.addObserver(platform::SystemTimeZoneDidChangeNotification, nullptr,
                                 [&](const Notification&) { ++zone; });
    auto t2 = center.addObserver(platform::CurrentLocaleDidChangeNotification, nullptr,
                                 [&](const Notification&) { ++locale; });
    platform::SystemChanges::checkNow();
    EXPECT_EQ(zone + locale, 0); // nothing changed yet

    setenv("TZ", "Asia/Tokyo", 1);
    const QByteArray savedLang = qgetenv("LANG");
    // LC_ALL and LC_TIME are unset so that LANG alone decides the locale name checked below.
    qunsetenv("LC_ALL");
    qunsetenv("LC_TIME");
    qputenv("LANG", "de_DE.UTF-8");
    // Two checks after a single change must give exactly one notice each, because a check posts
    // only on a difference from the last state it saw.
    platform::SystemChanges::checkNow();
    platform::SystemChanges::checkNow();
    EXPECT_EQ(zone, 1);
    EXPECT_EQ(locale, 1);
    EXPECT_EQ(platform::currentTimeZoneId(), QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(platform::currentLocaleName(), QStringLiteral("de_DE"));

    // Switching back to UTC is a second zone change, so zone reaches 2.
    setenv("TZ", "UTC", 1);
    qputenv("LANG", savedLang);
    platform::SystemChanges::checkNow();
    platform::SystemChanges::stop();
    platform::SystemChanges::checkNow(); // stopped: no watcher, no notice
    EXPECT_EQ(zone, 2);
}

TEST(SystemChanges, CAndPosixLocalesHaveNoName)
{
    const QByteArray saved = qgetenv("LC_ALL");
    // A C or POSIX locale, with or without a codeset, has no name.
    for (const char* value : {"C", "POSIX", "C.UTF-8"}) {
        qputenv("LC_ALL", value);
        EXPECT_EQ(platform::currentLocaleName(), QString()) << value;
    }
    // The codeset and the modifier are cut away, leaving fr_CA.
    qputenv("LC_ALL", "fr_CA.UTF-8@euro");
    EXPECT_EQ(platform::currentLocaleName(), QStringLiteral("fr_CA"));
    // A variable that was unset is unset again, rather than being set to an empty value.
    if (saved.isNull())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", saved);
}

} // namespace
