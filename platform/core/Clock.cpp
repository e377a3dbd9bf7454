#include "platform/core/Clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>

namespace platform {
namespace {
class SystemClock final : public Clock
{
public:
    double now() const override
    {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
};
std::atomic<Clock*> g_testClock{nullptr};
// Held while a test's clock is asked, so that once setClockForTesting()
// returns no thread is still inside the clock it replaced: a store living
// past one test goes on asking the time on its own threads.
std::shared_mutex g_testClockMutex;
} // namespace

Clock::~Clock() = default;

Clock& Clock::system()
{
    // Never destroyed: threads a shared store leaves running still ask the
    // time while the program's statics go.
    static SystemClock* clock = new SystemClock;
    return *clock;
}

double now()
{
    if (!g_testClock.load(std::memory_order_acquire))
        return Clock::system().now();
    std::shared_lock lock(g_testClockMutex);
    Clock* clock = g_testClock.load(std::memory_order_acquire);
    return clock ? clock->now() : Clock::system().now();
}

void setClockForTesting(Clock* clock)
{
    std::unique_lock lock(g_testClockMutex);
    g_testClock.store(clock, std::memory_order_release);
}

} // namespace platform
