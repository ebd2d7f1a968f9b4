// Loading side of the preview engine: render choice, the three audio sources, decoding,
// resampling, loop finishing and the swap that hands a loop to the audio thread. Everything
// here runs on the preview worker, except prepare (host thread), setVolume (any thread) and
// the message-thread accessors at the end.
#include "audio/AudioPlayer.h"
#include "audio/StreamingResampler.h"

#include "audio/RenderDownload.h"

#include "core/DiagnosticLog.h"
#include "net/CachedTrack.h"
#include "net/DecodeBounds.h"
#include "net/PrefetchManager.h"

#include <cmath>

namespace alc
{
namespace
{
// Limits for decoded audio that can be a loop at all, shared with the prefetch cache.
using decodeBounds::kMaxChannels;
using decodeBounds::kMaxFileRate;
using decodeBounds::kMinFileRate;

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool isHttpUrl(const std::string& url)
{
    return (url.size() > 6 && startsWith(url, "http://")) ||
           (url.size() > 7 && startsWith(url, "https://"));
}

bool cancelled(const AudioPlayer::CancelCheck& isCancelled)
{
    return isCancelled && isCancelled();
}
} // namespace

AudioPlayer::AudioPlayer()
{
    formatManager.registerBasicFormats();
}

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
    const double oldRate = hostSampleRate.load();
    diagLog("[PREPARE] sampleRate: " + juce::String(oldRate) + " -> " + juce::String(sampleRate) +
            ", samplesPerBlock: " + juce::String(blockSize) + " -> " +
            juce::String(samplesPerBlock));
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
            diagLog("[PREPARE] WARNING: sample rate changed while buffer loaded! Buffer SR=" +
                    juce::String(loadedRate) + ", New host SR=" + juce::String(sampleRate));
    }

    // The worker touches the gains under bufferLock during a swap, and a host may re-prepare
    // while a load runs; the audio thread is not rendering now, so holding the lock costs nothing.
    const juce::SpinLock::ScopedLockType lock(bufferLock);
    diagnostics.srMismatchLogged = false;
    blockSize = samplesPerBlock;

    volumeGain.reset(static_cast<int>(std::floor(0.01 * sampleRate)));
    volumeGain.setCurrentAndTargetValue(static_cast<double>(0.8f));
    crossfadeGain.reset(static_cast<int>(std::floor(0.08 * sampleRate)));
    crossfadeGain.setCurrentAndTargetValue(1.0);
    stopFadeFrames = static_cast<int>(std::floor(0.05 * sampleRate));
    stopFadeGain.reset(stopFadeFrames);
    stopFadeGain.setCurrentAndTargetValue(1.0);
}

void AudioPlayer::setVolume(float newVolume)
{
    requestedVolume.store(juce::jlimit(0.0f, 1.0f, newVolume), std::memory_order_relaxed);
    volumeRequestPending.store(true, std::memory_order_release);
}

// --- loading -----------------------------------------------------------------------------------

bool AudioPlayer::loadAndPlay(const Renders& renders, double hostBpm,
                              const CancelCheck& isCancelled, Install install)
{
    const int chosen = chooseRenderBpm(renders, hostBpm);
    const int target = static_cast<int>(std::round(hostBpm));
    if (chosen <= 0)
    {
        diagLogf("[PLAY-CHAIN] selectBpm REJECTED hostBpm=%.1f selectedBpm=%d rendersSize=%d",
                 hostBpm, chosen, static_cast<int>(renders.size()));
        return false;
    }
    if (chosen != target)
        diagLog("[RENDER_MISMATCH] hostBpm=" + juce::String(hostBpm) +
                ", selectedRender=" + juce::String(chosen) +
                " (available: " + juce::String((int)renders.size()) + " renders)");

    auto buffer = loadOgg(renders.at(chosen), chosen, isCancelled);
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

    // Loops displaced by the swap are released after the lock, so the audio thread never finds
    // the lock held for a deallocation.
    std::unique_ptr<LoopBuffer> displacedCurrent, displacedFading;
    const double rate = hostSampleRate.load();
    // What the swap's log lines report, taken under the lock and formatted after it: the audio
    // thread skips a block whenever it finds the lock held.
    struct
    {
        bool swapped = false;
        double gainCur = 0.0, gainTgt = 0.0, xfade = 0.0;
        bool smoothing = false, hadFadingOut = false, ramping = false;
        long long position = 0;
    } probe;
    bool dropped = false;
    {
        const juce::SpinLock::ScopedLockType lock(bufferLock);

        // Checked again under the lock: a stop() (any thread, no lock) that supersedes this load
        // may have come since the check above. The stop count is read first, so a stop that
        // comes after the check is seen at the end of the swap and still wins.
        const auto stopsBefore = stopRequests.load();
        const bool wasPlaying = playing.load();
        const bool wasStopping = stopping.load();
        dropped = cancelled(isCancelled) ||
                  (install == Install::intoPlayingLoop && (!wasPlaying || wasStopping));
        if (!dropped)
        {
            if (wasPlaying)
            {
                fadeOutPos = playPos.load();
                probe = { true,
                          crossfadeGain.getCurrentValue(),
                          crossfadeGain.getTargetValue(),
                          (double)lastBlockCrossfade,
                          crossfadeGain.isSmoothing(),
                          fadingOutBuffer != nullptr,
                          lastBlockCrossfadeRamping,
                          (long long)fadeOutPos };
                displacedFading = std::move(fadingOutBuffer);
                fadingOutBuffer = std::move(currentBuffer);
            }
            else
            {
                displacedFading = std::move(fadingOutBuffer);
                displacedCurrent = std::move(currentBuffer);
            }

            currentBuffer = std::move(buffer);

            const int frames =
                static_cast<int>(std::floor(rate * (fadingOutBuffer != nullptr ? 0.08 : 0.001)));
            crossfadeGain.reset(frames);
            crossfadeGain.setCurrentAndTargetValue(0.0);
            crossfadeGain.setTargetValue(1.0);

            playPos.store(0);
            isFreeRunningMode.store(true);
            // A stop that came before the request (the play handler stops what plays, then queues
            // the load) is abandoned; a reload leaves the stop flag alone, it found none.
            if (install == Install::replacing)
                stopping.store(false);
            if (wasPlaying && wasStopping && frames > 0)
            {
                // A stop fade was running (the play handler stops before it queues a load): bring
                // the level back up over the crossfade instead of jumping to full level, so the
                // outgoing loop continues from the level it had reached.
                const double level = stopFadeGain.getCurrentValue();
                stopFadeGain.reset(frames);
                stopFadeGain.setCurrentAndTargetValue(level);
                stopFadeGain.setTargetValue(1.0);
            }
            else
            {
                stopFadeGain.reset(stopFadeFrames);
                stopFadeGain.setCurrentAndTargetValue(1.0);
            }
            // Set from the transport as it is now, so a flag left over from an earlier load never
            // skips the free-to-synced crossfade.
            startDirectSync.store(hostPlaying.load());
            firstBlockPending.store(true);
            playing.store(true);

            // A stop that landed during the swap: the new loop fades out at once.
            if (stopRequests.load() != stopsBefore)
                stopping.store(true);
        }
    }
    if (dropped)
    {
        diagLogf(install == Install::intoPlayingLoop
                     ? "[PLAY-CHAIN] CANCELLED before swap bpm=%d (nothing plays to reload)"
                     : "[PLAY-CHAIN] CANCELLED before swap bpm=%d",
                 chosen);
        return false; // the loaded loop goes with `buffer`, outside the lock
    }
    if (probe.swapped)
    {
        diagLogf("[CLICK-PROBE] pre-swap: gainCur=%.3f gainTgt=%.3f isSmoothing=%d "
                 "hasFadingOut=%d fadeOutPos=%lld playPos=%lld | endOfBlockN: xfade=%.4f "
                 "smoothing=%d",
                 probe.gainCur, probe.gainTgt, probe.smoothing ? 1 : 0, probe.hadFadingOut ? 1 : 0,
                 probe.position, probe.position, probe.xfade, probe.ramping ? 1 : 0);
        diagLogf("[CROSSFADE] swap while playing, fadeOutPos=%lld", probe.position);
    }
    displacedCurrent.reset();
    displacedFading.reset();

    {
        const juce::SpinLock::ScopedLockType lock(peaksLock);
        currentRenders = renders;
    }
    return true;
}

std::unique_ptr<LoopBuffer> AudioPlayer::loadOgg(const std::string& url, int renderBpm,
                                                 const CancelCheck& isCancelled)
{
    auto raw = loadRawAudio(url, renderBpm, isCancelled);
    if (!raw)
        return nullptr;

    auto loop = std::move(raw->loop);
    const double fileSR = raw->fileSR;
    const double hostSR = hostSampleRate.load();

    if (std::abs(fileSR - hostSR) > 1.0 && hostSR > 0.0)
    {
        // Done while decoding unless the host's rate changed in between.
        if (raw->resampledRate == hostSR && raw->resampled.getNumSamples() > 0)
            loop->audio = std::move(raw->resampled);
        else
            loop->audio = resampleWrapPadded(raw->audio, fileSR, hostSR, loop->numChannels);
        loop->sampleRate = static_cast<int>(hostSR);
        diagLog("[RESAMPLE] wrap-padded, ratio=" + juce::String(fileSR / hostSR, 8) +
                ", inputLen=" + juce::String(raw->audio.getNumSamples()) +
                ", outputLen=" + juce::String(loop->audio.getNumSamples()) +
                ", fileSR=" + juce::String(fileSR) + ", hostSR=" + juce::String(hostSR));
    }
    else
    {
        if (raw->sharedAudio != nullptr) // the own cache's samples: the loop gets its own
            loop->audio.makeCopyOf(raw->audio);
        else
            loop->audio = std::move(raw->audio);
        diagLog(juce::String(juce::CharPointer_UTF8(
                    "[RESAMPLE] NONE \xe2\x80\x94 file SR matches host SR (")) +
                juce::String(fileSR) + ")");
    }

    finalizeLoopBuffer(*loop, fileSR, url);
    if (!loop->isPlayable())
    {
        diagLogf("[LOAD] FAILED reason=unplayable-loop loopLen=%lld frames=%d bpm=%d url=%.120s",
                 (long long)loop->loopLen, loop->audio.getNumSamples(), loop->bpm, url.c_str());
        return nullptr;
    }
    return loop;
}

std::optional<RawLoadResult> AudioPlayer::makeResult(juce::AudioBuffer<float> audio, double rate,
                                                     int numChannels, int bpm,
                                                     const std::string& url)
{
    const char* reason = nullptr;
    if (!(rate >= kMinFileRate && rate <= kMaxFileRate))
        reason = "absurd-sample-rate";
    else if (numChannels < 1 || numChannels > kMaxChannels || audio.getNumChannels() < numChannels)
        reason = "bad-channel-count";
    else if (audio.getNumSamples() < kWrapPadFrames)
        reason = "too-short";

    if (reason != nullptr)
    {
        diagLogf("[LOAD] FAILED reason=%s frames=%d channels=%d sampleRate=%.1f renderBpm=%d "
                 "url=%.120s",
                 reason, audio.getNumSamples(), numChannels, rate, bpm, url.c_str());
        return std::nullopt;
    }

    RawLoadResult result;
    result.loop = std::make_unique<LoopBuffer>();
    result.loop->sampleRate = static_cast<int>(rate);
    result.loop->numChannels = numChannels;
    result.loop->bpm = bpm;
    result.audio = std::move(audio);
    result.fileSR = rate;
    return result;
}

std::shared_ptr<juce::AudioBuffer<float>>
AudioPlayer::copyForAudioCache(const juce::AudioBuffer<float>& audio)
{
    // A render is megabytes: fresh pages for every copy would be faulted in and zeroed by the
    // kernel while the evicted entry's pages are handed back.
    std::shared_ptr<juce::AudioBuffer<float>> copy;
    {
        const std::lock_guard<std::mutex> lock(audioCacheMutex);
        if (static_cast<int>(audioCache.size()) > kAudioCacheCapacity - 1 &&
            audioCache.back().audio.use_count() == 1)
        {
            copy = std::move(audioCache.back().audio);
            audioCache.pop_back();
        }
    }
    if (copy == nullptr)
        copy = std::make_shared<juce::AudioBuffer<float>>();
    copy->makeCopyOf(audio, true);
    return copy;
}

void AudioPlayer::insertIntoAudioCache(const std::string& url,
                                       std::shared_ptr<juce::AudioBuffer<float>> audio, double rate,
                                       int numChannels, int bpm)
{
    AudioCacheEntry entry;
    entry.url = url;
    entry.audio = std::move(audio);
    entry.sampleRate = rate;
    entry.numChannels = numChannels;
    entry.bpm = bpm;

    const std::lock_guard<std::mutex> lock(audioCacheMutex);
    if (static_cast<int>(audioCache.size()) > kAudioCacheCapacity - 1)
        audioCache.pop_back();
    audioCache.insert(audioCache.begin(), std::move(entry));
}

std::optional<RawLoadResult> AudioPlayer::loadRawAudio(const std::string& url, int renderBpm,
                                                       const CancelCheck& isCancelled)
{
    lastLoadCacheHit.store(false);
    lastLoadPrefetchHit.store(false);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 sourceBytes = 0; // what the reader decodes from
    const bool isHttp = isHttpUrl(url);

    if (isHttp)
    {
        // 1. The shared prefetch cache (held only for the look-up).
        std::shared_ptr<CachedTrack> track;
        {
            juce::SharedResourcePointer<PrefetchManager> prefetch;
            track = prefetch->tryGet(url);
        }
        if (track != nullptr)
        {
            auto result =
                makeResult(track->audio, track->sampleRate, track->numChannels, renderBpm, url);
            if (!result)
                return std::nullopt;

            bool known = false;
            {
                const std::lock_guard<std::mutex> lock(audioCacheMutex);
                for (const auto& entry : audioCache)
                    known = known || entry.url == url;
            }
            if (!known)
                insertIntoAudioCache(url, copyForAudioCache(track->audio), track->sampleRate,
                                     track->numChannels, renderBpm);

            lastLoadPrefetchHit.store(true);
            diagLogf("[HTTP] prefetch hit renderBpm=%d url=%.80s", renderBpm, url.c_str());
            return result;
        }

        // 2. The player's own decoded-audio cache.
        {
            const std::lock_guard<std::mutex> lock(audioCacheMutex);
            for (auto it = audioCache.begin(); it != audioCache.end(); ++it)
            {
                if (it->url != url)
                    continue;
                std::rotate(audioCache.begin(), it, it + 1);
                const auto& entry = audioCache.front();
                auto result =
                    makeResult(*entry.audio, entry.sampleRate, entry.numChannels, entry.bpm, url);
                if (!result)
                    return std::nullopt;
                lastLoadCacheHit.store(true);
                diagLogf("[HTTP] cache hit renderBpm=%d url=%.80s", renderBpm, url.c_str());
                return result;
            }
        }

        // 3. Download, in chunks, checking for a newer request between them.
        diagLogf("[HTTP] start renderBpm=%d url=%.120s", renderBpm, url.c_str());
        auto download = downloadRender(url, kConnectTimeoutMs, isCancelled);
        if (download.outcome == RenderDownloadResult::Outcome::noStream)
        {
            diagLogf("[HTTP] FAILED reason=null-stream connect_ms=%.0f renderBpm=%d url=%.120s",
                     download.connectMs, renderBpm, url.c_str());
            return std::nullopt;
        }
        if (download.outcome == RenderDownloadResult::Outcome::cancelled)
        {
            diagLogf("[HTTP] CANCELLED renderBpm=%d url=%.80s", renderBpm, url.c_str());
            return std::nullopt;
        }
        if (download.outcome == RenderDownloadResult::Outcome::incomplete)
        {
            // A part of a render would play too short (slowed down in sync) and stay cached.
            diagLogf("[HTTP] FAILED reason=incomplete-body error=\"%.80s\" announced_bytes=%lld "
                     "connect_ms=%.0f renderBpm=%d url=%.120s",
                     download.error.c_str(), (long long)download.announcedBytes, download.connectMs,
                     renderBpm, url.c_str());
            return std::nullopt;
        }

        auto& body = download.body;
        if (body.getSize() == 0)
        {
            diagLogf("[HTTP] FAILED reason=empty-body connect_ms=%.0f ttfb_ms=%.0f renderBpm=%d "
                     "url=%.120s",
                     download.connectMs, download.ttfbMs, renderBpm, url.c_str());
            return std::nullopt;
        }
        diagLogf("[HTTP] complete connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu renderBpm=%d",
                 download.connectMs, download.ttfbMs, download.downloadMs, body.getSize(),
                 renderBpm);
        sourceBytes = static_cast<juce::int64>(body.getSize());
        reader.reset(formatManager.createReaderFor(
            std::make_unique<juce::MemoryInputStream>(std::move(body))));
    }
    else if (startsWith(url, "data:"))
    {
        const auto comma = url.find(',');
        if (comma == std::string::npos)
        {
            diagLogf("[LOAD] FAILED reason=data-url-without-comma renderBpm=%d", renderBpm);
            return std::nullopt;
        }
        juce::MemoryOutputStream decoded;
        if (!juce::Base64::convertFromBase64(decoded, url.c_str() + comma + 1))
        {
            diagLogf("[LOAD] FAILED reason=data-url-bad-base64 renderBpm=%d", renderBpm);
            return std::nullopt;
        }
        sourceBytes = static_cast<juce::int64>(decoded.getDataSize());
        reader.reset(formatManager.createReaderFor(
            std::make_unique<juce::MemoryInputStream>(decoded.getMemoryBlock())));
    }
    else
    {
        const auto path = juce::String::fromUTF8(url.c_str());
        // A relative path would resolve against whatever the host's working folder is.
        if (juce::File::isAbsolutePath(path))
        {
            sourceBytes = juce::File(path).getSize();
            reader.reset(formatManager.createReaderFor(juce::File(path)));
        }
    }

    // 4. Decode, whatever the source.
    if (reader == nullptr || reader->lengthInSamples <= 0)
    {
        diagLogf("[HTTP] FAILED reason=decoder-null-or-empty renderBpm=%d url=%.120s", renderBpm,
                 url.c_str());
        return std::nullopt;
    }

    const double rate = reader->sampleRate;
    const int channels = static_cast<int>(reader->numChannels);
    // Checked before the buffer is sized from the header: a few bytes claiming hundreds of
    // megabytes must not allocate them.
    if (const char* reason = decodeBounds::refusal(*reader, sourceBytes))
    {
        diagLogf("[LOAD] FAILED reason=%s frames=%lld channels=%d sampleRate=%.1f renderBpm=%d "
                 "url=%.120s",
                 reason, (long long)reader->lengthInSamples, channels, rate, renderBpm,
                 url.c_str());
        return std::nullopt;
    }

    const int frames = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> audio(channels, frames);
    // Decoding takes longer than resampling: when the loop will need resampling, a helper
    // resamples each block as soon as it is decoded, instead of starting after the last one.
    const double hostSR = hostSampleRate.load();
    std::optional<StreamingResampler> resampler;
    if (hostSR > 0.0 && std::abs(rate - hostSR) > 1.0)
        resampler.emplace(audio, rate, hostSR, channels);
    for (int start = 0; start < frames; start += StreamingResampler::kBlockFrames)
    {
        const int count = std::min(StreamingResampler::kBlockFrames, frames - start);
        if (!reader->read(&audio, start, count, start, true, true))
        {
            diagLogf("[HTTP] FAILED reason=decoder-null-or-empty renderBpm=%d url=%.120s",
                     renderBpm, url.c_str());
            return std::nullopt;
        }
        if (resampler)
            resampler->framesDecoded(start + count);
    }
    juce::AudioBuffer<float> resampled;
    if (resampler)
    {
        resampled = resampler->finish();
        resampler.reset(); // it refers to `audio`, which moves next
    }

    auto result = makeResult(std::move(audio), rate, channels, renderBpm, url);
    if (!result)
        return std::nullopt;
    if (resampled.getNumSamples() > 0)
    {
        result->resampled = std::move(resampled);
        result->resampledRate = hostSR;
    }
    if (isHttp && result->resampled.getNumSamples() > 0)
    {
        // The loop will play the resampled copy, so the decoded audio moves into the own cache
        // and the result reads it there rather than copying megabytes.
        auto shared = std::make_shared<juce::AudioBuffer<float>>(std::move(result->audio));
        result->audio = juce::AudioBuffer<float>(shared->getArrayOfWritePointers(),
                                                 shared->getNumChannels(), shared->getNumSamples());
        result->sharedAudio = shared;
        insertIntoAudioCache(url, std::move(shared), rate, channels, renderBpm);
    }
    else if (isHttp)
        insertIntoAudioCache(url, copyForAudioCache(result->audio), rate, channels, renderBpm);
    return result;
}

void AudioPlayer::finalizeLoopBuffer(LoopBuffer& loop, double fileSR, const std::string& url)
{
    const juce::int64 frames = loop.audio.getNumSamples();
    loop.loopLen =
        loop.bpm > 0 ? static_cast<juce::int64>(loop.sampleRate * (1920.0 / loop.bpm)) : 0;
    loop.loopLen = std::min(loop.loopLen, frames);
    loop.fadeLen = 1;
    loop.effectiveLoop = loop.loopLen - loop.fadeLen;

    if (loop.loopLen >= kNumPeaks && loop.audio.getNumChannels() > 0)
    {
        std::vector<float> peaks(static_cast<size_t>(kNumPeaks), 0.0f);
        const juce::int64 bucket = loop.loopLen / kNumPeaks;
        const float* data = loop.audio.getReadPointer(0);
        for (int b = 0; b < kNumPeaks; ++b)
        {
            float peak = 0.0f;
            for (juce::int64 i = b * bucket; i < (b + 1) * bucket; ++i)
                peak = std::max(peak, std::abs(data[i]));
            peaks[static_cast<size_t>(b)] = peak;
        }
        const juce::SpinLock::ScopedLockType lock(peaksLock);
        waveformPeaks.swap(peaks);
    }

    const double hostSR = hostSampleRate.load();
    diagLog("[LOAD] file: " + juce::String::fromUTF8(url.c_str()) +
            ", fileSR: " + juce::String(fileSR) + ", hostSR: " + juce::String(hostSR) +
            ", resampled: " + (std::abs(fileSR - hostSR) > 1.0 ? "yes" : "no") +
            ", loopLen: " + juce::String(loop.loopLen) + " frames" +
            ", effectiveLoop: " + juce::String(loop.effectiveLoop) +
            ", fadeLen: " + juce::String(loop.fadeLen) + ", BPM: " + juce::String(loop.bpm));
}

// --- message-thread accessors --------------------------------------------------------------

std::vector<float> AudioPlayer::extractPeaks() const
{
    const juce::SpinLock::ScopedLockType lock(peaksLock);
    return waveformPeaks;
}

AudioPlayer::Renders AudioPlayer::getCurrentRenders() const
{
    const juce::SpinLock::ScopedLockType lock(peaksLock);
    return currentRenders;
}

void AudioPlayer::drainPendingDelete()
{
    std::unique_ptr<LoopBuffer> detached;
    {
        const juce::SpinLock::ScopedLockType lock(bufferLock);
        detached = std::move(pendingDeleteBuffer);
    }
    // Destroyed here, with the lock released.
}

bool AudioPlayer::hasParkedLoop() const
{
    const juce::SpinLock::ScopedLockType lock(bufferLock);
    return pendingDeleteBuffer != nullptr;
}

} // namespace alc
