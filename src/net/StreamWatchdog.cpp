/*
 * Runs one background thread that cancels registered streams when their flag is set or their
 * progress stops. The first add() starts the thread; it sleeps while nothing is registered and
 * otherwise checks each watch about every 20 ms. One mutex guards the list and is held during a
 * whole check.
 */
#include "net/StreamWatchdog.h"

#include <algorithm>

namespace alc
{

StreamWatchdog& StreamWatchdog::getInstance()
{
    static StreamWatchdog instance;
    return instance;
}

StreamWatchdog::~StreamWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

// lastProgressMs must already hold a current reading of the high-resolution counter; left at 0 it
// would look like a long stall at the first check.
void StreamWatchdog::add(Watch& watch)
{
    std::lock_guard<std::mutex> lock(mutex);
    watches.push_back(&watch);
    if (!thread.joinable() && !stopping)
        // Process-wide, joined at process exit (docs/threads.md).
        thread = std::thread([this] { run(); });
    wake.notify_all();
}

void StreamWatchdog::remove(Watch& watch)
{
    std::lock_guard<std::mutex> lock(mutex);
    watches.erase(std::remove(watches.begin(), watches.end(), &watch), watches.end());
}

void StreamWatchdog::run()
{
    juce::Thread::setCurrentThreadName("QuiloFetchWatchdog");
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping)
    {
        if (watches.empty())
        {
            wake.wait(lock, [this] { return stopping || !watches.empty(); });
            continue;
        }
        wake.wait_for(lock, std::chrono::milliseconds(20));

        const double now = juce::Time::getMillisecondCounterHiRes();
        for (auto* w : watches)
        {
            // A watch fires once.
            if (w->fired.load())
                continue;
            const bool cancelled = w->cancelFlag != nullptr && w->cancelFlag->load();
            // With a limit of 8000, progress last seen at 1000 counts as stalled once now passes
            // 9000.
            const bool stalled = now - w->lastProgressMs.load() > w->stallLimitMs;
            if (cancelled || stalled)
            {
                w->fired = true;
                // Held under the mutex: remove() waits for this, so the stream is alive.
                w->stream->cancel();
            }
        }
    }
}

} // namespace alc
