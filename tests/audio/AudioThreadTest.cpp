// The audio-thread scope that the player opens for each block, and the test counter that
// fails a test whenever a block takes a blocking lock.
#include "core/AudioThread.h"
#include "AudioTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace alc;
using namespace alc::test;

namespace
{
/** A play head that notes whether it is asked from inside a block. */
struct ProbingPlayHead : ScriptedPlayHead
{
    mutable int askedInside = 0;
    mutable int askedOutside = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        ++(audioThread::isCurrent() ? askedInside : askedOutside);
        return ScriptedPlayHead::getPosition();
    }
};
} // namespace

TEST(AudioThreadScope, ThePlayerMarksItsBlockAndRestoresTheCallersScope)
{
    AudioPlayer player;
    player.prepare(44100.0, 64);
    ProbingPlayHead head;
    juce::AudioBuffer<float> buffer(2, 64);

    player.processBlock(buffer, &head, 120.0);
    EXPECT_GT(head.askedInside, 0);
    EXPECT_EQ(head.askedOutside, 0);
    EXPECT_FALSE(audioThread::isCurrent());

    {
        // A processor that opened the scope itself keeps it after the player's block.
        const audioThread::Scope processorBlock;
        player.processBlock(buffer, &head, 120.0);
        EXPECT_TRUE(audioThread::isCurrent());
    }
    EXPECT_FALSE(audioThread::isCurrent());
}

TEST(AudioThreadLocks, ABlockingLockInsideABlockFailsTheTest)
{
    // Caught: a blocking lock inside a block, whichever wrapper takes it.
    EXPECT_NONFATAL_FAILURE(
        {
            std::mutex mutex;
            ScopedAllocationCounter counter;
            const audioThread::Scope block;
            const std::lock_guard<std::mutex> lock(mutex);
        },
        "blocking lock(s) taken inside an audio block (last: pthread_mutex_lock)");
    EXPECT_NONFATAL_FAILURE(
        {
            juce::CriticalSection section;
            ScopedAllocationCounter counter;
            const audioThread::Scope block;
            const juce::ScopedLock lock(section);
        },
        "pthread_mutex_lock");

    // Not caught: a try lock inside a block (it never waits), a lock outside any block.
    std::mutex mutex;
    juce::SpinLock spin;
    ScopedAllocationCounter counter;
    {
        const audioThread::Scope block;
        ASSERT_TRUE(mutex.try_lock());
        mutex.unlock();
        ASSERT_TRUE(spin.tryEnter());
        spin.exit();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
    }
    EXPECT_EQ(counter.blockingLocks(), 0u);
}
