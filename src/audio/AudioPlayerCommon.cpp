// Audio-thread side of the preview engine: processBlock and the steps of a block. Nothing here
// waits, allocates or does I/O; the loop slots are touched only while bufferLock is held, and
// that lock is only ever tried.
#include "audio/AudioPlayer.h"

#include "audio/LoopSamples.h"
#include "core/AudioThread.h"
#include "core/DiagnosticLog.h"

#include <cmath>

namespace alc
{
using namespace loopSamples;

/** How a block follows the host: synced to its position, or free. */
struct AudioPlayer::BlockMode
{
    bool synced = false;
    double ppq = 0.0;
    double hostBpm = 0.0;
    bool stopRequested = false;
    /** The tempo the block plays at (120 when the host gives none) and its step per frame. */
    double tempo = 0.0;
    double ppqPerFrame = 0.0;
};

/** The loops a block plays: the current one and, while a swap crossfades, the outgoing one. */
struct AudioPlayer::BlockVoices
{
    const LoopBuffer& current;
    const LoopBuffer* outgoing; // null unless it can be played
    bool hadOutgoing;
};

namespace
{
/** The outgoing loop in one frame of a swap crossfade: where it plays and its equal-power
    gain against the new loop's. */
struct SwapVoice
{
    bool fading = false;
    float gainIn = 0.0f, gainOut = 0.0f;
    double p = 0.0;
    juce::int64 k = 0;
};

/** Steps the outgoing loop by one frame (its free counter moves on every frame of a free
    block, fading or not). */
forcedinline SwapVoice stepSwapVoice(bool hasOld, bool synced, float x, double fraction,
                                     juce::int64 oldE, CycleIndex& oldIndex) noexcept
{
    SwapVoice v;
    if (!hasOld)
        return v;
    const juce::int64 kNow = synced ? 0 : oldIndex.next();
    v.fading = x < 1.0f;
    if (v.fading)
    {
        quarterSinCos(x, v.gainIn, v.gainOut);
        if (synced)
            v.p = fraction * static_cast<double>(oldE);
        else
            v.k = kNow;
    }
    return v;
}

/** One loop's sample for the frame, at its synced or free position. */
forcedinline float voiceSample(const float* data, bool synced, double p, juce::int64 k,
                               juce::int64 E, int F) noexcept
{
    return synced ? syncedSample(data, p, E, F) : seamSample(data, k, E, F);
}
} // namespace

double AudioPlayer::ppqToLoopFraction(double ppq) noexcept
{
    // processBlock steps through a block's positions with the same result and no division.
    double r = std::fmod(ppq, 32.0);
    if (r < 0.0)
        r += 32.0;
    return r / 32.0;
}

void AudioPlayer::processBlock(juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead,
                               double hostBpm)
{
    const audioThread::Scope audioThreadScope;
    if (volumeRequestPending.exchange(false, std::memory_order_acquire))
        render.volumeGain.setTargetValue(requestedVolume.load(std::memory_order_relaxed));

    const int n = buffer.getNumSamples();

    if (playHead != nullptr)
        if (const auto position = playHead->getPosition())
            hostPlaying.store(position->getIsPlaying());

    if (!playing.load() && !stopping.load())
        return;

    const bool isFirstBlock = firstBlockPending.exchange(false);
    if (isFirstBlock)
    {
        firstBlockNotificationPending.store(true);
        notificationWake.notify();
        probe.firstBlock(hostPlaying.load(), startDirectSync.load(), n);
    }
    probe.checkBlockGap(n, hostSampleRate.load(std::memory_order_relaxed));

    if (!bufferLock.tryEnter())
    {
        probe.lockBusy();
        return;
    }
    renderLocked(buffer, playHead, hostBpm, isFirstBlock);
    bufferLock.exit();
}

void AudioPlayer::renderLocked(juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead,
                               double hostBpm, bool isFirstBlock)
{
    audioThread::assertOnAudioThread();
    takeOverHandedSwap();
    const int n = buffer.getNumSamples();

    // stop() may land at any moment while the block renders. The block acts on the flag as it
    // was when the block began: read twice, a stop arriving between the start of the fade and
    // the end-of-fade test would find a fade that never ran "finished" and cut the loop off
    // (a click, and a stop reported without a fade). A stop thus takes effect at the next block.
    const bool stopRequested = stopping.load();

    const LoopBuffer* const cur = currentBuffer.get();
    if (cur == nullptr || !cur->isPlayable())
    {
        endStopWithoutLoop(stopRequested);
        publishGains();
        return;
    }
    const BlockVoices voices{ *cur,
                              fadingOutBuffer != nullptr && fadingOutBuffer->isPlayable()
                                  ? fadingOutBuffer.get()
                                  : nullptr,
                              fadingOutBuffer != nullptr };
    if (isFirstBlock)
        probe.newLoopStarts(*cur, fadingOutBuffer.get(), render.fadeOutPos,
                            render.gains.crossfade.getCurrentValue());

    const BlockMode mode = followTransport(*cur, playHead, hostBpm, stopRequested, n);
    if (mode.stopRequested && render.gains.stopFade.getTargetValue() > 0.0)
        beginStopFade();
    probe.transportState(mode.synced, isFreeRunningMode.load(), mode.ppq, mode.hostBpm,
                         cur->sampleRate, hostSampleRate.load(std::memory_order_relaxed), n);
    probe.syncPosition(mode.synced, *cur, mode.ppq, n, mode.tempo, mode.ppqPerFrame);

    const juce::int64 counter = mixBlock(buffer, voices, mode);
    probe.checkOutput(
        buffer, n,
        { render.gains.crossfade.getCurrentValue(), render.volumeGain.getCurrentValue(),
          render.gains.stopFade.getCurrentValue(), voices.hadOutgoing, fadingOutBuffer != nullptr,
          render.modeXfadeRemaining, isFreeRunningMode.load(), (long long)playPos.load(),
          (long long)render.fadeOutPos, isFirstBlock });
    storePosition(mode, counter, *cur, n);
    probe.modeSwitchOutput(buffer, n, mode.synced, render.gains.stopFade.getCurrentValue(),
                           render.gains.crossfade.getCurrentValue(), (long long)playPos.load());
    advanceOutgoing(mode, n);
    publishGains();
    endStopFadeIfDone(mode.stopRequested);
}

void AudioPlayer::takeOverHandedSwap() noexcept
{
    if (handover.gainsPending)
    {
        render.gains = handover.gains;
        handover.gainsPending = false;
    }
    if (handover.fadeOutPosPending)
    {
        render.fadeOutPos = handover.fadeOutPos;
        handover.fadeOutPosPending = false;
    }
}

void AudioPlayer::publishGains() noexcept
{
    handover.published = render.gains;
}

void AudioPlayer::endStopWithoutLoop(bool stopRequested) noexcept
{
    // Nothing can fade, so a requested stop completes at once instead of waiting forever.
    if (!stopRequested)
        return;
    stopping.store(false);
    playPos.store(0);
    if (playing.exchange(false))
        raiseStopNotification();
}

AudioPlayer::BlockMode AudioPlayer::followTransport(const LoopBuffer& loop,
                                                    juce::AudioPlayHead* playHead, double hostBpm,
                                                    bool stopRequested, int n) noexcept
{
    BlockMode mode;
    mode.hostBpm = hostBpm;
    mode.stopRequested = stopRequested;
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (playHead != nullptr)
        position = playHead->getPosition();

    if (position)
    {
        if (const auto bpm = position->getBpm())
            mode.hostBpm = *bpm;
        const bool transportRunning = position->getIsPlaying();
        hostPlaying.store(transportRunning);
        mode.ppq = position->getPpqPosition().orFallback(0.0);

        // Free or synced, by the first matching row.
        if (!transportRunning)
            hostStopped(loop, mode, n);
        else if (!startDirectSync.load() && !render.isSynced)
            hostStartedUnderFreeLoop(loop, mode, n);
        else if (render.isSynced)
            syncedBlock(loop, mode, n);
        else
            directSyncBlock(mode);
    }
    mode.tempo = mode.hostBpm < 1.0 ? 120.0 : mode.hostBpm;
    mode.ppqPerFrame = mode.tempo / (60.0 * loop.sampleRate);
    return mode;
}

void AudioPlayer::hostStopped(const LoopBuffer& loop, BlockMode& mode, int n) noexcept
{
    const bool wasSynced = render.isSynced && !isFreeRunningMode.load();
    render.isSynced = false;
    if (!wasSynced)
        return;
    // The host stopped under a synced loop: continue free from the same place and fade out.
    const double previousProgress = progress.load();
    playPos.store(static_cast<juce::int64>(loop.effectiveLoop * ppqToLoopFraction(mode.ppq)));
    isFreeRunningMode.store(true);
    stopping.store(true);
    mode.stopRequested = true;
    probe.syncedToFree(loop, mode.ppq, n, previousProgress,
                       render.gains.stopFade.getCurrentValue());
}

void AudioPlayer::hostStartedUnderFreeLoop(const LoopBuffer& loop, const BlockMode& mode,
                                           int n) noexcept
{
    // This block still plays free; the next one syncs, crossfading from the free position.
    render.isSynced = true;
    render.modeXfadeFreePos = playPos.load() + n;
    render.modeXfadeLength = static_cast<int>(0.08 * loop.sampleRate);
    render.modeXfadeRemaining = 0;
    probe.freeToSynced(loop, mode.ppq, n, stopping.load(), render.gains.stopFade.getCurrentValue(),
                       isFreeRunningMode.load(), playPos.load());
    render.firstSyncedPending = true;
    isFreeRunningMode.store(false);
}

void AudioPlayer::syncedBlock(const LoopBuffer& loop, BlockMode& mode, int n) noexcept
{
    if (render.firstSyncedPending)
    {
        render.firstSyncedPending = false;
        render.modeXfadeRemaining = render.modeXfadeLength;
        probe.firstSyncedBuffer(loop, mode.ppq, n);
    }
    isFreeRunningMode.store(false);
    mode.synced = true;
}

void AudioPlayer::directSyncBlock(BlockMode& mode) noexcept
{
    // Loaded while the host plays: synced from the first block, nothing to crossfade.
    startDirectSync.store(false);
    render.isSynced = true;
    isFreeRunningMode.store(false);
    probe.directSync(mode.ppq);
    mode.synced = true;
}

void AudioPlayer::beginStopFade() noexcept
{
    // The ramp always starts from the level that plays and lasts the stop-fade length, even when
    // a swap had borrowed the smoother for its level recovery.
    auto& stopFade = render.gains.stopFade;
    const double level = stopFade.getCurrentValue();
    stopFade.reset(handover.stopFadeFrames);
    stopFade.setCurrentAndTargetValue(level);
    stopFade.setTargetValue(0.0);
}

juce::int64 AudioPlayer::mixBlock(juce::AudioBuffer<float>& buffer, const BlockVoices& voices,
                                  const BlockMode& mode) noexcept
{
    // Plain locals throughout: the frame loop runs at several times the cost of a copy loop,
    // and values kept in an object's fields cost up to a fifth more here.
    const LoopBuffer& cur = voices.current;
    const LoopBuffer* const old = voices.outgoing;
    const bool synced = mode.synced;
    const double ppq = mode.ppq;
    const double ppqPerFrame = mode.ppqPerFrame;
    const juce::int64 E = cur.effectiveLoop;
    const int F = cur.fadeLen;
    const ChannelMap src(cur);
    const ChannelMap oldSrc = old != nullptr ? ChannelMap(*old) : ChannelMap(cur);
    const juce::int64 oldE = old != nullptr ? old->effectiveLoop : 1;
    const int oldF = old != nullptr ? old->fadeLen : 0;
    const int n = buffer.getNumSamples();
    const int numOut = buffer.getNumChannels();
    float* const* out = buffer.getArrayOfWritePointers();
    auto& volumeGain = render.volumeGain;
    auto& crossfadeGain = render.gains.crossfade;
    auto& stopFadeGain = render.gains.stopFade;

    // The free voice of a free-to-synced crossfade: R frames left of L.
    const int R = render.modeXfadeRemaining;
    const int L = render.modeXfadeLength;
    juce::int64 counter = playPos.load();
    CycleIndex freeIndex(counter, E);
    CycleIndex freeVoiceIndex(render.modeXfadeFreePos, E);
    CycleIndex oldIndex(render.fadeOutPos, oldE);
    // The block's positions all lie in one or two 32-beat cycles: subtracting the cycle start
    // gives what fmod(ppq, 32) gives, without a division per frame.
    double cycleStart = 32.0 * std::floor(ppq / 32.0);

    for (int i = 0; i < n; ++i)
    {
        double fraction = 0.0;
        double p = 0.0;
        juce::int64 k = 0;
        if (synced)
        {
            double r = (ppq + i * ppqPerFrame) - cycleStart;
            if (r >= 32.0)
            {
                cycleStart += 32.0;
                r -= 32.0;
            }
            fraction = r / 32.0;
            p = fraction * static_cast<double>(E);
        }
        else
        {
            k = freeIndex.next();
            ++counter;
            probe.freeFrame(src.forOutput(0), k, E, F);
        }

        const auto vol = static_cast<float>(volumeGain.getNextValue());
        const auto x = static_cast<float>(crossfadeGain.getNextValue());
        const auto g = static_cast<float>(stopFadeGain.getNextValue());
        const SwapVoice swap = stepSwapVoice(old != nullptr, synced, x, fraction, oldE, oldIndex);

        float modeIn = 1.0f, modeOut = 0.0f;
        juce::int64 kFree = 0;
        if (R > 0)
        {
            const float t = static_cast<float>(i - R + L) / static_cast<float>(L);
            quarterSinCos(t > 1.0f ? 1.0f : t, modeIn, modeOut);
            kFree = freeVoiceIndex.next();
        }

        for (int c = 0; c < numOut; ++c)
        {
            const float* data = src.forOutput(c);
            float s = voiceSample(data, synced, p, k, E, F) * vol;
            if (R > 0)
                s = s * modeIn + seamSample(data, kFree, E, F) * vol * modeOut;

            float sample;
            if (swap.fading)
            {
                const float o =
                    voiceSample(oldSrc.forOutput(c), synced, swap.p, swap.k, oldE, oldF) * vol;
                sample = (s * swap.gainIn + o * swap.gainOut) * g;
            }
            else
            {
                sample = s * x * g;
            }
            out[c][i] += sample;
        }
    }
    return counter;
}

void AudioPlayer::storePosition(const BlockMode& mode, juce::int64 counter, const LoopBuffer& loop,
                                int n) noexcept
{
    if (mode.synced)
    {
        progress.store(ppqToLoopFraction(mode.ppq + n * mode.ppqPerFrame));
    }
    else
    {
        playPos.store(counter);
        progress.store(static_cast<double>(counter % loop.effectiveLoop) /
                       static_cast<double>(loop.effectiveLoop));
    }

    // The free voice of a free-to-synced crossfade plays on with the block.
    if (render.modeXfadeRemaining > 0)
    {
        render.modeXfadeFreePos += n;
        render.modeXfadeRemaining = std::max(0, render.modeXfadeRemaining - n);
    }
}

void AudioPlayer::advanceOutgoing(const BlockMode& mode, int n) noexcept
{
    if (!mode.synced && fadingOutBuffer != nullptr)
        render.fadeOutPos += n;

    // Park the outgoing loop once the crossfade is over; the message thread releases it.
    if (fadingOutBuffer != nullptr && !render.gains.crossfade.isSmoothing())
    {
        if (pendingDeleteBuffer != nullptr)
            audioThreadReleases.fetch_add(1, std::memory_order_relaxed);
        pendingDeleteBuffer = std::move(fadingOutBuffer);
    }

    handover.lastBlockCrossfade = static_cast<float>(render.gains.crossfade.getCurrentValue());
    handover.lastBlockCrossfadeRamping = render.gains.crossfade.isSmoothing();
}

void AudioPlayer::endStopFadeIfDone(bool stopRequested) noexcept
{
    if (stopRequested && !render.gains.stopFade.isSmoothing())
    {
        playing.store(false);
        stopping.store(false);
        playPos.store(0);
        raiseStopNotification();
    }
}

void AudioPlayer::raiseStopNotification() noexcept
{
    stopNotificationPending.store(true);
    notificationWake.notify();
}

} // namespace alc
