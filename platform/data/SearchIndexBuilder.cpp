#include "platform/data/SearchIndex.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/data/SqliteOpen.h"

#include <algorithm>
#include <chrono>

#include <sqlite3.h>

namespace platform {

SearchIndex::Builder::Builder(Step step, const QString& checkpointPath, Check check)
    : m_step(std::move(step)), m_check(std::move(check)), m_checkpointPath(checkpointPath),
      m_thread([this] { run(); })
{
}

SearchIndex::Builder::~Builder()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_condition.notify_all();
    m_thread.join();
    if (m_checkpointDb)
        sqlite3_close_v2(m_checkpointDb);
}

void SearchIndex::Builder::checkpoint()
{
    {
        std::lock_guard lock(m_mutex);
        m_checkpoint = true;
    }
    m_condition.notify_all();
}

void SearchIndex::Builder::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_work = true;
        m_idle = false;
    }
    m_condition.notify_all();
}

void SearchIndex::Builder::timeMoved()
{
    // Under the lock: the builder is either before its look at the time or
    // waiting, never between the two.
    std::lock_guard lock(m_mutex);
    m_condition.notify_all();
}

bool SearchIndex::Builder::waitUntilIdle(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return m_idle || m_stop;
    }) && m_idle;
}

void SearchIndex::Builder::copyLog()
{
    if (m_checkpointPath.isEmpty())
        return;
    if (!m_checkpointDb && openSqlite(m_checkpointPath, &m_checkpointDb,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX) != SQLITE_OK) {
        sqlite3_close_v2(m_checkpointDb);
        m_checkpointDb = nullptr;
        return;
    }
    // Passive: as far as readers allow, never waiting for a writer.
    int frames = 0, copied = 0;
    sqlite3_wal_checkpoint_v2(m_checkpointDb, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
}

bool SearchIndex::Builder::pause(int ms)
{
    std::unique_lock lock(m_mutex);
    return !m_condition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

void SearchIndex::Builder::run()
{
    int failures = 0;
    // Tried again after 2 s, then twice as long each time, at most a minute
    // apart: a disk that was full is freed some time later, with no save
    // to wake the builder.
    auto retryLater = [this](int tries) {
        const double wait = std::min(60.0, 2.0 * double(1 << std::min(tries, 6)));
        std::lock_guard lock(m_mutex);
        m_retryAt = platform::now() + wait;
    };
    for (;;) {
        bool checkpoint = false;
        {
            std::unique_lock lock(m_mutex);
            const auto due = [this] { return m_retryAt > 0 && platform::now() >= m_retryAt; };
            while (!m_stop && !m_work && !m_checkpoint && !due()) {
                if (m_retryAt > 0)
                    m_condition.wait_for(lock, std::chrono::duration<double>(m_retryAt - platform::now()));
                else
                    m_condition.wait(lock);
            }
            if (m_stop)
                break;
            if (due())
                m_work = true;
            checkpoint = m_checkpoint;
            m_checkpoint = false;
            if (!m_work) {
                lock.unlock();
                if (checkpoint)
                    copyLog();
                continue;
            }
            m_work = false;
            m_retryAt = 0;
        }
        for (;;) {
            bool busy = false;
            const std::optional<qint64> left = m_step(&busy);
            if (!left && busy) {
                // The store is in use (a save, a fetch, another process):
                // its work goes first.
                if (!pause(20))
                    return;
                continue;
            }
            if (!left) {
                // The rows stay pending (searches read them) until a later
                // try or the next wake().
                retryLater(failures);
                if (++failures % 10 == 1)
                    log(QStringLiteral("Indexing notes for search failed"));
                break;
            }
            failures = 0;
            if (*left == 0) {
                if (m_check && !m_checked) {
                    m_checked = m_check();
                    if (!m_checked)
                        retryLater(0);
                }
                std::lock_guard lock(m_mutex);
                if (!m_work && (m_checked || !m_check))
                    m_idle = true;
                break;
            }
            // Between batches, a save waiting for the store goes first.
            if (!pause(1))
                return;
        }
        m_condition.notify_all();
    }
}

} // namespace platform
