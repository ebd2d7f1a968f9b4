#pragma once

#include "audio/LoopBuffer.h"
#include "audio/LoopLoader.h"
#include "audio/NotificationWake.h"
#include "audio/PlaybackProbe.h"
#include "audio/RenderState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace alc
{

/**
    The preview engine: plays one render as an endless 32-beat loop, free-running while the
    host transport is stopped and locked to the host's musical position while it runs.

    Loading (loadAndPlay and everything it calls) runs on the preview controller's single
    worker thread; rendering (processBlock) runs on the host's audio thread and only ever tries
    bufferLock. Inside, three parts: the loader (LoopLoader: source, decode, resample), the
    render state that only the audio thread touches (a swap is handed over to it, see
    SwapHandover) and the probe (PlaybackProbe: every diagnostic field and line). The worker's
    side lives in AudioPlayer.cpp, the audio-thread side in AudioPlayerCommon.cpp.
*/
class AudioPlayer
{
public:
    using Renders = std::map<int, std::string>;
    using CancelCheck = std::function<bool()>;

    static constexpr int kAudioCacheCapacity = 5;
    static constexpr int kNumPeaks = 128;
    static constexpr int kConnectTimeoutMs = 30000;
    /** How far the host's position may be from our own count before the loop re-syncs, and
        the crossfade of a re-sync (a host jump, a loop region's end). */
    static constexpr double kResyncToleranceSeconds = 0.001;
    static constexpr double kResyncFadeSeconds = 0.01;

    /** Message thread. */
    AudioPlayer();
    ~AudioPlayer();

    /** Host thread that calls prepareToPlay (never concurrent with processBlock). Starts from
        the volume last set and from silence unless a loop plays and no stop is pending: a stop
        that had not finished fading ends here, as no block could fade it meanwhile. */
    void prepare(double sampleRate, int samplesPerBlock);

    /** Host thread that calls releaseResources (never concurrent with processBlock). Ends
        playback at once, without a fade (the host renders no block to fade in), supersedes
        every queued or running load, and reports the stop; the output is silent until a new
        play. */
    void release() noexcept;

    /** Any thread. Clamps to 0..1; the audio thread picks the new target up at its next block
        and ramps to it over 10 ms from the value then playing. */
    void setVolume(float newVolume);

    /** How a finished load is installed. */
    enum class Install
    {
        replacing,       // whatever plays or fades out is replaced; an earlier stop is abandoned
        intoPlayingLoop, // a reload: only while a loop plays and no stop is pending
    };

    /** Any thread. With it on, a load whose render is not at the host tempo is stretched to
        it with its pitch kept: the render plays at once as it is (faster or slower), and the
        pitch-kept loop replaces it, at the same position, as soon as it is made. Off by
        default: the render played faster or slower, as always. Takes effect at the next load. */
    void setKeepPitch(bool on) noexcept { keepPitch.store(on); }
    bool getKeepPitch() const noexcept { return keepPitch.load(); }

    /** Preview worker. Chooses the render nearest hostBpm, loads it and installs it with a
        crossfade. True when the new loop is installed and playing. isCancelled is asked
        between download chunks, before the swap and once more under the swap's lock; a stop()
        that lands during the swap makes the new loop fade out at once. semitones (clamped to
        -6..+5) transposes the loop in the same stretch pass as Keep pitch's tempo; the
        untransposed render is heard first, as with Keep pitch, and the transposed loop takes
        over at the same position. */
    bool loadAndPlay(const Renders& renders, double hostBpm, const CancelCheck& isCancelled,
                     Install install = Install::replacing, int semitones = 0);

    /** Any thread (pure): two stretch tempos make the same loop (0.005 BPM: under 0.15 cent
        at 60 BPM), so a host's rounding noise never stretches again. */
    static bool isSameStretchTempo(double a, double b) noexcept { return std::abs(a - b) < 0.005; }

    /** Audio thread only. Adds the preview to buffer (the caller has cleared it). */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead,
                      double hostBpm);

    /** Any thread (pure): position of ppq within the 32-beat cycle, in [0, 1). */
    static double ppqToLoopFraction(double ppq) noexcept;

    /** Any thread (pure): whether a tempo the host reports can be played at all (finite and
        within 1..999 BPM). A tempo that cannot is host noise, never a new tempo. */
    static bool isPlausibleTempo(double bpm) noexcept { return bpm >= 1.0 && bpm <= 999.0; }

    /** Any thread (pure): the render tempo played for hostBpm; 0 when renders hold no
        positive tempo. */
    static int chooseRenderBpm(const Renders& renders, double hostBpm);

    /** Any thread. The audio thread fades out over 50 ms and then stops. Every stop is
        counted (before the flag is raised), so that a load queued or running when it came can
        tell that it has been superseded. */
    void stop() noexcept
    {
        stopRequests.fetch_add(1);
        stopping.store(true);
    }

    /** Any thread: stops requested so far. */
    std::uint32_t getStopCount() const noexcept { return stopRequests.load(); }

    /** Any thread: a stop has been requested and its fade has not finished. */
    bool isStopping() const noexcept { return stopping.load(); }

    /** Any thread. */
    double getProgress() const noexcept { return progress.load(std::memory_order_relaxed); }
    bool isPlaying() const noexcept { return playing.load(); }
    bool wasLastLoadCacheHit() const noexcept { return loader.wasLastLoadCacheHit(); }
    bool wasLastLoadPrefetchHit() const noexcept { return loader.wasLastLoadPrefetchHit(); }

    /** Message thread: copy of the 128 peaks of the loop that plays (empty before the first). */
    std::vector<float> extractPeaks() const;

    /** Preview worker (any thread): copy of the render map of the loop that plays. */
    Renders getCurrentRenders() const;

    /** Message thread: destroys the outgoing loops the audio thread parked after their fades. */
    void drainPendingDelete();

    /** Message thread: whether an outgoing loop is parked, waiting for drainPendingDelete. */
    bool hasParkedLoop() const;

    /** Any thread: how many parked loops the audio thread itself had to release because their
        voice's slot was still full (a safety net: every swap and every drain empty the slots,
        so a voice cannot finish a second fade before its slot is free). */
    int getAudioThreadReleaseCount() const noexcept { return audioThreadReleases.load(); }

    /** Any thread: the rate given to the last prepare. */
    double getHostSampleRate() const noexcept { return hostSampleRate.load(); }

    /** Message thread (the editor's poll, through the controller): whether the first block of
        a new loop has played, or a stop has ended playback, since the last call. Each raise
        reports once. */
    bool consumeFirstBlockNotification() noexcept
    {
        return firstBlockNotificationPending.exchange(false);
    }
    bool consumeStopNotification() noexcept { return stopNotificationPending.exchange(false); }

    /** Any thread: notified after each notification flag is raised, here and in the
        controller, so the editor's poll runs at once. */
    NotificationWake& getNotificationWake() noexcept { return notificationWake; }

private:
    struct SwapOutcome;
    struct BlockMode;
    struct BlockVoices;

    // --- worker side (AudioPlayer.cpp) --------------------------------------------------------
    /** samePosition: the new loop takes over where the one that plays is (a pitch-kept copy
        of it), scaled to its own cycle, instead of starting from its first frame. */
    SwapOutcome swapIn(std::unique_ptr<LoopBuffer> loop, Install install,
                       const CancelCheck& isCancelled, bool samePosition = false);
    /** Preview worker: installs loop, logs the swap and releases what it displaced. */
    bool install(std::unique_ptr<LoopBuffer> loop, Install how, const CancelCheck& isCancelled,
                 bool samePosition, int renderBpm);
    void handOverSwapGains(bool stopFadeWasRunning);
    /** Whether a loop of renderBpm, stretched to stretchedToBpm (0: not stretched) and
        transposed by semitones, plays with no stop pending (a reload's renders are those of the
        loop that plays, so the tempo names the render). */
    bool playsRender(int renderBpm, double stretchedToBpm, int semitones) const;

    // --- audio-thread side (AudioPlayerCommon.cpp) --------------------------------------------
    void renderLocked(juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead,
                      double hostBpm, bool isFirstBlock);
    void takeOverHandedSwap() noexcept;
    void publishGains() noexcept;
    void endStopWithoutLoop(bool stopRequested) noexcept;
    BlockMode followTransport(const LoopBuffer& loop, juce::AudioPlayHead* playHead, double hostBpm,
                              bool stopRequested, int numSamples) noexcept;
    void hostStopped(const LoopBuffer& loop, BlockMode& mode, int numSamples) noexcept;
    void hostStartedUnderFreeLoop(const LoopBuffer& loop, const BlockMode& mode,
                                  int numSamples) noexcept;
    void syncedBlock(const LoopBuffer& loop, BlockMode& mode, int numSamples) noexcept;
    void directSyncBlock(BlockMode& mode) noexcept;
    void followOwnClock(const LoopBuffer& loop, BlockMode& mode) noexcept;
    /** The frame of loop's cycle that ppq maps to, always inside the cycle. */
    static juce::int64 frameAt(const LoopBuffer& loop, double ppq) noexcept;
    void beginStopFade() noexcept;
    juce::int64 mixBlock(juce::AudioBuffer<float>& buffer, const BlockVoices& voices,
                         const BlockMode& mode) noexcept;
    void storePosition(const BlockMode& mode, juce::int64 counter, const LoopBuffer& loop,
                       int numSamples) noexcept;
    void advanceOutgoing(const BlockMode& mode, int numSamples) noexcept;
    void endStopFadeIfDone(bool stopRequested) noexcept;
    void raiseStopNotification() noexcept;
    /** Host thread with bufferLock held, no block running: playback ends without a fade. */
    void endPlaybackNow() noexcept;
    /** With bufferLock held: whether any loop is fading out. */
    bool hasOutgoing() const noexcept;
    /** Worker, bufferLock held: an empty outgoing slot, else the one fading the quietest. */
    int outgoingSlotForSwap() const noexcept;

    // The loop slots and the swap hand-over: bufferLock.
    mutable juce::SpinLock bufferLock;
    std::unique_ptr<LoopBuffer> currentBuffer;
    std::unique_ptr<LoopBuffer> fadingOut[kMaxOutgoing];
    // A loop fading out is parked in its voice's slot once its fade is over: the audio thread
    // never frees memory. The message thread drains the slots, and every swap (on the worker)
    // takes what they hold, so a voice's slot is empty again before the voice can finish its
    // next fade.
    std::unique_ptr<LoopBuffer> parkedLoops[kMaxOutgoing];
    SwapHandover handover;

    // Audio thread only (and prepare).
    RenderState render;
    PlaybackProbe probe;

    // What plays, for the editor and reloads: peaksLock.
    Renders currentRenders;
    std::vector<float> waveformPeaks;
    mutable juce::SpinLock peaksLock;

    // Shared between the threads.
    std::atomic<bool> playing{ false };
    std::atomic<bool> keepPitch{ false };
    std::atomic<bool> stopping{ false };
    std::atomic<std::uint32_t> stopRequests{ 0 };
    std::atomic<juce::int64> playPos{ 0 };
    std::atomic<bool> isFreeRunningMode{ false };
    std::atomic<bool> stopNotificationPending{ false };
    std::atomic<double> progress{ 0.0 };
    std::atomic<bool> hostPlaying{ false };
    // Written by the worker under bufferLock; atomic because the first-block line reads it
    // before the audio thread has tried the lock.
    std::atomic<bool> startDirectSync{ false };
    std::atomic<bool> firstBlockPending{ false };
    std::atomic<bool> firstBlockNotificationPending{ false };
    // Raised after each of the notification flags above, so the editor's poll runs at once.
    NotificationWake notificationWake;
    // Read by the worker while the host may re-prepare, hence atomic.
    std::atomic<double> hostSampleRate{ 44100.0 };

    LoopLoader loader{ hostSampleRate, kConnectTimeoutMs };

    // Volume hand-off from any thread to the audio thread: the value is stored before the flag
    // is raised and read after the audio thread has taken the flag down.
    std::atomic<float> requestedVolume{ 0.8f };
    std::atomic<bool> volumeRequestPending{ false };
    std::atomic<int> audioThreadReleases{ 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioPlayer)
};

} // namespace alc
