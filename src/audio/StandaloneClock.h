#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace alc
{
/**
    The Standalone's own transport. Without a host, the only play head is the audio device's,
    which has no tempo and never plays, so a synced preview could never be heard there; this
    clock gives the engine a tempo, a 4/4 bar grid and a play/stop state that the page sets.
    In a plug-in format the host's play head is used and no clock exists.

    Transport rule: play always starts at bar 1 (ppq 0), like a drum machine's start button;
    stop holds the position where it stopped and reports the transport stopped. A tempo change
    while playing re-anchors the count, so the musical position goes on without a jump.

    Threads:
    - setTempo, setPlaying, getTempo, isPlaying: any thread (the message thread, from the
      page); each is one atomic access.
    - beginBlock, getPosition: the audio thread only. beginBlock is called once at the start of
      every block with that block's length; getPosition then describes the block's first
      sample. Neither allocates, locks or makes a system call.
*/
class StandaloneClock final : public juce::AudioPlayHead
{
public:
    static constexpr double kMinBpm = 60.0;
    static constexpr double kMaxBpm = 180.0;
    static constexpr double kDefaultBpm = 120.0;
    static constexpr int kBeatsPerBar = 4;

    /** Pure: a tempo the clock can run at (finite, 60–180 BPM). */
    static bool isValidTempo(double bpm) noexcept
    {
        return bpm >= kMinBpm && bpm <= kMaxBpm; // false for NaN too
    }

    /** Any thread. False, and the tempo unchanged, for a tempo that is not valid. */
    bool setTempo(double bpm) noexcept;
    /** Any thread: the tempo last set (what the next block plays at). */
    double getTempo() const noexcept { return requestedBpm.load(std::memory_order_relaxed); }

    /** Any thread. Starting a stopped transport restarts it at bar 1; starting a running one
        or stopping a stopped one changes nothing. */
    void setPlaying(bool shouldPlay) noexcept;
    /** Any thread: the state last set. */
    bool isPlaying() const noexcept { return requestedPlaying.load(std::memory_order_relaxed); }

    /** Audio thread, at the start of each block: moves the position on by the previous block,
        takes the latest tempo and play state, and latches the position of this block's first
        sample. A rate that is not positive leaves the position where it is. */
    void beginBlock(int numSamples, double sampleRate) noexcept;

    /** Audio thread: the position latched by the last beginBlock (empty before the first). */
    juce::Optional<PositionInfo> getPosition() const override;

private:
    double ppqAtBlockStart() const noexcept;

    // Set from any thread, read by the audio thread.
    std::atomic<double> requestedBpm{ kDefaultBpm };
    std::atomic<bool> requestedPlaying{ false };
    /** Raised by each start of a stopped transport, so a stop and a start that both fall
        between two blocks still restart at bar 1. */
    std::atomic<std::uint32_t> starts{ 0 };

    // Audio thread only. The position is an anchor plus samples counted since it, rather than
    // a sum of per-block increments: over an hour of blocks it stays exact to the sample.
    double bpm = kDefaultBpm;
    double rate = 0.0;
    bool running = false;
    std::uint32_t startsSeen = 0;
    double anchorPpq = 0.0;
    juce::int64 samplesSinceAnchor = 0;
    juce::int64 samplesSinceStart = 0;
    juce::int64 pendingSamples = 0; // the previous block's length while running
    bool latched = false;
    PositionInfo position;
};
} // namespace alc
