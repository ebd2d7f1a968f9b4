// Worker side of the preview engine: render choice, loading through the loader, and the swap
// that hands a loop to the audio thread. Everything here runs on the preview worker, except
// prepare (host thread), setVolume (any thread) and the message-thread accessors at the end.
#include "audio/AudioPlayer.h"

#include "audio/LoopStretcher.h"
#include "core/AudioThread.h"
#include "core/DiagnosticLog.h"

#include <cmath>

namespace alc
{
namespace
{
bool cancelled(const AudioPlayer::CancelCheck& isCancelled)
{
    return isCancelled && isCancelled();
}

/** loop transposed by semitones and, when toBpm is set, stretched so that 32 beats at toBpm
    fill its cycle, pitch kept; with toBpm 0 the cycle keeps its length (the player still plays
    it faster or slower). One pass of the stretcher does both. Null (logged by the stretcher)
    when it refuses. Its cycle is the one the player hears: the seam frame (the last, heard at
    the cycle's start) leads. */
std::unique_ptr<LoopBuffer> stretchedCopy(const LoopBuffer& loop, double toBpm, int semitones)
{
    const auto E = loop.effectiveLoop;
    const int channels = loop.audio.getNumChannels();
    juce::AudioBuffer<float> cycle(channels, static_cast<int>(E));
    for (int c = 0; c < channels; ++c)
    {
        cycle.copyFrom(c, 0, loop.audio, c, 0, static_cast<int>(E));
        cycle.setSample(c, 0, loop.audio.getSample(c, static_cast<int>(E)));
    }
    const int target =
        toBpm > 0.0
            ? static_cast<int>(std::llround(static_cast<double>(loop.sampleRate) * 1920.0 / toBpm))
            : static_cast<int>(E);
    juce::AudioBuffer<float> stretched;
    if (LoopStretcher::stretch(cycle, loop.sampleRate, target, semitones, stretched) !=
        LoopStretcher::Result::ok)
        return nullptr;

    auto out = std::make_unique<LoopBuffer>();
    out->audio.setSize(channels, target + 1);
    for (int c = 0; c < channels; ++c)
    {
        out->audio.copyFrom(c, 0, stretched, c, 0, target);
        // The seam frame: heard at the cycle's start, so the cycle is the stretched loop.
        out->audio.setSample(c, target, stretched.getSample(c, 0));
    }
    out->sampleRate = loop.sampleRate;
    out->numChannels = loop.numChannels;
    out->bpm = loop.bpm;
    out->stretchedToBpm = toBpm;
    out->semitones = semitones;
    out->fadeLen = 1;
    out->effectiveLoop = target;
    out->loopLen = target + 1;
    if (!out->isPlayable())
        return nullptr;
    return out;
}
} // namespace

static_assert(AudioPlayer::kAudioCacheCapacity == LoopLoader::kAudioCacheCapacity);

/** What a swap did, for the lines and releases that follow it outside the lock. */
struct AudioPlayer::SwapOutcome
{
    bool installed = false;
    PlaybackProbe::SwapReport report;
    // Loops that the swap displaced (or the loop it dropped), released after the lock, so the
    // audio thread never finds the lock held for a deallocation.
    std::unique_ptr<LoopBuffer> released[kMaxOutgoing + 1];
    // The loops the audio thread parked since the last drain, taken by every swap.
    std::unique_ptr<LoopBuffer> parked[kMaxOutgoing];
};

AudioPlayer::AudioPlayer() = default;

AudioPlayer::~AudioPlayer() = default;

// --- render choice ---------------------------------------------------------------------------

int AudioPlayer::chooseRenderBpm(const Renders& renders, double hostBpm)
{
    if (renders.empty())
        return 0;

    const int target = static_cast<int>(std::round(hostBpm));
    if (renders.count(target) != 0)
        return target;

    const auto upperIt = renders.upper_bound(target);
    if (upperIt == renders.end())
        return renders.rbegin()->first;
    if (upperIt == renders.begin())
        return renders.begin()->first;

    const int upper = upperIt->first;
    const int lower = std::prev(upperIt)->first;
    // An equal distance chooses the lower tempo.
    return (upper - target < target - lower) ? upper : lower;
}

// --- host format and volume ------------------------------------------------------------------

void AudioPlayer::prepare(double sampleRate, int samplesPerBlock)
{
    audioThread::assertNotOnAudioThread();
    const double oldRate = hostSampleRate.load();
    diagLogf("[PREPARE] sampleRate: %s -> %s, samplesPerBlock: %s -> %s",
             juce::String(oldRate).toRawUTF8(), juce::String(sampleRate).toRawUTF8(),
             juce::String(probe.expectedBlockSize()).toRawUTF8(),
             juce::String(samplesPerBlock).toRawUTF8());
    hostSampleRate.store(sampleRate);

    if (std::abs(sampleRate - oldRate) > 1.0)
    {
        int loadedRate = 0;
        bool loaded = false;
        {
            const juce::SpinLock::ScopedLockType lock(bufferLock);
            if (currentBuffer != nullptr)
            {
                loaded = true;
                loadedRate = currentBuffer->sampleRate;
            }
        }
        // The loaded loop keeps playing at its own rate; the next load uses the new one.
        if (loaded)
            diagLogf("[PREPARE] WARNING: sample rate changed while buffer loaded! Buffer SR=%s, "
                     "New host SR=%s",
                     juce::String(loadedRate).toRawUTF8(), juce::String(sampleRate).toRawUTF8());
    }

    // A swap may be handed over while the host re-prepares; the audio thread is not rendering
    // now (the host never prepares during a block), so its own state may be reset here and
    // holding the lock costs nothing.
    const juce::SpinLock::ScopedLockType lock(bufferLock);
    probe.prepared(samplesPerBlock);

    // A stop whose fade had not finished when the host stopped rendering ends now: starting its
    // fade again from full level would replay a loop the user had stopped.
    if (stopping.load())
        endPlaybackNow();

    // The volume the user set, never a default: a louder start would be heard as a jump.
    render.volumeGain.reset(static_cast<int>(std::floor(0.01 * sampleRate)));
    render.volumeGain.setCurrentAndTargetValue(
        static_cast<double>(requestedVolume.load(std::memory_order_relaxed)));
    render.isSynced = false;
    render.firstSyncedPending = false;
    render.modeXfadeRemaining = 0;
    render.modeVoiceSlot = -1;
    render.nextPpqValid = false;
    // No crossfade survives a re-prepare: loops fading out are parked by the next block.
    for (int k = 0; k < kMaxOutgoing; ++k)
    {
        render.outgoing[k] = {};
        handover.outgoingStart[k] = {};
        handover.outgoingLevel[k] = 0.0;
    }
    LoopGains gains;
    gains.crossfade.reset(static_cast<int>(std::floor(0.08 * sampleRate)));
    gains.crossfade.setCurrentAndTargetValue(1.0);
    handover.stopFadeFrames = static_cast<int>(std::floor(0.05 * sampleRate));
    gains.stopFade.reset(handover.stopFadeFrames);
    gains.stopFade.setCurrentAndTargetValue(1.0);
    // Over whatever a waiting swap had set, as the reset always wins over an earlier swap.
    render.gains = gains;
    handover.published = gains;
    if (handover.gainsPending)
        handover.gains = gains;
}

void AudioPlayer::release() noexcept
{
    audioThread::assertNotOnAudioThread();
    stopRequests.fetch_add(1);
    const juce::SpinLock::ScopedLockType lock(bufferLock);
    endPlaybackNow();
}

void AudioPlayer::endPlaybackNow() noexcept
{
    stopping.store(false);
    playPos.store(0);
    firstBlockPending.store(false);
    if (playing.exchange(false))
        raiseStopNotification();
}

void AudioPlayer::setVolume(float newVolume)
{
    requestedVolume.store(juce::jlimit(0.0f, 1.0f, newVolume), std::memory_order_relaxed);
    volumeRequestPending.store(true, std::memory_order_release);
}

// --- loading -----------------------------------------------------------------------------------

bool AudioPlayer::loadAndPlay(const Renders& renders, double hostBpm,
                              const CancelCheck& isCancelled, Install install, int semitones)
{
    audioThread::assertNotOnAudioThread();
    const int chosen = chooseRenderBpm(renders, hostBpm);
    const int target = static_cast<int>(std::round(hostBpm));
    if (chosen <= 0)
    {
        diagLogf("[PLAY-CHAIN] selectBpm REJECTED hostBpm=%.1f selectedBpm=%d rendersSize=%d",
                 hostBpm, chosen, static_cast<int>(renders.size()));
        return false;
    }
    if (chosen != target)
        diagLogf("[RENDER_MISMATCH] hostBpm=%s, selectedRender=%s (available: %s renders)",
                 juce::String(hostBpm).toRawUTF8(), juce::String(chosen).toRawUTF8(),
                 juce::String((int)renders.size()).toRawUTF8());

    // With the pitch kept, the loop wanted is the render stretched to the host's tempo; a key
    // shift transposes it in the same pass (without Keep pitch the shifted loop keeps its
    // length, so the player's speed change adds its own pitch to the shift, as before).
    const bool retime = keepPitch.load() && std::isfinite(hostBpm) && hostBpm > 0.0 &&
                        !isSameStretchTempo(hostBpm, chosen);
    const int shift =
        juce::jlimit(LoopStretcher::kMinSemitones, LoopStretcher::kMaxSemitones, semitones);
    const bool stretch = retime || shift != 0;
    const double stretchedTo = retime ? hostBpm : 0.0;
    if (install == Install::intoPlayingLoop && playsRender(chosen, stretchedTo, shift))
    {
        // A second copy of the loop that plays, crossfaded in phase with it, would only swell
        // by 3 dB: the loop plays on as it is.
        diagLogf("[PLAY-CHAIN] reload skipped bpm=%d (that render already plays)", chosen);
        return true;
    }

    std::vector<float> peaks;
    auto buffer = loader.loadLoop(renders.at(chosen), chosen, isCancelled, kNumPeaks, peaks);
    if (!peaks.empty())
    {
        const juce::SpinLock::ScopedLockType lock(peaksLock);
        waveformPeaks.swap(peaks);
    }
    if (buffer == nullptr)
    {
        diagLogf("[PLAY-CHAIN] loadOgg returned nullptr for bpm=%d (http or decode failed; see "
                 "[HTTP] above)",
                 chosen);
        return false;
    }
    if (cancelled(isCancelled))
    {
        diagLogf("[PLAY-CHAIN] CANCELLED before swap bpm=%d", chosen);
        return false;
    }

    if (stretch && install == Install::intoPlayingLoop)
    {
        // A reload: the loop that plays goes on until the pitch-kept one is made.
        auto kept = stretchedCopy(*buffer, stretchedTo, shift);
        if (kept != nullptr)
            buffer = std::move(kept);
        if (cancelled(isCancelled))
            return false;
    }
    std::unique_ptr<LoopBuffer> source;
    if (stretch && install == Install::replacing)
    {
        // A click is heard at once: the render plays faster or slower first, and the
        // pitch-kept loop (~40 ms of stretching) takes over at the same position.
        source = std::make_unique<LoopBuffer>();
        source->audio.makeCopyOf(buffer->audio);
        source->sampleRate = buffer->sampleRate;
        source->numChannels = buffer->numChannels;
        source->bpm = buffer->bpm;
        source->loopLen = buffer->loopLen;
        source->effectiveLoop = buffer->effectiveLoop;
        source->fadeLen = buffer->fadeLen;
    }

    if (!this->install(std::move(buffer), install, isCancelled, false, chosen))
        return false;
    {
        const juce::SpinLock::ScopedLockType lock(peaksLock);
        currentRenders = renders;
    }
    if (source == nullptr)
        return true;

    const double stretchStart = juce::Time::getMillisecondCounterHiRes();
    auto kept = stretchedCopy(*source, stretchedTo, shift);
    source.reset();
    if (kept == nullptr || cancelled(isCancelled))
        return true; // the render plays on as it is
    diagLogf("[PLAY-CHAIN] %s bpm=%d -> %.3f shift=%+d stretch_ms=%.1f",
             retime ? "pitch kept" : "transposed", chosen, retime ? hostBpm : 0.0, shift,
             juce::Time::getMillisecondCounterHiRes() - stretchStart);
    this->install(std::move(kept), Install::intoPlayingLoop, isCancelled, true, chosen);
    return true;
}

bool AudioPlayer::install(std::unique_ptr<LoopBuffer> loop, Install how,
                          const CancelCheck& isCancelled, bool samePosition, int renderBpm)
{
    auto outcome = swapIn(std::move(loop), how, isCancelled, samePosition);
    if (!outcome.installed)
    {
        diagLogf(how == Install::intoPlayingLoop
                     ? "[PLAY-CHAIN] CANCELLED before swap bpm=%d (nothing plays to reload)"
                     : "[PLAY-CHAIN] CANCELLED before swap bpm=%d",
                 renderBpm);
        return false; // the loaded loop goes with the outcome, outside the lock
    }
    PlaybackProbe::reportSwap(outcome.report);
    for (auto& released : outcome.released)
        released.reset();
    return true;
}

AudioPlayer::SwapOutcome AudioPlayer::swapIn(std::unique_ptr<LoopBuffer> loop, Install install,
                                             const CancelCheck& isCancelled, bool samePosition)
{
    SwapOutcome outcome;
    const juce::SpinLock::ScopedLockType lock(bufferLock);
    for (int k = 0; k < kMaxOutgoing; ++k)
        outcome.parked[k] = std::move(parkedLoops[k]);

    // Checked again under the lock: a stop() (any thread, no lock) that supersedes this load
    // may have come since the last check. The stop count is read first, so a stop that comes
    // after the check is seen at the end of the swap and still wins.
    const auto stopsBefore = stopRequests.load();
    const bool wasPlaying = playing.load();
    const bool wasStopping = stopping.load();
    if (cancelled(isCancelled) ||
        (install == Install::intoPlayingLoop && (!wasPlaying || wasStopping)))
    {
        outcome.released[0] = std::move(loop);
        return outcome;
    }

    // Where the loop that plays goes on, in the new loop's cycle (a synced loop follows the
    // host's position anyway).
    juce::int64 startFrame = 0;
    if (samePosition && wasPlaying && currentBuffer != nullptr && currentBuffer->effectiveLoop > 0)
        startFrame = static_cast<juce::int64>(
            static_cast<double>(handover.currentNextFrame % currentBuffer->effectiveLoop) *
            static_cast<double>(loop->effectiveLoop) /
            static_cast<double>(currentBuffer->effectiveLoop));

    if (wasPlaying)
    {
        // The loop that plays fades out from the frame it would play next and from the level it
        // has reached, beside any that still fade out from earlier swaps. When the loop the
        // previous swap installed has not been heard yet, it is replaced instead, and the loops
        // being heard stay as they are.
        const bool replacesUnheard = handover.swapPending;
        const auto& gains = handover.gainsToStartFrom();
        const bool hadOutgoing = hasOutgoing();
        juce::int64 fadeFrom = handover.currentNextFrame;
        if (replacesUnheard)
        {
            outcome.released[0] = std::move(currentBuffer);
            if (handover.lastOutgoingSlot >= 0)
                fadeFrom = handover.outgoingStart[handover.lastOutgoingSlot].counter;
        }
        else
        {
            const int slot = outgoingSlotForSwap();
            outcome.released[1] = std::move(fadingOut[slot]);
            fadingOut[slot] = std::move(currentBuffer);
            OutgoingVoice voice;
            voice.counter = fadeFrom;
            // The level at which the loop fading out is heard now: sin(level * pi/2) is its gain.
            const double x = gains.crossfade.getCurrentValue();
            voice.level = gains.equalPower ? x
                                           : std::asin(juce::jlimit(0.0, 1.0, x)) /
                                                 juce::MathConstants<double>::halfPi;
            voice.step = -1.0 / std::max(1.0, std::floor(hostSampleRate.load() * 0.08));
            handover.outgoingStart[slot] = voice;
            handover.outgoingPending[slot] = true;
            handover.lastOutgoingSlot = slot;
        }
        outcome.report = { true,
                           gains.crossfade.getCurrentValue(),
                           gains.crossfade.getTargetValue(),
                           (double)handover.lastBlockCrossfade,
                           gains.crossfade.isSmoothing(),
                           hadOutgoing,
                           handover.lastBlockCrossfadeRamping,
                           (long long)fadeFrom };
    }
    else
    {
        for (int k = 0; k < kMaxOutgoing; ++k)
        {
            outcome.released[k + 1] = std::move(fadingOut[k]);
            handover.outgoingStart[k] = {};
            handover.outgoingPending[k] = true;
        }
        handover.lastOutgoingSlot = -1;
        outcome.released[0] = std::move(currentBuffer);
    }
    currentBuffer = std::move(loop);
    handOverSwapGains(wasPlaying && wasStopping);
    handover.swapPending = true;

    playPos.store(startFrame);
    isFreeRunningMode.store(true);

    // A stop that came before the request (the play handler stops what plays, then queues the
    // load) is abandoned; a reload leaves the stop flag alone, it found none.
    if (install == Install::replacing)
        stopping.store(false);
    // Set from the transport as it is now, so a flag left over from an earlier load never skips
    // the free-to-synced crossfade.
    startDirectSync.store(hostPlaying.load());
    // A same-position swap goes on with what plays: it is no new start.
    if (!samePosition)
        firstBlockPending.store(true);
    playing.store(true);

    // A stop that landed during the swap: the new loop fades out at once.
    if (stopRequests.load() != stopsBefore)
        stopping.store(true);
    outcome.installed = true;
    return outcome;
}

void AudioPlayer::handOverSwapGains(bool stopFadeWasRunning)
{
    LoopGains next = handover.gainsToStartFrom();
    const double rate = hostSampleRate.load();
    const int frames = static_cast<int>(std::floor(rate * (hasOutgoing() ? 0.08 : 0.001)));
    next.crossfade.reset(frames);
    next.crossfade.setCurrentAndTargetValue(0.0);
    next.crossfade.setTargetValue(1.0);
    next.equalPower = hasOutgoing();

    if (stopFadeWasRunning && frames > 0)
    {
        // The play handler stops before it queues a load: bring the level back up over the
        // crossfade instead of jumping to full level, so the outgoing loop continues from the
        // level it had reached.
        const double level = next.stopFade.getCurrentValue();
        next.stopFade.reset(frames);
        next.stopFade.setCurrentAndTargetValue(level);
        next.stopFade.setTargetValue(1.0);
    }
    else
    {
        next.stopFade.reset(handover.stopFadeFrames);
        next.stopFade.setCurrentAndTargetValue(1.0);
    }
    handover.gains = next;
    handover.gainsPending = true;
}

int AudioPlayer::outgoingSlotForSwap() const noexcept
{
    int quietest = 0;
    double lowest = 2.0;
    for (int k = 0; k < kMaxOutgoing; ++k)
    {
        if (fadingOut[k] == nullptr)
            return k;
        const double level = handover.outgoingPending[k] ? handover.outgoingStart[k].level
                                                         : handover.outgoingLevel[k];
        if (level < lowest)
        {
            lowest = level;
            quietest = k;
        }
    }
    return quietest; // more swaps than slots within one fade: the quietest loop stops
}

bool AudioPlayer::playsRender(int renderBpm, double stretchedToBpm, int semitones) const
{
    const juce::SpinLock::ScopedLockType lock(bufferLock);
    return playing.load() && !stopping.load() && currentBuffer != nullptr &&
           currentBuffer->bpm == renderBpm && currentBuffer->semitones == semitones &&
           (currentBuffer->stretchedToBpm > 0.0) == (stretchedToBpm > 0.0) &&
           isSameStretchTempo(currentBuffer->stretchedToBpm, stretchedToBpm);
}

// --- message-thread accessors --------------------------------------------------------------

std::vector<float> AudioPlayer::extractPeaks() const
{
    audioThread::assertNotOnAudioThread();
    const juce::SpinLock::ScopedLockType lock(peaksLock);
    return waveformPeaks;
}

AudioPlayer::Renders AudioPlayer::getCurrentRenders() const
{
    audioThread::assertNotOnAudioThread();
    const juce::SpinLock::ScopedLockType lock(peaksLock);
    return currentRenders;
}

void AudioPlayer::drainPendingDelete()
{
    audioThread::assertNotOnAudioThread();
    std::unique_ptr<LoopBuffer> detached[kMaxOutgoing];
    {
        const juce::SpinLock::ScopedLockType lock(bufferLock);
        for (int k = 0; k < kMaxOutgoing; ++k)
            detached[k] = std::move(parkedLoops[k]);
    }
    // Destroyed here, with the lock released.
}

bool AudioPlayer::hasParkedLoop() const
{
    audioThread::assertNotOnAudioThread();
    const juce::SpinLock::ScopedLockType lock(bufferLock);
    for (const auto& parked : parkedLoops)
        if (parked != nullptr)
            return true;
    return false;
}

} // namespace alc
