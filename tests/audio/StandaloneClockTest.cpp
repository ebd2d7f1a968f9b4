// The Standalone's own transport: the position it gives each block, tempo changes, play and
// stop, and what its block step costs.
#include "audio/StandaloneClock.h"
#include "core/AudioThread.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace alc;
using alc::test::ScopedAllocationCounter;

namespace
{
// At this rate a beat lasts 24000 samples at 120 BPM and 19200 at 150 BPM, and the expected
// positions below follow from that.
constexpr double kRate = 48000.0;

/** Latches one block and returns its position (which must be there). */
juce::AudioPlayHead::PositionInfo block(StandaloneClock& clock, int n, double rate = kRate)
{
    // The order matters: the clock has no position until its first beginBlock, and what is read
    // afterwards is where this block starts, not where it ends.
    clock.beginBlock(n, rate);
    const auto position = clock.getPosition();
    EXPECT_TRUE(position.hasValue());
    // An ASSERT can't be used in a function that returns a value, so a missing position is
    // recorded as a failure and a default one is returned rather than dereferencing an empty
    // optional.
    return position.hasValue() ? *position : juce::AudioPlayHead::PositionInfo();
}
} // namespace

TEST(StandaloneClock, GivesEachBlockThePositionOfItsFirstSampleWhateverTheBlockSizes)
{
    StandaloneClock clock;
    EXPECT_FALSE(clock.getPosition().hasValue()) << "no position before the first block";
    ASSERT_TRUE(clock.setTempo(150.0));
    clock.setPlaying(true);

    // One round is 6115 samples, so 50 rounds reach beat 15.9 and cross three bar lines. The empty
    // block must leave the next one at the same position.
    const std::vector<int> sizes{ 1, 7, 441, 512, 1023, 33, 0, 4096, 2 };
    juce::int64 played = 0;
    for (int round = 0; round < 50; ++round)
        for (const int n : sizes)
        {
            const auto p = block(clock, n);
            // Computed afresh from the total sample count, so a rounding error that the clock adds
            // up per block would show.
            const double expected = static_cast<double>(played) * 150.0 / (60.0 * kRate);
            ASSERT_TRUE(p.getIsPlaying());
            ASSERT_EQ(*p.getTimeInSamples(), played);
            ASSERT_NEAR(*p.getPpqPosition(), expected, 1e-9) << played;
            ASSERT_DOUBLE_EQ(*p.getPpqPositionOfLastBarStart(), std::floor(expected / 4.0) * 4.0);
            ASSERT_EQ(*p.getBpm(), 150.0);
            ASSERT_EQ(p.getTimeSignature()->numerator, 4);
            ASSERT_EQ(p.getTimeSignature()->denominator, 4);
            played += n;
        }

    // Ten minutes of odd blocks stay on the sample grid: no error accumulates block by block.
    const juce::int64 tenMinutes = static_cast<juce::int64>(600.0 * kRate);
    // About 56000 more blocks up to 28.8 million samples. Calling beginBlock is enough to move the
    // clock on; nobody has to read the position.
    while (played < tenMinutes)
    {
        clock.beginBlock(509, kRate);
        played += 509;
    }
    const auto p = block(clock, 509);
    const double exact = static_cast<double>(played) * 150.0 / (60.0 * kRate);
    // Converts beats back to samples: at 19200 samples a beat, the limit of 0.001 sample is about
    // 5e-8 beats.
    const double errorSamples = std::abs(*p.getPpqPosition() - exact) * 60.0 * kRate / 150.0;
    EXPECT_LT(errorSamples, 1e-3);
}

TEST(StandaloneClock, ATempoChangeKeepsThePositionContinuousAndBadTempiAreRefused)
{
    StandaloneClock clock;
    clock.setPlaying(true);
    block(clock, 1000); // 120 BPM from ppq 0
    // The 333-sample block starts after the first 1000 samples, at 1000 * 2 / 48000 = 0.0417
    // beats; its own length shows only in the next position.
    const double at1000 = *block(clock, 333).getPpqPosition();
    EXPECT_NEAR(at1000, 1000 * 2.0 / kRate, 1e-12);

    // Changed between two blocks: the block just played still counts at the old tempo.
    ASSERT_TRUE(clock.setTempo(90.0));
    const auto p = block(clock, 512);
    EXPECT_NEAR(*p.getPpqPosition(), at1000 + 333 * 2.0 / kRate, 1e-12);
    EXPECT_EQ(*p.getBpm(), 90.0);
    // ...and from there it moves on at the new one.
    EXPECT_NEAR(*block(clock, 64).getPpqPosition(), *p.getPpqPosition() + 512 * 1.5 / kRate, 1e-12);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 59.99 and 180.01 lie just outside the inclusive range. NaN compares false with everything,
    // so a check that only rejects values below or above the limits would let it through.
    for (const double bad : { nan, inf, -inf, 59.99, 180.01, 0.0, -120.0 })
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(clock.setTempo(bad));
        EXPECT_EQ(clock.getTempo(), 90.0);
    }
    // The upper edge comes last, so the block below must report 180.
    for (const double edge : { 60.0, 180.0 })
        EXPECT_TRUE(clock.setTempo(edge));
    EXPECT_EQ(*block(clock, 1).getBpm(), 180.0);
}

TEST(StandaloneClock, PlayStartsAtBarOneAndStopHoldsThePosition)
{
    StandaloneClock clock;
    const auto idle = block(clock, 512);
    EXPECT_FALSE(idle.getIsPlaying());
    EXPECT_EQ(*idle.getPpqPosition(), 0.0);

    clock.setPlaying(true);
    // 250 blocks of 480 samples are 120000 samples, which is 5 beats at 120 BPM.
    for (int i = 0; i < 250; ++i)
        block(clock, 480);
    const double playedTo = *block(clock, 480).getPpqPosition();
    EXPECT_GT(playedTo, 4.0); // past bar 1

    // Stopped: where it stopped, however many blocks pass.
    clock.setPlaying(false);
    // The block before the stop still counts in full, so the position is held at 5.02, not at 5.0.
    const double heldAt = *block(clock, 480).getPpqPosition();
    EXPECT_NEAR(heldAt, playedTo + 480 * 2.0 / kRate, 1e-12);
    for (int i = 0; i < 10; ++i)
    {
        const auto p = block(clock, 480);
        EXPECT_FALSE(p.getIsPlaying());
        // Exact equality is meant: a stopped clock adds nothing, not even a rounding error.
        EXPECT_EQ(*p.getPpqPosition(), heldAt);
    }

    // Started again: bar 1.
    clock.setPlaying(true);
    auto p = block(clock, 480);
    EXPECT_TRUE(p.getIsPlaying());
    EXPECT_EQ(*p.getPpqPosition(), 0.0);
    EXPECT_EQ(*p.getTimeInSamples(), 0);

    // A start while running changes nothing; a stop and a start between two blocks restart.
    block(clock, 480);
    clock.setPlaying(true);
    EXPECT_GT(*block(clock, 480).getPpqPosition(), 0.0);
    // No block runs between these two calls, so at the next block the playing state looks the same
    // as before. The restart has to be noticed by other means than comparing that state.
    clock.setPlaying(false);
    clock.setPlaying(true);
    p = block(clock, 480);
    EXPECT_TRUE(p.getIsPlaying());
    EXPECT_EQ(*p.getPpqPosition(), 0.0);

    // A block without a rate moves nothing on.
    const double atRateless = *block(clock, 480, 0.0).getPpqPosition();
    EXPECT_EQ(*block(clock, 480).getPpqPosition(), atRateless);
}

// The block step and the setters are both exercised while heap calls and blocking locks are
// counted.
TEST(StandaloneClock, ARateChangeKeepsThePositionAndItsBlockMakesNoHeapCallOrLock)
{
    StandaloneClock clock;
    clock.setPlaying(true);
    block(clock, 441, 44100.0);
    const double before = *block(clock, 441, 44100.0).getPpqPosition();
    // Each block counts at its own rate: 441 samples at 44100 Hz last 10 ms, or 0.02 beats, so
    // this block starts at 0.04 although it runs at 48000 Hz itself.
    const double after = *block(clock, 480, 48000.0).getPpqPosition();
    EXPECT_NEAR(after, before + 441 * 2.0 / 44100.0, 1e-12);
    EXPECT_NEAR(*block(clock, 480, 48000.0).getPpqPosition(), after + 480 * 2.0 / 48000.0, 1e-12);

    ScopedAllocationCounter counter;
    {
        const audioThread::Scope scope;
        double sum = 0.0;
        for (int i = 0; i < 1000; ++i)
        {
            // Halfway through, a tempo change and a restart put those paths under the count too,
            // setters included.
            if (i == 500)
            {
                clock.setTempo(133.0);
                clock.setPlaying(false);
                clock.setPlaying(true);
            }
            clock.beginBlock(256, 48000.0);
            if (const auto p = clock.getPosition())
                sum += *p->getPpqPosition();
        }
        EXPECT_GT(sum, 0.0);
    }
    EXPECT_EQ(counter.heapCalls(), 0u);
    EXPECT_EQ(counter.blockingLocks(), 0u);
}

TEST(StandaloneClock, SettersOnAnotherThreadNeverGiveTheBlockAPositionOutOfItsRules)
{
    // Run under TSan too: the page's thread and the audio thread share only atomics.
    StandaloneClock clock;
    std::atomic<bool> done{ false };
    std::thread page(
        [&]
        {
            for (int i = 0; i < 20000; ++i)
            {
                // i % 121 runs from 0 to 120, so each tempo is valid, from 60 to 180, and none is
                // refused.
                clock.setTempo(60.0 + (i % 121));
                clock.setPlaying(i % 7 != 0);
            }
            // The final values are set before done is stored, so the checks after the join have
            // one known outcome.
            clock.setTempo(133.0);
            clock.setPlaying(true);
            done.store(true);
        });
    int blocks = 0;
    // At least two blocks are checked even if the other thread finishes first.
    while (!done.load() || blocks < 2)
    {
        const auto p = block(clock, 64);
        ASSERT_TRUE(std::isfinite(*p.getPpqPosition()));
        ASSERT_GE(*p.getPpqPosition(), 0.0);
        ASSERT_TRUE(StandaloneClock::isValidTempo(*p.getBpm()));
        // Both values must come from the same latched block; a bar start from a later position
        // could lie past the beat.
        ASSERT_LE(*p.getPpqPositionOfLastBarStart(), *p.getPpqPosition());
        ++blocks;
    }
    page.join();
    const auto last = block(clock, 64);
    EXPECT_EQ(*last.getBpm(), 133.0);
    EXPECT_TRUE(last.getIsPlaying());
}
