// Diagnostic lines of playback. The formats are read by people and by log tooling: keep them.
#include "audio/PlaybackProbe.h"

#include "core/DiagnosticLog.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace alc
{
namespace
{
// Turns facts the player passes in for each block into log lines about timing, transport, mode
// switches and seams, reading audio but not altering it. Most methods compare the arguments with
// state kept from earlier blocks, log when something differs, then store the new values for the
// next call. The mode-switch methods leave marks that modeSwitchOutput reads and clears, so they
// have to run before it within a block. Lines that could repeat with every block pass through a
// LineLimit driven by one replaceable clock, shared by all probes.
double wallSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

std::atomic<PlaybackProbe::Clock> clockSource{ &wallSeconds };

/** Position of ppq within the 32-beat cycle, in [0, 1) (as the player maps it). */
double loopFraction(double ppq) noexcept
{
    double r = std::fmod(ppq, 32.0);
    // std::fmod keeps the sign of its first argument, so a position before zero has to be lifted
    // into the cycle. A ppq of -4 gives -4, then 28, and returns 0.875; a ppq of 40 gives 8 and
    // returns 0.25.
    if (r < 0.0)
        r += 32.0;
    return r / 32.0;
}
} // namespace

void PlaybackProbe::setClockForTesting(Clock clock) noexcept
{
    // Null is swapped for the wall clock here because now() calls the stored pointer without
    // checking it.
    clockSource.store(clock != nullptr ? clock : &wallSeconds);
}

double PlaybackProbe::now() noexcept
{
    return clockSource.load(std::memory_order_relaxed)();
}

void PlaybackProbe::prepared(int samplesPerBlock) noexcept
{
    // A new prepare may bring another sample rate, so a mismatch may be reported once more.
    diagnostics.srMismatchLogged = false;
    // checkBlockGap takes this as the smallest period it assumes, and transportState compares
    // every block's length with it.
    blockSize = samplesPerBlock;
}

// Static, so it touches no probe state and can run on the preview worker while the audio thread
// uses the probe. The one position in the report fills both the fadeOutPos and the playPos fields.
void PlaybackProbe::reportSwap(const SwapReport& r) noexcept
{
    if (!r.swapped)
        return;
    diagLogf("[CLICK-PROBE] pre-swap: gainCur=%.3f gainTgt=%.3f isSmoothing=%d "
             "hasFadingOut=%d fadeOutPos=%lld playPos=%lld | endOfBlockN: xfade=%.4f "
             "smoothing=%d",
             r.gainCur, r.gainTgt, r.smoothing ? 1 : 0, r.hadFadingOut ? 1 : 0, r.position,
             r.position, r.xfade, r.ramping ? 1 : 0);
    diagLogf("[CROSSFADE] swap while playing, fadeOutPos=%lld", r.position);
}

void PlaybackProbe::firstBlock(bool hostPlaying, bool directSync, int numSamples) noexcept
{
    diagLogf("[PLAY-CHAIN] firstBlock | hostPlaying=%d | startDirectSync=%d | numSamples=%d",
             hostPlaying ? 1 : 0, directSync ? 1 : 0, numSamples);
    // The time since the last block of an earlier run (a stop, a pause) is no gap.
    lastBlockTime = 0.0;
}

void PlaybackProbe::checkBlockGap(int n, double rate) noexcept
{
    // An empty block asks for no audio and says nothing about the host's pace.
    if (n <= 0 || !(rate > 0.0))
        return;
    const double t = now();
    // A host may split its period into small blocks that come one right after the other, then
    // wait for the next period: measured against one block, every period would look like a
    // gap. The wall clock is compared with the audio the host asked for instead: in time it
    // runs up to one period behind; a gap is the wall clock running ahead by more than the
    // period allows.
    const double period = std::max(n, blockSize) / rate;
    bool reanchor = lastBlockTime <= 0.0;
    if (!reanchor)
    {
        // Lag is how far the wall clock has run past the audio requested since the anchor. With
        // 512-frame blocks at 48000 Hz the period is 10.67 ms: a block 10.67 ms after the first
        // has lag 0, while one 40 ms after it has lag 29.3 ms, above the 26.7 ms limit, and is
        // logged as 3.75 periods elapsed.
        const double lag = t - (gapAnchorTime + gapAnchorSeconds);
        // The limiter comes last in the condition because allow() records the time whenever it
        // agrees; asked first, blocks on time would use up the interval and hide a real gap.
        if (lag > 2.5 * period && gapLine.allow(t))
        {
            const double elapsedMs = (t - lastBlockTime) * 1000.0;
            const double expectedMs = 1000.0 * period;
            diagLogf("[AUDIO_GAP] elapsed=%.1fms expected=%.1fms (%.1fx) | numSamples=%d",
                     elapsedMs, expectedMs, elapsedMs / expectedMs, n);
        }
        // Late blocks start the clock again (no debt carries over); so does a host that
        // renders far faster than real time (an offline bounce).
        reanchor = lag > 0.0 || lag < -std::max(1.0, 4.0 * period);
    }
    if (reanchor)
    {
        // The anchor moves to this block's arrival, and its own audio is added just below, so the
        // next block is expected n / rate seconds from now.
        gapAnchorTime = t;
        gapAnchorSeconds = 0.0;
    }
    gapAnchorSeconds += n / rate;
    lastBlockTime = t;
}

void PlaybackProbe::lockBusy() noexcept
{
    // Failures within two seconds of the last line written are dropped without being counted, so
    // one line may stand for many skipped blocks.
    if (lockLine.allow(now()))
        diagLogf("[SPINLOCK_FAIL] processBlock skipped \xe2\x80\x94 buffer lock busy");
}

void PlaybackProbe::newLoopStarts(const LoopBuffer& loop, const LoopBuffer* outgoing,
                                  juce::int64 fadeOutPos, double crossfade) noexcept
{
    // What the new loop starts with, against what the old one ended on.
    float first[4] = {};
    // A loop shorter than four samples leaves the remaining entries at zero, which is what the
    // line then prints.
    for (int i = 0; i < 4 && i < loop.audio.getNumSamples(); ++i)
        first[i] = loop.audio.getSample(0, i);
    // An index of -1 in the line means there was no outgoing audio to compare with.
    long long oldIndex = -1;
    float oldSample = 0.0f;
    if (outgoing != nullptr && outgoing->audio.getNumSamples() > 0)
    {
        oldIndex = fadeOutPos - 1;
        // Keeps getSample in range. With 1000 outgoing samples, a fadeOutPos of 1000 reads index
        // 999, while 0 or 1001 falls back to index 0.
        if (fadeOutPos <= 0 || oldIndex >= outgoing->audio.getNumSamples())
            oldIndex = 0;
        oldSample = outgoing->audio.getSample(0, static_cast<int>(oldIndex));
    }
    diagLogf("[CLICK-PROBE2] first-block | new[0..3]=%.4f %.4f %.4f %.4f | "
             "oldLast(pos=%lld)=%.4f | xfadeGain=%.3f | fadeLen=%d effLoop=%d",
             (double)first[0], (double)first[1], (double)first[2], (double)first[3], oldIndex,
             (double)oldSample, crossfade, loop.fadeLen, static_cast<int>(loop.effectiveLoop));
}

void PlaybackProbe::freeToSynced(const LoopBuffer& loop, double ppq, int numSamples, bool stopping,
                                 double stopGain, bool freeRunning, juce::int64 freePos) noexcept
{
    // Makes the next modeSwitchOutput call write the FADEOUT_BUFFER line, which shows the samples
    // that were rendered for this switch.
    modeCrossfadeStarting = true;
    const juce::int64 E = loop.effectiveLoop;
    const double rate = loop.sampleRate;
    if (stopping)
        diagLogf("[MODE_SWITCH] RAPID_RESTART | stopping=true, stopFadeGain=%.4f, "
                 "isFreeRunningMode=%d, playPos=%lld",
                 stopGain, freeRunning ? 1 : 0, (long long)freePos);
    // The free position counts on across loops, so it is folded into one cycle before the
    // comparison. With E = 96000 at 48000 Hz, freePos 250000 folds to 58000 and ppq 8 maps to
    // 24000, giving a delta of 34000 samples or 708.33 ms.
    const juce::int64 inLoop = freePos % E;
    const auto syncTarget = static_cast<juce::int64>(E * loopFraction(ppq));
    const juce::int64 delta = std::abs(syncTarget - inLoop);
    diagLogf("[MODE_SWITCH] free->synced | freePos=%lld (inLoop=%lld) | syncTarget=%lld "
             "(ppq=%.4f) | delta=%lld samples (%.2fms) | numSamples=%d (fadeOut=%.2fms) | "
             "stopping=%d | stopFadeGain=%.4f",
             (long long)freePos, (long long)inLoop, (long long)syncTarget, ppq, (long long)delta,
             1000.0 * delta / rate, numSamples, 1000.0 * numSamples / rate, stopping ? 1 : 0,
             stopGain);
    // Kept for firstSyncedBuffer to measure the jump from. A value above zero also tells
    // modeSwitchOutput that the first synced output is still to be logged.
    preSyncFreePosition = freePos;
}

void PlaybackProbe::firstSyncedBuffer(const LoopBuffer& loop, double ppq, int numSamples) noexcept
{
    const juce::int64 E = loop.effectiveLoop;
    const double rate = loop.sampleRate;
    const auto syncedPos = static_cast<juce::int64>(E * loopFraction(ppq));
    // Reads the position freeToSynced stored but does not clear it; modeSwitchOutput does that in
    // a synced block, so this has to run before it.
    const juce::int64 inLoop = preSyncFreePosition % E;
    const juce::int64 jump = std::abs(syncedPos - inLoop);
    diagLogf("[MODE_SWITCH] FIRST_SYNCED_BUFFER | syncedPos=%lld (ppq=%.4f) | "
             "preSyncFreePosition=%lld (inLoop=%lld) | PHASE_JUMP=%lld samples (%.2fms) | "
             "numSamples=%d",
             (long long)syncedPos, ppq, (long long)preSyncFreePosition, (long long)inLoop,
             (long long)jump, 1000.0 * jump / rate, numSamples);
}

void PlaybackProbe::syncedToFree(const LoopBuffer& loop, double ppq, int numSamples,
                                 double previousProgress, double stopGain) noexcept
{
    // Stays raised until modeSwitchOutput sees a block that is not synced, however many blocks
    // later that is.
    freeAfterSyncLogPending = true;
    const juce::int64 E = loop.effectiveLoop;
    const double rate = loop.sampleRate;
    const double fraction = loopFraction(ppq);
    const auto syncedPos = static_cast<juce::int64>(E * fraction);
    // previousProgress is a fraction of the effective loop, scaled by the same E as the synced
    // position so that the two can be subtracted.
    const auto pos = static_cast<juce::int64>(E * previousProgress);
    const juce::int64 delta = std::abs(syncedPos - pos);
    diagLogf("[MODE_SWITCH] synced->free | syncedPos=%lld (ppq=%.4f, frac=%.6f) | "
             "prevProgress=%.6f (pos=%lld) | delta=%lld samples (%.2fms) | numSamples=%d | "
             "stopFadeGain=%.4f",
             (long long)syncedPos, ppq, fraction, previousProgress, (long long)pos,
             (long long)delta, 1000.0 * delta / rate, numSamples, stopGain);
}

void PlaybackProbe::directSync(double ppq) noexcept
{
    diagLogf("[MODE_SWITCH] DIRECT_SYNC | ppq=%.4f | skipped first-buffer quirk (loaded "
             "while host playing)",
             ppq);
}

// Each pair of tests compares this block with the stored flag and then overwrites it, so a change
// is logged in the block where it happens and not again. The flags must be stored after the tests
// that read them.
void PlaybackProbe::transportState(bool blockSynced, bool freeRunning, double ppq, double bpm,
                                   int bufferSampleRate, double hostRate, int numSamples) noexcept
{
    auto& d = diagnostics;
    const bool active = blockSynced || freeRunning;
    if (active && !d.wasActive)
    {
        diagLogf("[TRANSPORT] START, ppq=%.4f, bpm=%.2f, bufferSR=%d, hostSR=%.0f, numSamples=%d",
                 ppq, bpm, bufferSampleRate, hostRate, numSamples);
        // Each start re-arms the warning, so a mismatch that persists is logged once per run and
        // not with every block.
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

    // The host rate is cut to a whole number first, so 44100.5 matches a buffer at 44100.
    if (static_cast<int>(hostRate) != bufferSampleRate && !d.srMismatchLogged)
    {
        diagLogf("[WARNING] SR mismatch! buffer=%d, host=%.0f", bufferSampleRate, hostRate);
        d.srMismatchLogged = true;
    }

    if (numSamples != blockSize)
    {
        if (!d.blockSplitLogged)
        {
            diagLogf("[BUFFER_SPLIT] numSamples=%d, expected=%d", numSamples, blockSize);
            d.blockSplitLogged = true;
        }
    }
    else
    {
        // A block of the expected size re-arms the line, so a row of odd-sized blocks is logged
        // once, at its first block.
        d.blockSplitLogged = false;
    }

    // The comparison is with the tempo last logged, not the previous block's, so slow drift adds
    // up: 120.0, 120.3, 120.6 logs at the third value.
    if (std::abs(bpm - d.lastBpm) > 0.5)
    {
        diagLogf("[BPM] %.1f -> %.1f", d.lastBpm, bpm);
        d.lastBpm = bpm;
    }
}

void PlaybackProbe::syncPosition(bool blockSynced, const LoopBuffer& loop, double ppq, int n,
                                 double tempo, double ppqPerFrame) noexcept
{
    if (!blockSynced)
    {
        // Leaving sync resets the run, so the next synced block writes the FIRST line again and is
        // not compared with a ppq from before the break.
        syncDiagStarted = false;
        syncBlockCount = 0;
        return;
    }
    const juce::int64 E = loop.effectiveLoop;
    const int F = loop.fadeLen;
    const double fraction = loopFraction(ppq);
    const double frame0 = fraction * static_cast<double>(E);
    const double frame0Full = fraction * static_cast<double>(loop.loopLen);
    // How far the position would move if the cycle were mapped onto the full loop instead of the
    // effective one. With loopLen 96512, E 96000 and fraction 0.5 it is 48256 - 48000 = 256
    // samples, 5.33 ms at 48000 Hz.
    const double offset = frame0Full - frame0;
    const double offsetMs = 1000.0 * offset / loop.sampleRate;
    if (!syncDiagStarted)
    {
        diagLogf("[SYNC_DIAG] FIRST | ppq=%.6f | frame0=%.2f | frame0_fullLoop=%.2f | "
                 "mappingOffset=%.2f (%.3fms) | bufSize=%d | bpm=%.2f | eLoop=%d | fadeLen=%d | "
                 "loopLen=%d | sampleRate=%.0f",
                 ppq, frame0, frame0Full, offset, offsetMs, n, tempo, static_cast<int>(E), F,
                 static_cast<int>(loop.loopLen), static_cast<double>(loop.sampleRate));
        syncDiagStarted = true;
    }
    else if (syncBlockCount % 100 == 0 && syncLine.allow(now()))
    {
        // Where this block should start if the host moved on by exactly the previous block. At 120
        // bpm and 48000 Hz, 480 frames are 0.02 beats: after 4.00 the expected ppq is 4.02, and an
        // actual 4.03 gives a deltaSamples of 240.
        const double expected = lastSyncPpq + lastSyncBlockSize * ppqPerFrame;
        const double deltaPpq = ppq - expected;
        diagLogf("[SYNC_DIAG] ppq=%.6f | expected=%.6f | deltaPPQ=%.9f | deltaSamples=%.4f | "
                 "frame0=%.2f | frame0_fullLoop=%.2f | mappingOffset=%.2f (%.3fms) | bufSize=%d "
                 "| bpm=%.2f | eLoop=%d | fadeLen=%d | loopLen=%d",
                 ppq, expected, deltaPpq, deltaPpq / ppqPerFrame, frame0, frame0Full, offset,
                 offsetMs, n, tempo, static_cast<int>(E), F, static_cast<int>(loop.loopLen));
    }
    // Stored for every synced block, logged or not, because the expected ppq reaches back exactly
    // one block.
    lastSyncPpq = ppq;
    lastSyncBlockSize = n;
    ++syncBlockCount;
}

void PlaybackProbe::loopWrapped(const float* channel0, juce::int64 k, juce::int64 E, int F) noexcept
{
    // freeFrame resets lastWrapIndex only after this call, so it still holds the index of the
    // frame before the wrap. Both sides go through seamSample, so they are compared on the same
    // terms.
    const float before = loopSamples::seamSample(channel0, lastWrapIndex, E, F);
    const float after = loopSamples::seamSample(channel0, k, E, F);
    diagLogf("[LOOP_WRAP] preIdx=%d postIdx=%d | delta=%.6f | effectiveLoop=%d",
             static_cast<int>(lastWrapIndex), static_cast<int>(k), (double)std::abs(after - before),
             static_cast<int>(E));
}

void PlaybackProbe::checkOutput(const juce::AudioBuffer<float>& buffer, int n,
                                const BlockState& s) noexcept
{
    // Channel 0 only.
    if (buffer.getNumChannels() <= 0 || n <= 0)
        return;
    const float* ch0 = buffer.getReadPointer(0);
    float peak = std::abs(ch0[0]);
    float maxStep = 0.0f;
    for (int i = 1; i < n; ++i)
    {
        peak = std::max(peak, std::abs(ch0[i]));
        maxStep = std::max(maxStep, std::abs(ch0[i] - ch0[i - 1]));
    }
    // The test is strict: a peak of exactly 1.0 is not reported.
    if (peak > 1.0f && peakLine.allow(now()))
        diagLogf("[OUTPUT_PEAK] CLIPPING peak=%.4f, numSamples=%d", (double)peak, n);
    // A click is a step at the seam between two blocks that the audio itself does not make:
    // ordinary audio steps by more than 0.02 between any two samples, at a seam or not.
    const float seamStep = std::abs(ch0[0] - lastOutputSample);
    // The seam must stand out from the steps inside both neighbouring blocks. With a largest inner
    // step of 0.04, a seam step of 0.3 passes the 0.08 limit; with inner steps of 0.1, a seam step
    // of 0.15 does not.
    if (seamStep > 0.02f && seamStep > 2.0f * std::max(maxStep, lastBlockMaxStep) &&
        clickLine.allow(now()))
        diagLogf("[CLICK-FOUND] stitch | prevLast=%.4f curFirst=%.4f delta=%+.4f | "
                 "curLast=%.4f | xfade=%.4f vol=%.4f stopG=%.4f hadFOB=%d hasFOB=%d "
                 "modeXfL=%d freeRun=%d playPos=%lld fadeOutPos=%lld isFirst=%d",
                 (double)lastOutputSample, (double)ch0[0], (double)(ch0[0] - lastOutputSample),
                 (double)ch0[n - 1], s.crossfade, s.volume, s.stopGain, s.hadOutgoing ? 1 : 0,
                 s.hasOutgoing ? 1 : 0, s.modeCrossfadeRemaining, s.freeRunning ? 1 : 0, s.playPos,
                 s.fadeOutPos, s.isFirstBlock ? 1 : 0);
    // An empty block returns before this point, so the next seam is measured from the last sample
    // that was really rendered.
    lastOutputSample = ch0[n - 1];
    lastBlockMaxStep = maxStep;
}

void PlaybackProbe::modeSwitchOutput(const juce::AudioBuffer<float>& buffer, int n,
                                     bool blockSynced, double stopGain, double crossfade,
                                     long long playPos) noexcept
{
    // Without channels or frames both samples are logged as zero, and the marks below are still
    // consumed.
    const bool any = buffer.getNumChannels() > 0 && n > 0;
    const float firstOut = any ? buffer.getSample(0, 0) : 0.0f;
    const float lastOut = any ? buffer.getSample(0, n - 1) : 0.0f;
    if (modeCrossfadeStarting)
        diagLogf("[MODE_SWITCH] FADEOUT_BUFFER | first=%.6f | last=%.6f | numSamples=%d | "
                 "stopGain=%.4f | xfade=%.4f",
                 (double)firstOut, (double)lastOut, n, stopGain, crossfade);
    if (blockSynced && preSyncFreePosition > 0)
    {
        diagLogf("[MODE_SWITCH] FIRST_SYNCED_OUTPUT | first=%.6f | last=%.6f | numSamples=%d",
                 (double)firstOut, (double)lastOut, n);
        // Zero ends the wait, so later synced blocks do not log this line until another
        // freeToSynced.
        preSyncFreePosition = 0;
    }
    if (!blockSynced && freeAfterSyncLogPending)
    {
        diagLogf("[MODE_SWITCH] FIRST_FREE_AFTER_SYNC | first=%.6f | last=%.6f | numSamples=%d | "
                 "stopGain=%.4f | freePos=%lld",
                 (double)firstOut, (double)lastOut, n, stopGain, playPos);
        freeAfterSyncLogPending = false;
    }
    // Cleared on every call, so the fade-out line belongs only to the block in which freeToSynced
    // ran.
    modeCrossfadeStarting = false;
}

} // namespace alc
