// The owner of short-lived threads: a stop request ends and joins them within its bound, and
// a task that outlives the bound finishes later without touching its gone owner.
#include "core/TaskThreads.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace alc;

TEST(TaskThreads, ShutdownStopsJoinsAndRefusesLaterTasks)
{
    TaskThreads owner("test");
    std::atomic<int> stopped{ 0 };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(owner.launch("QuiloTest",
                                 [&](const TaskThreads::StopFlag& stop)
                                 {
                                     while (!stop->load())
                                         std::this_thread::yield();
                                     ++stopped;
                                 }));
    EXPECT_EQ(owner.getNumStarted(), 3);

    EXPECT_TRUE(owner.shutdown(10000));
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_EQ(owner.getNumRunning(), 0);
    EXPECT_FALSE(owner.launch("QuiloTest", [&](const TaskThreads::StopFlag&) { ++stopped; }));
    EXPECT_EQ(stopped.load(), 3);
}

TEST(TaskThreads, AnExceptionEndsOnlyItsTask)
{
    TaskThreads owner("test");
    ASSERT_TRUE(owner.launch("QuiloTest", [](const TaskThreads::StopFlag&)
                             { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(owner.waitIdle(10000));
    std::atomic<bool> ran{ false };
    ASSERT_TRUE(owner.launch("QuiloTest", [&](const TaskThreads::StopFlag&) { ran = true; }));
    EXPECT_TRUE(owner.waitIdle(10000));
    EXPECT_TRUE(ran.load());
}

TEST(TaskThreads, ATaskPastTheBoundIsLeftToFinishWithoutItsOwner)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        TaskThreads owner("test");
        // Ignores its stop flag, as a call blocked in the kernel would.
        ASSERT_TRUE(owner.launch("QuiloTest",
                                 [release, finished](const TaskThreads::StopFlag& stop)
                                 {
                                     while (!release->load())
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     EXPECT_TRUE(stop->load());
                                     finished->store(true);
                                 }));
        EXPECT_FALSE(owner.shutdown(50));
    } // the owner is gone while its task still runs

    release->store(true);
    EXPECT_TRUE(alc::test::waitUntil([&] { return finished->load(); }));
}
