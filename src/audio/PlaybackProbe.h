#pragma once

#include "audio/LoopSamples.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace alc
{

/** Change tracker for the transport diagnostics lines (audio thread only). */
struct PlaybackDiagnostics
{
    bool wasActive = false;
    bool wasFreeRunning = true;
    bool srMismatchLogged = false;
    bool blockSplitLogged = false;
    double lastBpm = 0.0;
};

/** At most one line of a kind per interval (audio thread): the per-block diagnostics must keep
    the log bounded whatever the host's block size. */
struct LineLimit
{
    static constexpr double kIntervalSeconds = 2.0;
    double lastSeconds = -1.0e300;

    bool allow(double nowSeconds) noexcept
    {
        if (nowSeconds - lastSeconds < kIntervalSeconds)
            return false;
        lastSeconds = nowSeconds;
        return true;
    }
};

/**
    Every diagnostic field and log line of playback: what the audio thread notices while it
    renders (transport changes, mode switches, seams, gaps, clicks, clipping) and what a swap
    reports. Nothing here changes what is heard. Audio thread only, except where noted; the
    lines go through the log's lock-free producer side.
*/
class PlaybackProbe
{
public:
    /** What a swap that displaced a playing loop found under the lock (preview worker). */
    struct SwapReport
    {
        bool swapped = false;
        double gainCur = 0.0, gainTgt = 0.0, xfade = 0.0;
        bool smoothing = false, hadFadingOut = false, ramping = false;
        long long position = 0;
    };

    /** The player's state that the click line reports. */
    struct BlockState
    {
        double crossfade, volume, stopGain;
        bool hadOutgoing, hasOutgoing;
        int modeCrossfadeRemaining;
        bool freeRunning;
        long long playPos, fadeOutPos;
        bool isFirstBlock;
    };

    /** Host thread in prepare (never concurrent with a block): the block size to expect. */
    void prepared(int samplesPerBlock) noexcept;
    /** Host thread in prepare: the block size given to the last prepare. */
    int expectedBlockSize() const noexcept { return blockSize; }

    /** Preview worker, after the swap's lock: the swap's two lines. */
    static void reportSwap(const SwapReport& report) noexcept;

    void firstBlock(bool hostPlaying, bool directSync, int numSamples) noexcept;
    void checkBlockGap(int numSamples, double rate) noexcept;
    void lockBusy() noexcept;
    void newLoopStarts(const LoopBuffer& loop, const LoopBuffer* outgoing, juce::int64 fadeOutPos,
                       double crossfade) noexcept;

    void freeToSynced(const LoopBuffer& loop, double ppq, int numSamples, bool stopping,
                      double stopGain, bool freeRunning, juce::int64 playPos) noexcept;
    void firstSyncedBuffer(const LoopBuffer& loop, double ppq, int numSamples) noexcept;
    void syncedToFree(const LoopBuffer& loop, double ppq, int numSamples, double previousProgress,
                      double stopGain) noexcept;
    void directSync(double ppq) noexcept;

    void transportState(bool blockSynced, bool freeRunning, double ppq, double bpm,
                        int bufferSampleRate, double hostRate, int numSamples) noexcept;
    void syncPosition(bool blockSynced, const LoopBuffer& loop, double ppq, int numSamples,
                      double tempo, double ppqPerFrame) noexcept;

    /** Every frame of a free block: logs the step across the seam once the index wraps. */
    void freeFrame(const float* channel0, juce::int64 k, juce::int64 E, int F) noexcept
    {
        // The index noted may belong to a longer loop that a swap replaced: it is read only
        // inside this loop's cycle.
        if (lastWrapIndex >= 0 && lastWrapIndex < E && k < lastWrapIndex &&
            lastWrapIndex > E - 4096)
        {
            loopWrapped(channel0, k, E, F);
            lastWrapIndex = -1;
        }
        else
        {
            lastWrapIndex = k;
        }
    }

    void checkOutput(const juce::AudioBuffer<float>& buffer, int numSamples,
                     const BlockState& state) noexcept;

    /** Tests only, before any block: the clock (seconds) the probe measures gaps and limits
        its lines with; null restores the wall clock. */
    using Clock = double (*)();
    static void setClockForTesting(Clock clock) noexcept;
    void modeSwitchOutput(const juce::AudioBuffer<float>& buffer, int numSamples, bool blockSynced,
                          double stopGain, double crossfade, long long playPos) noexcept;

private:
    void loopWrapped(const float* channel0, juce::int64 k, juce::int64 E, int F) noexcept;
    static double now() noexcept;

    PlaybackDiagnostics diagnostics;
    int blockSize = 512;
    double lastBlockTime = 0.0;
    /** The audio clock that gaps are measured against: the time the run of blocks began and
        the seconds of audio the host asked for since. */
    double gapAnchorTime = 0.0;
    double gapAnchorSeconds = 0.0;
    float lastOutputSample = 0.0f;
    /** Largest sample-to-sample step inside the previous block (channel 0). */
    float lastBlockMaxStep = 0.0f;
    LineLimit gapLine, clickLine, peakLine, lockLine, syncLine;
    juce::int64 lastWrapIndex = -1;
    juce::int64 preSyncFreePosition = 0;
    bool modeCrossfadeStarting = false;
    bool freeAfterSyncLogPending = false;
    double lastSyncPpq = 0.0;
    int lastSyncBlockSize = 0;
    int syncBlockCount = 0;
    bool syncDiagStarted = false;
};

} // namespace alc
