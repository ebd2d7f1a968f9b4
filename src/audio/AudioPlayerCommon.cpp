// Audio-thread side of the preview engine: processBlock and its diagnostics. Nothing here
// waits, allocates or does I/O; the loop slots are touched only while bufferLock is held, and
// that lock is only ever tried.
#include "audio/AudioPlayer.h"

#include "core/DiagnosticLog.h"

#include <cmath>

namespace alc
{
namespace
{
constexpr float kHalfPiF = juce::MathConstants<float>::halfPi;

/** sin and cos of x * pi/2 for x in [0, 1], to single precision (Taylor terms up to the 13th
    and 12th power; the error at pi/2 is below 1e-7). The library calls cost more than the
    rest of a crossfade frame. */
inline void quarterSinCos(float x, float& sine, float& cosine) noexcept
{
    const float t = x * kHalfPiF;
    const float t2 = t * t;
    sine = t * (1.0f +
                t2 * (-1.0f / 6.0f +
                      t2 * (1.0f / 120.0f +
                            t2 * (-1.0f / 5040.0f +
                                  t2 * (1.0f / 362880.0f + t2 * (-1.0f / 39916800.0f +
                                                                 t2 * (1.0f / 6227020800.0f)))))));
    cosine =
        1.0f +
        t2 * (-0.5f + t2 * (1.0f / 24.0f +
                            t2 * (-1.0f / 720.0f +
                                  t2 * (1.0f / 40320.0f +
                                        t2 * (-1.0f / 3628800.0f + t2 * (1.0f / 479001600.0f))))));
}

/** Steps a frame index through a cycle of length E without a division per frame. */
struct CycleIndex
{
    juce::int64 k;
    juce::int64 E;
    CycleIndex(juce::int64 counter, juce::int64 cycle) noexcept : k(counter % cycle), E(cycle) {}
    juce::int64 next() noexcept
    {
        const juce::int64 now = k;
        if (++k == E)
            k = 0;
        return now;
    }
};

/** Loop sample at integer index k, with the frames past the cycle blended into its first
    fadeLen frames. */
inline float seamSample(const float* data, juce::int64 k, juce::int64 effectiveLoop,
                        int fadeLen) noexcept
{
    if (k < fadeLen)
    {
        const float w = static_cast<float>(k) / static_cast<float>(fadeLen);
        return w * data[k] + (1.0f - w) * data[k + effectiveLoop];
    }
    return data[k];
}

/** Loop sample at a fractional position, linearly interpolated between seam-blended frames. */
inline float syncedSample(const float* data, double position, juce::int64 effectiveLoop,
                          int fadeLen) noexcept
{
    auto i0 = static_cast<juce::int64>(position);
    float weight = static_cast<float>(position - std::floor(position));
    if (i0 >= effectiveLoop) // a fraction rounded up to exactly 1.0 is the start of the cycle
    {
        i0 = 0;
        weight = 0.0f;
    }
    const juce::int64 i1 = (i0 + 1 >= effectiveLoop) ? 0 : i0 + 1;
    const float s0 = seamSample(data, i0, effectiveLoop, fadeLen);
    const float s1 = seamSample(data, i1, effectiveLoop, fadeLen);
    return s0 + (s1 - s0) * weight;
}

/** Read pointers of a loop's channels, so output channel c reads loop channel
    min(c, channels - 1) without a look-up per frame. */
struct ChannelMap
{
    static constexpr int kMax = 32;
    const float* channels[kMax] = {};
    int count = 0;

    explicit ChannelMap(const LoopBuffer& loop) noexcept
    {
        count = std::min(loop.audio.getNumChannels(), kMax);
        for (int c = 0; c < count; ++c)
            channels[c] = loop.audio.getReadPointer(c);
    }
    const float* forOutput(int c) const noexcept { return channels[std::min(c, count - 1)]; }
};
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
    if (volumeRequestPending.exchange(false, std::memory_order_acquire))
        volumeGain.setTargetValue(requestedVolume.load(std::memory_order_relaxed));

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
        diagLogf("[PLAY-CHAIN] firstBlock | hostPlaying=%d | startDirectSync=%d | numSamples=%d",
                 hostPlaying.load() ? 1 : 0, startDirectSync.load() ? 1 : 0, n);
    }

    const double rate = hostSampleRate.load(std::memory_order_relaxed);
    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    if (lastBlockTime > 0.0 && rate > 0.0 && now - lastBlockTime > 2.5 * n / rate)
    {
        const double elapsedMs = (now - lastBlockTime) * 1000.0;
        const double expectedMs = 1000.0 * n / rate;
        diagLogf("[AUDIO_GAP] elapsed=%.1fms expected=%.1fms (%.1fx) | numSamples=%d", elapsedMs,
                 expectedMs, elapsedMs / expectedMs, n);
    }
    lastBlockTime = now;

    if (!bufferLock.tryEnter())
    {
        diagLogf("[SPINLOCK_FAIL] processBlock skipped \xe2\x80\x94 buffer lock busy");
        return;
    }
    renderLocked(buffer, playHead, hostBpm, isFirstBlock);
    bufferLock.exit();
}

void AudioPlayer::beginStopFade() noexcept
{
    // The ramp always starts from the level that plays and lasts the stop-fade length, even when
    // a swap had borrowed the smoother for its level recovery.
    const double level = stopFadeGain.getCurrentValue();
    stopFadeGain.reset(stopFadeFrames);
    stopFadeGain.setCurrentAndTargetValue(level);
    stopFadeGain.setTargetValue(0.0);
}

void AudioPlayer::renderLocked(juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead,
                               double hostBpm, bool isFirstBlock)
{
    const int n = buffer.getNumSamples();
    LoopBuffer* const cur = currentBuffer.get();

    // stop() may land at any moment while the block renders. The block acts on the flag as it
    // was when the block began: read twice, a stop arriving between the start of the fade and
    // the end-of-fade test would find a fade that never ran "finished" and cut the loop off
    // (a click, and a stop reported without a fade). A stop thus takes effect at the next block.
    bool stopRequested = stopping.load();

    if (cur == nullptr || !cur->isPlayable())
    {
        // Nothing can fade, so a requested stop completes at once instead of waiting forever.
        if (stopRequested)
        {
            stopping.store(false);
            playPos.store(0);
            if (playing.exchange(false))
            {
                stopNotificationPending.store(true);
                notificationWake.notify();
            }
        }
        return;
    }

    const juce::int64 E = cur->effectiveLoop;
    const int F = cur->fadeLen;
    LoopBuffer* const old = (fadingOutBuffer != nullptr && fadingOutBuffer->isPlayable())
                                ? fadingOutBuffer.get()
                                : nullptr;
    const bool hadOutgoing = fadingOutBuffer != nullptr;

    // 7. What the new loop starts with, against what the old one ended on.
    if (isFirstBlock)
    {
        float first[4] = {};
        for (int i = 0; i < 4 && i < cur->audio.getNumSamples(); ++i)
            first[i] = cur->audio.getSample(0, i);
        long long oldIndex = -1;
        float oldSample = 0.0f;
        if (fadingOutBuffer != nullptr && fadingOutBuffer->audio.getNumSamples() > 0)
        {
            oldIndex = fadeOutPos - 1;
            if (fadeOutPos <= 0 || oldIndex >= fadingOutBuffer->audio.getNumSamples())
                oldIndex = 0;
            oldSample = fadingOutBuffer->audio.getSample(0, static_cast<int>(oldIndex));
        }
        diagLogf("[CLICK-PROBE2] first-block | new[0..3]=%.4f %.4f %.4f %.4f | "
                 "oldLast(pos=%lld)=%.4f | xfadeGain=%.3f | fadeLen=%d effLoop=%d",
                 (double)first[0], (double)first[1], (double)first[2], (double)first[3], oldIndex,
                 (double)oldSample, crossfadeGain.getCurrentValue(), F, static_cast<int>(E));
    }

    // 8. Free or synced, by the first matching row.
    bool blockSynced = false;
    double ppq = 0.0;
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (playHead != nullptr)
        position = playHead->getPosition();

    if (position)
    {
        if (const auto bpm = position->getBpm())
            hostBpm = *bpm;
        const bool transportRunning = position->getIsPlaying();
        hostPlaying.store(transportRunning);
        ppq = position->getPpqPosition().orFallback(0.0);

        if (!transportRunning)
        {
            if (isSynced && !isFreeRunningMode.load())
            {
                // The host stopped under a synced loop: continue free from the same place and
                // fade out.
                const double previousProgress = progress.load();
                playPos.store(static_cast<juce::int64>(E * ppqToLoopFraction(ppq)));
                isFreeRunningMode.store(true);
                stopping.store(true);
                stopRequested = true;
                freeAfterSyncLogPending = true;
                isSynced = false;
                logModeSwitchSyncedToFree(ppq, n, previousProgress);
            }
            else
            {
                isSynced = false;
            }
        }
        else if (!startDirectSync.load() && !isSynced)
        {
            isSynced = true;
            modeXfadePending = true;
            modeXfadeFreePos = playPos.load() + n;
            modeXfadeLength = static_cast<int>(0.08 * cur->sampleRate);
            modeXfadeRemaining = 0;
            logModeSwitchFreeToSynced(ppq, n);
            preSyncFreePosition = playPos.load();
            firstSyncedPending = true;
            isFreeRunningMode.store(false);
        }
        else if (isSynced)
        {
            if (firstSyncedPending)
            {
                firstSyncedPending = false;
                modeXfadeRemaining = modeXfadeLength;
                logFirstSyncedBuffer(ppq, n);
            }
            isFreeRunningMode.store(false);
            blockSynced = true;
        }
        else
        {
            startDirectSync.store(false);
            isSynced = true;
            isFreeRunningMode.store(false);
            diagLogf("[MODE_SWITCH] DIRECT_SYNC | ppq=%.4f | skipped first-buffer quirk (loaded "
                     "while host playing)",
                     ppq);
            blockSynced = true;
        }
    }

    // 9.
    if (stopRequested && stopFadeGain.getTargetValue() != 0.0)
        beginStopFade();

    // 10.
    logTransportState(blockSynced, isFreeRunningMode.load(), ppq, hostBpm, cur->sampleRate,
                      hostSampleRate.load(std::memory_order_relaxed), n, blockSize);

    // 11.
    const double tempo = hostBpm < 1.0 ? 120.0 : hostBpm;
    const double ppqPerFrame = tempo / (60.0 * cur->sampleRate);

    // 12.
    if (blockSynced)
    {
        const double fraction = ppqToLoopFraction(ppq);
        const double frame0 = fraction * static_cast<double>(E);
        const double frame0Full = fraction * static_cast<double>(cur->loopLen);
        const double offset = frame0Full - frame0;
        const double offsetMs = 1000.0 * offset / cur->sampleRate;
        if (!syncDiagStarted)
        {
            diagLogf(
                "[SYNC_DIAG] FIRST | ppq=%.6f | frame0=%.2f | frame0_fullLoop=%.2f | "
                "mappingOffset=%.2f (%.3fms) | bufSize=%d | bpm=%.2f | eLoop=%d | fadeLen=%d | "
                "loopLen=%d | sampleRate=%.0f",
                ppq, frame0, frame0Full, offset, offsetMs, n, tempo, static_cast<int>(E), F,
                static_cast<int>(cur->loopLen), static_cast<double>(cur->sampleRate));
            syncDiagStarted = true;
        }
        else if (syncBlockCount % 100 == 0)
        {
            const double expected = lastSyncPpq + lastSyncBlockSize * ppqPerFrame;
            const double deltaPpq = ppq - expected;
            diagLogf(
                "[SYNC_DIAG] ppq=%.6f | expected=%.6f | deltaPPQ=%.9f | deltaSamples=%.4f | "
                "frame0=%.2f | frame0_fullLoop=%.2f | mappingOffset=%.2f (%.3fms) | bufSize=%d "
                "| bpm=%.2f | eLoop=%d | fadeLen=%d | loopLen=%d",
                ppq, expected, deltaPpq, deltaPpq / ppqPerFrame, frame0, frame0Full, offset,
                offsetMs, n, tempo, static_cast<int>(E), F, static_cast<int>(cur->loopLen));
        }
        lastSyncPpq = ppq;
        lastSyncBlockSize = n;
        ++syncBlockCount;
    }
    else
    {
        syncDiagStarted = false;
        syncBlockCount = 0;
    }

    // 13. Render.
    const ChannelMap src(*cur);
    const ChannelMap oldSrc = old != nullptr ? ChannelMap(*old) : ChannelMap(*cur);
    const juce::int64 oldE = old != nullptr ? old->effectiveLoop : 1;
    const int oldF = old != nullptr ? old->fadeLen : 0;
    const int numOut = buffer.getNumChannels();
    float* const* out = buffer.getArrayOfWritePointers();

    const int R = modeXfadeRemaining;
    const int L = modeXfadeLength;
    juce::int64 counter = playPos.load();
    CycleIndex freeIndex(counter, E);
    CycleIndex freeVoiceIndex(modeXfadeFreePos, E);
    CycleIndex oldIndex(fadeOutPos, oldE);
    // The block's positions all lie in one or two 32-beat cycles: subtracting the cycle start
    // gives what fmod(ppq, 32) gives, without a division per frame.
    double cycleStart = 32.0 * std::floor(ppq / 32.0);

    for (int i = 0; i < n; ++i)
    {
        double fraction = 0.0;
        double p = 0.0;
        juce::int64 k = 0;
        if (blockSynced)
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
            if (lastWrapIndex >= 0 && k < lastWrapIndex && lastWrapIndex > E - 4096)
            {
                const float before = seamSample(src.forOutput(0), lastWrapIndex, E, F);
                const float after = seamSample(src.forOutput(0), k, E, F);
                diagLogf("[LOOP_WRAP] preIdx=%d postIdx=%d | delta=%.6f | effectiveLoop=%d",
                         static_cast<int>(lastWrapIndex), static_cast<int>(k),
                         (double)std::abs(after - before), static_cast<int>(E));
                lastWrapIndex = -1;
            }
            else
            {
                lastWrapIndex = k;
            }
        }

        const auto vol = static_cast<float>(volumeGain.getNextValue());
        const auto x = static_cast<float>(crossfadeGain.getNextValue());
        const auto g = static_cast<float>(stopFadeGain.getNextValue());

        const bool swapFade = old != nullptr && x < 1.0f;
        float a = 0.0f, b = 0.0f;
        double pOld = 0.0;
        juce::int64 kOld = 0;
        if (old != nullptr)
        {
            // The outgoing loop's free counter moves on every frame of a free block.
            const juce::int64 kOldNow = blockSynced ? 0 : oldIndex.next();
            if (swapFade)
            {
                quarterSinCos(x, a, b);
                if (blockSynced)
                    pOld = fraction * static_cast<double>(oldE);
                else
                    kOld = kOldNow;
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
            float s = (blockSynced ? syncedSample(data, p, E, F) : seamSample(data, k, E, F)) * vol;
            if (R > 0)
                s = s * modeIn + seamSample(data, kFree, E, F) * vol * modeOut;

            float sample;
            if (swapFade)
            {
                const float* oldData = oldSrc.forOutput(c);
                const float o = (blockSynced ? syncedSample(oldData, pOld, oldE, oldF)
                                             : seamSample(oldData, kOld, oldE, oldF)) *
                                vol;
                sample = (s * a + o * b) * g;
            }
            else
            {
                sample = s * x * g;
            }
            out[c][i] += sample;
        }
    }

    // 14. Output checks on channel 0.
    if (numOut > 0 && n > 0)
    {
        const float* ch0 = buffer.getReadPointer(0);
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(ch0[i]));
        if (peak > 1.0f)
            diagLogf("[OUTPUT_PEAK] CLIPPING peak=%.4f, numSamples=%d", (double)peak, n);
        if (std::abs(ch0[0] - lastOutputSample) > 0.02f)
            diagLogf("[CLICK-FOUND] stitch | prevLast=%.4f curFirst=%.4f delta=%+.4f | "
                     "curLast=%.4f | xfade=%.4f vol=%.4f stopG=%.4f hadFOB=%d hasFOB=%d "
                     "modeXfL=%d freeRun=%d playPos=%lld fadeOutPos=%lld isFirst=%d",
                     (double)lastOutputSample, (double)ch0[0], (double)(ch0[0] - lastOutputSample),
                     (double)ch0[n - 1], crossfadeGain.getCurrentValue(),
                     volumeGain.getCurrentValue(), stopFadeGain.getCurrentValue(),
                     hadOutgoing ? 1 : 0, fadingOutBuffer != nullptr ? 1 : 0, modeXfadeRemaining,
                     isFreeRunningMode.load() ? 1 : 0, (long long)playPos.load(),
                     (long long)fadeOutPos, isFirstBlock ? 1 : 0);
        lastOutputSample = ch0[n - 1];
    }

    // 15. Position.
    if (blockSynced)
    {
        progress.store(ppqToLoopFraction(ppq + n * ppqPerFrame));
    }
    else
    {
        playPos.store(counter);
        progress.store(static_cast<double>(counter % E) / static_cast<double>(E));
    }

    // 16.
    if (modeXfadeRemaining > 0)
    {
        modeXfadeFreePos += n;
        modeXfadeRemaining = std::max(0, modeXfadeRemaining - n);
    }

    // 17. Mode-switch lines.
    const float firstOut = (numOut > 0 && n > 0) ? buffer.getSample(0, 0) : 0.0f;
    const float lastOut = (numOut > 0 && n > 0) ? buffer.getSample(0, n - 1) : 0.0f;
    if (modeXfadePending)
        diagLogf("[MODE_SWITCH] FADEOUT_BUFFER | first=%.6f | last=%.6f | numSamples=%d | "
                 "stopGain=%.4f | xfade=%.4f",
                 (double)firstOut, (double)lastOut, n, stopFadeGain.getCurrentValue(),
                 crossfadeGain.getCurrentValue());
    if (blockSynced && preSyncFreePosition > 0)
    {
        diagLogf("[MODE_SWITCH] FIRST_SYNCED_OUTPUT | first=%.6f | last=%.6f | numSamples=%d",
                 (double)firstOut, (double)lastOut, n);
        preSyncFreePosition = 0;
    }
    if (!blockSynced && freeAfterSyncLogPending)
    {
        diagLogf("[MODE_SWITCH] FIRST_FREE_AFTER_SYNC | first=%.6f | last=%.6f | numSamples=%d | "
                 "stopGain=%.4f | freePos=%lld",
                 (double)firstOut, (double)lastOut, n, stopFadeGain.getCurrentValue(),
                 (long long)playPos.load());
        freeAfterSyncLogPending = false;
    }
    modeXfadePending = false;

    // 18.
    if (!blockSynced && fadingOutBuffer != nullptr)
        fadeOutPos += n;

    // 19. Park the outgoing loop once the crossfade is over; the message thread releases it.
    if (fadingOutBuffer != nullptr && !crossfadeGain.isSmoothing())
    {
        if (pendingDeleteBuffer != nullptr)
            audioThreadReleases.fetch_add(1, std::memory_order_relaxed);
        pendingDeleteBuffer = std::move(fadingOutBuffer);
    }

    // 20.
    lastBlockCrossfade = static_cast<float>(crossfadeGain.getCurrentValue());
    lastBlockCrossfadeRamping = crossfadeGain.isSmoothing();

    // 21.
    if (stopRequested && !stopFadeGain.isSmoothing())
    {
        playing.store(false);
        stopping.store(false);
        playPos.store(0);
        stopNotificationPending.store(true);
        notificationWake.notify();
    }
}

// --- diagnostics helpers -----------------------------------------------------------------------

void AudioPlayer::logModeSwitchFreeToSynced(double ppq, int numSamples)
{
    const juce::int64 E = currentBuffer->effectiveLoop;
    const double rate = currentBuffer->sampleRate;
    if (stopping.load())
        diagLogf("[MODE_SWITCH] RAPID_RESTART | stopping=true, stopFadeGain=%.4f, "
                 "isFreeRunningMode=%d, playPos=%lld",
                 stopFadeGain.getCurrentValue(), isFreeRunningMode.load() ? 1 : 0,
                 (long long)playPos.load());
    const juce::int64 freePos = playPos.load();
    const juce::int64 inLoop = freePos % E;
    const auto syncTarget = static_cast<juce::int64>(E * ppqToLoopFraction(ppq));
    const juce::int64 delta = std::abs(syncTarget - inLoop);
    diagLogf("[MODE_SWITCH] free->synced | freePos=%lld (inLoop=%lld) | syncTarget=%lld "
             "(ppq=%.4f) | delta=%lld samples (%.2fms) | numSamples=%d (fadeOut=%.2fms) | "
             "stopping=%d | stopFadeGain=%.4f",
             (long long)freePos, (long long)inLoop, (long long)syncTarget, ppq, (long long)delta,
             1000.0 * delta / rate, numSamples, 1000.0 * numSamples / rate, stopping.load() ? 1 : 0,
             stopFadeGain.getCurrentValue());
}

void AudioPlayer::logFirstSyncedBuffer(double ppq, int numSamples)
{
    const juce::int64 E = currentBuffer->effectiveLoop;
    const double rate = currentBuffer->sampleRate;
    const auto syncedPos = static_cast<juce::int64>(E * ppqToLoopFraction(ppq));
    const juce::int64 inLoop = preSyncFreePosition % E;
    const juce::int64 jump = std::abs(syncedPos - inLoop);
    diagLogf("[MODE_SWITCH] FIRST_SYNCED_BUFFER | syncedPos=%lld (ppq=%.4f) | "
             "preSyncFreePosition=%lld (inLoop=%lld) | PHASE_JUMP=%lld samples (%.2fms) | "
             "numSamples=%d",
             (long long)syncedPos, ppq, (long long)preSyncFreePosition, (long long)inLoop,
             (long long)jump, 1000.0 * jump / rate, numSamples);
}

void AudioPlayer::logModeSwitchSyncedToFree(double ppq, int numSamples, double previousProgress)
{
    const juce::int64 E = currentBuffer->effectiveLoop;
    const double rate = currentBuffer->sampleRate;
    const double fraction = ppqToLoopFraction(ppq);
    const auto syncedPos = static_cast<juce::int64>(E * fraction);
    const auto pos = static_cast<juce::int64>(E * previousProgress);
    const juce::int64 delta = std::abs(syncedPos - pos);
    diagLogf("[MODE_SWITCH] synced->free | syncedPos=%lld (ppq=%.4f, frac=%.6f) | "
             "prevProgress=%.6f (pos=%lld) | delta=%lld samples (%.2fms) | numSamples=%d | "
             "stopFadeGain=%.4f",
             (long long)syncedPos, ppq, fraction, previousProgress, (long long)pos,
             (long long)delta, 1000.0 * delta / rate, numSamples, stopFadeGain.getCurrentValue());
}

void AudioPlayer::logTransportState(bool blockSynced, bool freeRunning, double ppq, double bpm,
                                    int bufferSampleRate, double hostRate, int numSamples,
                                    int expectedBlockSize)
{
    auto& d = diagnostics;
    const bool active = blockSynced || freeRunning;
    if (active && !d.wasActive)
    {
        diagLogf("[TRANSPORT] START, ppq=%.4f, bpm=%.2f, bufferSR=%d, hostSR=%.0f, numSamples=%d",
                 ppq, bpm, bufferSampleRate, hostRate, numSamples);
        d.srMismatchLogged = false;
    }
    else if (!active && d.wasActive)
    {
        diagLogf("[TRANSPORT] STOP, ppq=%.4f, bpm=%.2f", ppq, bpm);
    }
    d.wasActive = active;

    if (!freeRunning && d.wasFreeRunning)
        diagLogf("[MODE] free -> synced");
    d.wasFreeRunning = freeRunning;

    if (static_cast<int>(hostRate) != bufferSampleRate && !d.srMismatchLogged)
    {
        diagLogf("[WARNING] SR mismatch! buffer=%d, host=%.0f", bufferSampleRate, hostRate);
        d.srMismatchLogged = true;
    }

    if (numSamples != expectedBlockSize)
    {
        if (!d.blockSplitLogged)
        {
            diagLogf("[BUFFER_SPLIT] numSamples=%d, expected=%d", numSamples, expectedBlockSize);
            d.blockSplitLogged = true;
        }
    }
    else
    {
        d.blockSplitLogged = false;
    }

    if (std::abs(bpm - d.lastBpm) > 0.5)
    {
        diagLogf("[BPM] %.1f -> %.1f", d.lastBpm, bpm);
        d.lastBpm = bpm;
    }
}

} // namespace alc
