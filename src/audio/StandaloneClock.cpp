/*
 * Turns tempo and play requests into a position that stays fixed for a whole audio block. The
 * setters only write atomics; beginBlock counts the previous block, re-anchors on a new tempo or
 * rate, applies a restart and latches the result, which getPosition copies out. That order
 * matters, as each step works on the position the one before it left.
 */
#include "audio/StandaloneClock.h"

#include <cmath>

namespace alc
{
static_assert(std::atomic<double>::is_always_lock_free,
              "the audio thread reads the tempo without a lock");

bool StandaloneClock::setTempo(double newBpm) noexcept
{
    if (!isValidTempo(newBpm))
        return false;
    requestedBpm.store(newBpm, std::memory_order_relaxed);
    return true;
}

void StandaloneClock::setPlaying(bool shouldPlay) noexcept
{
    // The exchange lets just one of several simultaneous starts count as the transition from
    // stopped.
    if (requestedPlaying.exchange(shouldPlay, std::memory_order_relaxed) == shouldPlay)
        return;
    if (shouldPlay)
        starts.fetch_add(1, std::memory_order_relaxed);
}

double StandaloneClock::ppqAtBlockStart() const noexcept
{
    if (rate <= 0.0)
        return anchorPpq;
    // At 120 BPM and 48000 Hz, 24000 samples past the anchor add 24000 * 120 / (60 * 48000) = 1
    // quarter note.
    return anchorPpq + static_cast<double>(samplesSinceAnchor) * bpm / (60.0 * rate);
}

void StandaloneClock::beginBlock(int numSamples, double sampleRate) noexcept
{
    // The previous block was played at the tempo and rate it was latched with.
    samplesSinceAnchor += pendingSamples;
    samplesSinceStart += pendingSamples;
    pendingSamples = 0;

    const double newBpm = requestedBpm.load(std::memory_order_relaxed);
    const bool rateKnown = sampleRate > 0.0 && std::isfinite(sampleRate);
    const double newRate = rateKnown ? sampleRate : rate;
    if (!juce::exactlyEqual(newBpm, bpm) || !juce::exactlyEqual(newRate, rate))
    {
        // Re-anchored where the old tempo and rate brought it: the position goes on unbroken.
        anchorPpq = ppqAtBlockStart();
        samplesSinceAnchor = 0;
        // Overwritten only now, because ppqAtBlockStart above still needed the old tempo and rate.
        bpm = newBpm;
        rate = newRate;
    }

    const std::uint32_t startCount = starts.load(std::memory_order_relaxed);
    // Several starts since the last block collapse into one restart, and testing for inequality
    // survives the counter wrapping.
    if (startCount != startsSeen)
    {
        startsSeen = startCount;
        anchorPpq = 0.0;
        samplesSinceAnchor = 0;
        samplesSinceStart = 0;
    }
    running = requestedPlaying.load(std::memory_order_relaxed);

    const double ppq = ppqAtBlockStart();
    position = PositionInfo();
    position.setBpm(bpm);
    position.setTimeSignature(TimeSignature{ kBeatsPerBar, 4 });
    position.setPpqPosition(ppq);
    // At ppq 9.5 the bar index is floor(2.375) = 2, counted from zero, and the bar starts at ppq
    // 8.
    position.setPpqPositionOfLastBarStart(std::floor(ppq / kBeatsPerBar) * kBeatsPerBar);
    position.setBarCount(static_cast<juce::int64>(std::floor(ppq / kBeatsPerBar)));
    position.setTimeInSamples(samplesSinceStart);
    if (rate > 0.0)
        position.setTimeInSeconds(static_cast<double>(samplesSinceStart) / rate);
    position.setIsPlaying(running);
    latched = true;

    // A block without a rate is not counted: there is no telling how long it lasted.
    if (running && rateKnown && numSamples > 0)
        pendingSamples = numSamples;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> StandaloneClock::getPosition() const
{
    if (!latched)
        return {};
    return position;
}
} // namespace alc
