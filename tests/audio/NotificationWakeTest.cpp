// The wake that brings the editor's poll forward: no notification may be lost between the
// raising thread and the waker, however they interleave, and a waker ends when destroyed.
#include "audio/NotificationWake.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using alc::NotificationWake;
using alc::NotificationWaker;

namespace
{
/** What the poll would see: the latest raised value, read on the waker's thread. */
struct Poll
{
    std::mutex mutex;
    std::condition_variable changed;
    int seen = 0;

    bool waitUntilSeen(int value)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return seen >= value; });
    }
};
} // namespace

TEST(NotificationWake, EveryRaisedFlagIsSeenByALaterWake)
{
    NotificationWake wake;
    std::atomic<int> raised{ 0 };
    Poll poll;
    NotificationWaker waker(wake,
                            [&]
                            {
                                std::lock_guard<std::mutex> lock(poll.mutex);
                                poll.seen = raised.load();
                                poll.changed.notify_all();
                            });

    // Raise, notify, and wait for a poll that saw it: a lost wake would leave it unseen.
    std::thread raiser(
        [&]
        {
            for (int i = 1; i <= 2000; ++i)
            {
                raised.store(i);
                wake.notify();
                if (i % 7 != 0) // most rounds wait; others raise again before the poll ran
                {
                    ASSERT_TRUE(poll.waitUntilSeen(i)) << "notification " << i << " was lost";
                }
            }
        });
    raiser.join();
    EXPECT_TRUE(poll.waitUntilSeen(2000));
}

TEST(NotificationWake, NotifyDoesNotAllocateAndAWakerEndsOnDestruction)
{
    NotificationWake wake;
    std::atomic<int> wakes{ 0 };
    // Each destructor joins its thread, or the next waker would race it for the wake.
    for (int round = 0; round < 3; ++round) // a new editor reuses the processor's wake
    {
        NotificationWaker waker(wake, [&] { ++wakes; });
        alc::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 100; ++i)
            wake.notify();
        EXPECT_EQ(counter.allocations(), 0u);
    }
}
