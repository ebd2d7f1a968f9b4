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

/** The loops a block plays: the current one and those still fading out after swaps. */
struct AudioPlayer::BlockVoices
{
    const LoopBuffer& current;
    const LoopBuffer* outgoing[kMaxOutgoing]; // null where a slot holds nothing playable
    bool hadOutgoing;
};

namespace
{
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
    if (!std::isfinite(ppq))
        return 0.0;
    double r = std::fmod(ppq, 32.0);
    if (r < 0.0)
        r += 32.0;
    // A tiny negative remainder rounds up to exactly 32 when 32 is added.
    return r >= 32.0 ? 0.0 : r / 32.0;
}

juce::int64 AudioPlayer::frameAt(const LoopBuffer& loop, double ppq) noexcept
{
    return juce::jlimit<juce::int64>(
        0, loop.effectiveLoop - 1,
        static_cast<juce::int64>(static_cast<double>(loop.effectiveLoop) * ppqToLoopFraction(ppq)));
}

namespace
{
/** Replaces every sample that is not a number by silence: a NaN reaching the host's mixer
    silences the whole track (or worse), whatever made it. */
void silenceNonFinite(juce::AudioBuffer<float>& buffer) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* data = buffer.getWritePointer(c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(data[i]))
                data[i] = 0.0f;
    }
}
} // namespace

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

    probe.checkBlockGap(n, hostSampleRate.load(std::memory_order_relaxed));

    if (!bufferLock.tryEnter())
    {
        probe.lockBusy();
        return;
    }
    // Taken only with the lock held: a block that finds the lock busy is silent, and the
    // first block that sounds is the one reported.
    const bool isFirstBlock = firstBlockPending.exchange(false);
    if (isFirstBlock)
        probe.firstBlock(hostPlaying.load(), startDirectSync.load(), n);
    renderLocked(buffer, playHead, hostBpm, isFirstBlock);
    bufferLock.exit();
    silenceNonFinite(buffer);
    if (isFirstBlock)
    {
        firstBlockNotificationPending.store(true);
        notificationWake.notify();
    }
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
    if (!playing.load())
    {
        // A stop with nothing playing (playback ended, or the host re-activated the player):
        // nothing may be heard, the stop completes at once.
        stopping.store(false);
        playPos.store(0);
        raiseStopNotification();
        publishGains();
        return;
    }
    if (cur == nullptr || !cur->isPlayable())
    {
        endStopWithoutLoop(stopRequested);
        publishGains();
        return;
    }
    BlockVoices voices{ *cur, {}, false };
    for (int k = 0; k < kMaxOutgoing; ++k)
    {
        const auto* loop = fadingOut[k].get();
        voices.hadOutgoing = voices.hadOutgoing || loop != nullptr;
        // Read while it is heard, or while a free voice still fades from it.
        const bool heard = render.outgoing[k].level > 0.0 ||
                           (render.modeVoiceSlot == k && render.modeXfadeRemaining > 0);
        voices.outgoing[k] = loop != nullptr && loop->isPlayable() && heard ? loop : nullptr;
    }
    const int newest = handover.lastOutgoingSlot;
    if (isFirstBlock)
        probe.newLoopStarts(*cur, newest >= 0 ? fadingOut[newest].get() : nullptr,
                            newest >= 0 ? render.outgoing[newest].counter : 0,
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
          render.gains.stopFade.getCurrentValue(), voices.hadOutgoing, hasOutgoing(),
          render.modeXfadeRemaining, isFreeRunningMode.load(), (long long)playPos.load(),
          (long long)(newest >= 0 ? render.outgoing[newest].counter : 0), isFirstBlock });
    storePosition(mode, counter, *cur, n);
    probe.modeSwitchOutput(buffer, n, mode.synced, render.gains.stopFade.getCurrentValue(),
                           render.gains.crossfade.getCurrentValue(), (long long)playPos.load());
    advanceOutgoing(mode, n);
    publishGains();
    endStopFadeIfDone(mode.stopRequested);
}

void AudioPlayer::takeOverHandedSwap() noexcept
{
    for (int k = 0; k < kMaxOutgoing; ++k)
        if (handover.outgoingPending[k])
        {
            handover.outgoingPending[k] = false;
            render.outgoing[k] = handover.outgoingStart[k];
            if (render.modeVoiceSlot == k) // the loop it read is gone
            {
                render.modeXfadeRemaining = 0;
                render.modeVoiceSlot = -1;
            }
        }
    if (handover.swapPending)
    {
        handover.swapPending = false;
        // The new loop starts in the mode the block asks for: a free-to-synced crossfade that
        // was set up, or runs, belongs to the loop that was heard. One that has not begun is
        // dropped (the swap's crossfade covers the change); one that runs plays on from that
        // loop, now an outgoing one.
        render.firstSyncedPending = false;
        if (render.modeXfadeRemaining > 0 && render.modeVoiceSlot < 0)
        {
            render.modeVoiceSlot = handover.lastOutgoingSlot;
            if (render.modeVoiceSlot < 0)
                render.modeXfadeRemaining = 0;
        }
    }
    if (handover.gainsPending)
    {
        render.gains = handover.gains;
        handover.gainsPending = false;
    }
}

bool AudioPlayer::hasOutgoing() const noexcept
{
    for (const auto& loop : fadingOut)
        if (loop != nullptr)
            return true;
    return false;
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
    // Host input is outside input: a tempo that cannot be played is the last one that could.
    if (isPlausibleTempo(hostBpm))
        render.lastValidTempo = hostBpm;
    mode.hostBpm = render.lastValidTempo;
    mode.stopRequested = stopRequested;
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (playHead != nullptr)
        position = playHead->getPosition();

    if (position)
    {
        if (const auto bpm = position->getBpm(); bpm && isPlausibleTempo(*bpm))
        {
            render.lastValidTempo = *bpm;
            mode.hostBpm = *bpm;
        }
        const auto ppq = position->getPpqPosition();
        // A host that plays without a position: a synced loop goes on by its own count.
        mode.ppq = ppq ? *ppq : (render.nextPpqValid ? render.nextPpq : 0.0);
        if (!std::isfinite(mode.ppq))
        {
            // A position that is not a number is no position: a synced loop goes on from where
            // its last block ended; anything else plays on as it did, the transport unread.
            if (render.nextPpqValid)
                mode.ppq = render.nextPpq;
            else
                position.reset();
        }
    }
    if (position)
    {
        const bool transportRunning = position->getIsPlaying();
        hostPlaying.store(transportRunning);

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
    mode.tempo = mode.hostBpm;
    // The host's position moves on per host frame: a loop made at another rate (before the host
    // re-prepared) is swept at the host's pace, so its position never jumps between blocks.
    juce::ignoreUnused(loop);
    mode.ppqPerFrame = mode.tempo / (60.0 * hostSampleRate.load(std::memory_order_relaxed));
    return mode;
}

void AudioPlayer::hostStopped(const LoopBuffer& loop, BlockMode& mode, int n) noexcept
{
    // A loop installed to sync at once that finds the host stopped runs free; when the host
    // starts it crossfades into sync like any free loop.
    startDirectSync.store(false);
    // Between the block that saw the host start and the first synced one the loop still plays
    // free, from its own counter: it goes on from there.
    const bool wasSynced =
        render.isSynced && !isFreeRunningMode.load() && !render.firstSyncedPending;
    render.isSynced = false;
    render.firstSyncedPending = false;
    if (!wasSynced)
    {
        isFreeRunningMode.store(true);
        return;
    }
    // The host stopped under a synced loop: continue free from where the loop was going on
    // (hosts often report the stop at another position, such as where playback started) and
    // fade out.
    const double previousProgress = progress.load();
    playPos.store(frameAt(loop, render.nextPpqValid ? render.nextPpq : mode.ppq));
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
    startDirectSync.store(false);
    if (render.firstSyncedPending)
    {
        render.firstSyncedPending = false;
        render.modeXfadeRemaining = render.modeXfadeLength;
        render.modeVoiceSlot = -1;
        probe.firstSyncedBuffer(loop, mode.ppq, n);
    }
    else if (render.nextPpqValid)
        followOwnClock(loop, mode);
    isFreeRunningMode.store(false);
    mode.synced = true;
}

void AudioPlayer::followOwnClock(const LoopBuffer& loop, BlockMode& mode) noexcept
{
    // Hosts report positions rounded to their ticks: recomputed from each block's report the
    // loop would jitter at every block boundary. While the host agrees with the position our
    // own sample count gives, within a millisecond, the count is followed; beyond that (a jump,
    // a loop region, a drift) the loop re-syncs to the host with a short crossfade from where
    // it was going on.
    const double tolerance = kResyncToleranceSeconds * mode.hostBpm / 60.0;
    if (std::abs(mode.ppq - render.nextPpq) <= tolerance)
    {
        mode.ppq = render.nextPpq;
        return;
    }
    if (render.modeXfadeRemaining > 0)
    {
        // A free voice still fades: the loop goes on by its own count and re-syncs once that
        // fade is over (within 80 ms), so that no voice being heard is cut off.
        mode.ppq = render.nextPpq;
        return;
    }
    render.modeXfadeFreePos = frameAt(loop, render.nextPpq);
    render.modeXfadeLength = std::max(1, static_cast<int>(kResyncFadeSeconds * loop.sampleRate));
    render.modeXfadeRemaining = render.modeXfadeLength;
    render.modeVoiceSlot = -1;
}

void AudioPlayer::directSyncBlock(BlockMode& mode) noexcept
{
    render.firstSyncedPending = false;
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
    const bool synced = mode.synced;
    const double ppq = mode.ppq;
    const double ppqPerFrame = mode.ppqPerFrame;
    const juce::int64 E = cur.effectiveLoop;
    const int F = cur.fadeLen;
    const ChannelMap src(cur);
    const int n = buffer.getNumSamples();
    const int numOut = buffer.getNumChannels();
    float* const* out = buffer.getArrayOfWritePointers();
    auto& volumeGain = render.volumeGain;
    auto& crossfadeGain = render.gains.crossfade;
    auto& stopFadeGain = render.gains.stopFade;
    const bool equalPower = render.gains.equalPower;

    // The loops fading out, each from its own counter and level.
    struct Old
    {
        ChannelMap map;
        CycleIndex index;
        juce::int64 E;
        int F;
        double level, step;
    };
    static_assert(kMaxOutgoing == 3, "one initialiser per outgoing slot");
    Old olds[kMaxOutgoing] = { { ChannelMap(cur), CycleIndex(0, 1), 1, 0, 0.0, 0.0 },
                               { ChannelMap(cur), CycleIndex(0, 1), 1, 0, 0.0, 0.0 },
                               { ChannelMap(cur), CycleIndex(0, 1), 1, 0, 0.0, 0.0 } };
    int numOld = 0;
    int oldOfSlot[kMaxOutgoing] = { -1, -1, -1 };
    for (int k = 0; k < kMaxOutgoing; ++k)
        if (const auto* loop = voices.outgoing[k])
        {
            const auto& v = render.outgoing[k];
            oldOfSlot[k] = numOld;
            olds[numOld++] = { ChannelMap(*loop),
                               CycleIndex(v.counter, loop->effectiveLoop),
                               loop->effectiveLoop,
                               loop->fadeLen,
                               v.level,
                               v.step };
        }

    // The free voice of a free-to-synced crossfade (or of a re-sync): R frames left of L. It
    // reads the current loop, or the outgoing loop of a swap that came during its crossfade.
    const int L = render.modeXfadeLength;
    const int slot = render.modeVoiceSlot;
    const Old* modeOld = slot >= 0 && oldOfSlot[slot] >= 0 ? &olds[oldOfSlot[slot]] : nullptr;
    const int R = (slot >= 0 && modeOld == nullptr) ? 0 : render.modeXfadeRemaining;
    const ChannelMap& freeSrc = modeOld != nullptr ? modeOld->map : src;
    const juce::int64 freeE = modeOld != nullptr ? modeOld->E : E;
    const int freeF = modeOld != nullptr ? modeOld->F : F;
    CycleIndex freeVoiceIndex(render.modeXfadeFreePos, freeE);

    juce::int64 counter = playPos.load();
    CycleIndex freeIndex(counter, E);
    // The block's positions all lie in one or two 32-beat cycles: subtracting the cycle start
    // gives what fmod(ppq, 32) gives, without a division per frame.
    double cycleStart = 32.0 * std::floor(ppq / 32.0);

    for (int i = 0; i < n; ++i)
    {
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
            if (!(r >= 0.0 && r < 32.0)) // far from zero a double's rounding can leave the cycle
                r = 32.0 * ppqToLoopFraction(ppq + i * ppqPerFrame);
            p = r / 32.0 * static_cast<double>(E);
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

        // Equal power against loops fading out; a plain ramp when the loop fades in alone.
        float gainIn = x;
        float unused;
        if (equalPower)
            quarterSinCos(x, gainIn, unused);
        juce::int64 oldK[kMaxOutgoing] = {};
        float oldGain[kMaxOutgoing] = {};
        if (numOld > 0)
        {
            for (int o = 0; o < numOld; ++o)
            {
                auto& v = olds[o];
                v.level = std::max(0.0, v.level + v.step);
                quarterSinCos(static_cast<float>(v.level), oldGain[o], unused);
                oldK[o] = v.index.next();
            }
        }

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
            float s = voiceSample(data, synced, p, k, E, F);
            if (R > 0 && modeOld == nullptr)
                s = s * modeIn + seamSample(data, kFree, E, F) * modeOut;
            float sample = s * gainIn;
            for (int o = 0; o < numOld; ++o)
                sample += seamSample(olds[o].map.forOutput(c), oldK[o], olds[o].E, olds[o].F) *
                          oldGain[o];
            // The heard loop's free voice fades against everything synced, new loop and old.
            if (R > 0 && modeOld != nullptr)
                sample = sample * modeIn +
                         seamSample(freeSrc.forOutput(c), kFree, freeE, freeF) * modeOut;
            out[c][i] += sample * vol * g;
        }
    }

    for (int k = 0; k < kMaxOutgoing; ++k)
        if (oldOfSlot[k] >= 0)
            render.outgoing[k].level = olds[oldOfSlot[k]].level;
    return counter;
}

void AudioPlayer::storePosition(const BlockMode& mode, juce::int64 counter, const LoopBuffer& loop,
                                int n) noexcept
{
    render.nextPpqValid = mode.synced;
    if (mode.synced)
    {
        render.nextPpq = mode.ppq + n * mode.ppqPerFrame;
        progress.store(ppqToLoopFraction(render.nextPpq));
        handover.currentNextFrame = frameAt(loop, render.nextPpq);
    }
    else
    {
        handover.currentNextFrame = counter;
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
    if (render.modeXfadeRemaining == 0)
        render.modeVoiceSlot = -1;
}

void AudioPlayer::advanceOutgoing(const BlockMode& mode, int n) noexcept
{
    juce::ignoreUnused(mode); // the loops fading out run free whatever the block's mode
    for (int k = 0; k < kMaxOutgoing; ++k)
    {
        if (fadingOut[k] == nullptr)
            continue;
        auto& voice = render.outgoing[k];
        voice.counter += n;
        handover.outgoingLevel[k] = voice.level;
        // Park a loop once its fade is over (and no free voice reads it any more); the message
        // thread releases it.
        const bool modeVoiceReadsIt = render.modeVoiceSlot == k && render.modeXfadeRemaining > 0;
        const bool faded = voice.level <= 0.0 || !fadingOut[k]->isPlayable();
        if (faded && !modeVoiceReadsIt && !handover.outgoingPending[k])
        {
            if (parkedLoops[k] != nullptr)
                audioThreadReleases.fetch_add(1, std::memory_order_relaxed);
            parkedLoops[k] = std::move(fadingOut[k]);
        }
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
