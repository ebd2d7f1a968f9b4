// Loading side of the preview engine: the three audio sources, decoding, resampling and the
// finishing of a loop. Everything here runs on the preview worker.
#include "audio/LoopLoader.h"

#include "audio/LocalLoopReader.h"
#include "audio/RenderDownload.h"
#include "audio/StreamingResampler.h"
#include "core/DiagnosticLog.h"
#include "net/CachedTrack.h"
#include "net/DecodeBounds.h"
#include "net/PrefetchManager.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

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

/** The frames a loop keeps of a render of `frames` frames at fileRate once it is resampled to
    hostRate: its 32 beats at bpm as finishLoop counts them, or the whole render when that is
    shorter. Nothing past them is ever played, so nothing past them is resampled. */
double keptHostFrames(juce::int64 frames, double fileRate, double hostRate, int bpm)
{
    const double beats = bpm > 0 ? std::floor(std::trunc(hostRate) * (1920.0 / bpm)) : 0.0;
    const double all = std::ceil(static_cast<double>(frames) * hostRate / fileRate);
    return std::max(0.0, std::min(beats, all));
}

/** The output frames resampling may make for this loop, or -1 (logged) when even those are more
    than a load may hold: refused before anything is allocated for them. */
int resampledFrames(juce::int64 frames, int channels, double fileRate, double hostRate, int bpm)
{
    // In double until it is known to be small: a host's rate is outside input too.
    const double kept = keptHostFrames(frames, fileRate, hostRate, bpm);
    if (!(kept * channels <= static_cast<double>(decodeBounds::kMaxSamples)))
    {
        diagLogf("[LOAD] FAILED reason=resampled-too-large kept_frames=%.0f channels=%d "
                 "fileSR=%.1f hostSR=%.1f renderBpm=%d",
                 kept, channels, fileRate, hostRate, bpm);
        return -1;
    }
    return static_cast<int>(kept);
}

/** False (logged) when resampling made a sample that is not finite: finite samples near the
    largest float can overflow in the interpolation. */
bool resampledIsFinite(const juce::AudioBuffer<float>& resampled, int channels, int bpm)
{
    if (decodeBounds::allFinite(resampled, channels))
        return true;
    diagLogf("[LOAD] FAILED reason=non-finite-resampled frames=%d channels=%d renderBpm=%d",
             resampled.getNumSamples(), channels, bpm);
    return false;
}

/** The bits of |x|, or 0 for a NaN: non-negative floats order like their bit patterns, so the
    largest of these is the largest magnitude with NaNs skipped, as std::max over std::abs
    (starting from 0) gives it. */
inline std::int32_t magnitudeBits(float x) noexcept
{
    std::int32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffff;
    return bits > 0x7f800000 ? 0 : bits;
}

/** The waveform peak of count samples. Integer lanes that the compiler turns into vector code:
    the float comparison it would not, as a NaN makes its order matter. */
float peakOf(const float* data, juce::int64 count) noexcept
{
    constexpr int kLanes = 8;
    std::array<std::int32_t, kLanes> lanes{};
    juce::int64 i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (int l = 0; l < kLanes; ++l)
            lanes[static_cast<size_t>(l)] =
                std::max(lanes[static_cast<size_t>(l)], magnitudeBits(data[i + l]));
    std::int32_t peak = 0;
    for (; i < count; ++i)
        peak = std::max(peak, magnitudeBits(data[i]));
    for (const auto lane : lanes)
        peak = std::max(peak, lane);
    float result;
    std::memcpy(&result, &peak, sizeof result);
    return result;
}
} // namespace

LoopLoader::LoopLoader(const std::atomic<double>& rate, int timeoutMs)
    : hostSampleRate(rate), connectTimeoutMs(timeoutMs)
{
    formatManager.registerBasicFormats();
}

std::unique_ptr<LoopBuffer> LoopLoader::loadLoop(const std::string& url, int renderBpm,
                                                 const CancelCheck& isCancelled, int numPeaks,
                                                 std::vector<float>& peaks)
{
    auto raw = loadRawAudio(url, renderBpm, isCancelled);
    if (!raw)
        return nullptr;

    const double fileSR = raw->fileSR;
    auto loop = toHostRate(*raw);
    auto loopPeaks = finishLoop(*loop, numPeaks);
    if (!loopPeaks.empty())
        peaks.swap(loopPeaks);
    logFinishedLoop(*loop, fileSR, url);
    if (!loop->isPlayable())
    {
        diagLogf("[LOAD] FAILED reason=unplayable-loop loopLen=%lld frames=%d bpm=%d url=%.120s",
                 (long long)loop->loopLen, loop->audio.getNumSamples(), loop->bpm, url.c_str());
        return nullptr;
    }
    return loop;
}

std::optional<RawLoadResult> LoopLoader::loadRawAudio(const std::string& url, int renderBpm,
                                                      const CancelCheck& isCancelled)
{
    lastLoadCacheHit.store(false);
    lastLoadPrefetchHit.store(false);

    Source source;
    const bool isHttp = isHttpUrl(url);
    if (isHttp)
    {
        std::optional<RawLoadResult> cached;
        if (fromPrefetchCache(url, renderBpm, cached) || fromOwnCache(url, renderBpm, cached))
            return cached;
        if (!openDownload(url, renderBpm, isCancelled, source))
            return std::nullopt;
    }
    else if (startsWith(url, "data:"))
    {
        if (!openDataUrl(url, renderBpm, source))
            return std::nullopt;
    }
    else
    {
        openFile(url, renderBpm, source);
    }
    return decode(source, url, renderBpm, isHttp);
}

bool LoopLoader::fromPrefetchCache(const std::string& url, int renderBpm,
                                   std::optional<RawLoadResult>& result)
{
    // The shared cache is held only for the look-up.
    std::shared_ptr<CachedTrack> track;
    {
        juce::SharedResourcePointer<PrefetchManager> prefetch;
        track = prefetch->tryGet(url, hostSampleRate.load());
    }
    if (track == nullptr)
        return false;

    result = makeResult(track->audio, track->sampleRate, track->numChannels, renderBpm, url);
    if (!result)
        return true;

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
    return true;
}

bool LoopLoader::fromOwnCache(const std::string& url, int renderBpm,
                              std::optional<RawLoadResult>& result)
{
    const std::lock_guard<std::mutex> lock(audioCacheMutex);
    for (auto it = audioCache.begin(); it != audioCache.end(); ++it)
    {
        if (it->url != url)
            continue;
        std::rotate(audioCache.begin(), it, it + 1);
        const auto& entry = audioCache.front();
        result = makeResult(*entry.audio, entry.sampleRate, entry.numChannels, entry.bpm, url);
        if (!result)
            return true;
        lastLoadCacheHit.store(true);
        diagLogf("[HTTP] cache hit renderBpm=%d url=%.80s", renderBpm, url.c_str());
        return true;
    }
    return false;
}

bool LoopLoader::openDownload(const std::string& url, int renderBpm, const CancelCheck& isCancelled,
                              Source& source)
{
    // In chunks, checking for a newer request between them.
    diagLogf("[HTTP] start renderBpm=%d url=%.120s", renderBpm, url.c_str());
    auto download = downloadRender(url, connectTimeoutMs, isCancelled);
    using Outcome = FetchResponse::Outcome;
    if (download.outcome == Outcome::noResponse)
    {
        diagLogf("[HTTP] FAILED reason=null-stream connect_ms=%.0f renderBpm=%d url=%.120s",
                 download.connectMs, renderBpm, url.c_str());
        return false;
    }
    if (download.outcome == Outcome::cancelled)
    {
        diagLogf("[HTTP] CANCELLED renderBpm=%d url=%.80s", renderBpm, url.c_str());
        return false;
    }
    if (download.outcome == Outcome::incomplete)
    {
        // A part of a render would play too short (slowed down in sync) and stay cached.
        diagLogf("[HTTP] FAILED reason=incomplete-body error=\"%.80s\" announced_bytes=%lld "
                 "connect_ms=%.0f renderBpm=%d url=%.120s",
                 download.error.c_str(), (long long)download.announcedBytes, download.connectMs,
                 renderBpm, url.c_str());
        return false;
    }

    auto& body = download.body;
    if (body.getSize() == 0)
    {
        diagLogf("[HTTP] FAILED reason=empty-body connect_ms=%.0f ttfb_ms=%.0f renderBpm=%d "
                 "url=%.120s",
                 download.connectMs, download.ttfbMs, renderBpm, url.c_str());
        return false;
    }
    diagLogf("[HTTP] complete connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu renderBpm=%d",
             download.connectMs, download.ttfbMs, download.downloadMs, body.getSize(), renderBpm);
    source.bytes = static_cast<juce::int64>(body.getSize());
    auto stream = std::make_unique<juce::MemoryInputStream>(std::move(body));
    if (refusedContainer(*stream, source.bytes, renderBpm))
        return false;
    source.data = stream->getData();
    source.reader.reset(formatManager.createReaderFor(std::move(stream)));
    return true;
}

bool LoopLoader::refusedContainer(juce::InputStream& stream, juce::int64 bytes, int renderBpm)
{
    // Before any reader sees the bytes: the framework's WAV and AIFF readers allocate what a
    // metadata chunk claims before reading it.
    const char* reason = decodeBounds::containerRefusal(stream);
    if (reason != nullptr)
        diagLogf("[LOAD] FAILED reason=%s bytes=%lld renderBpm=%d", reason, (long long)bytes,
                 renderBpm);
    return reason != nullptr;
}

bool LoopLoader::openDataUrl(const std::string& url, int renderBpm, Source& source)
{
    const auto comma = url.find(',');
    if (comma == std::string::npos)
    {
        diagLogf("[LOAD] FAILED reason=data-url-without-comma renderBpm=%d", renderBpm);
        return false;
    }
    juce::MemoryOutputStream decoded;
    if (!juce::Base64::convertFromBase64(decoded, url.c_str() + comma + 1))
    {
        diagLogf("[LOAD] FAILED reason=data-url-bad-base64 renderBpm=%d", renderBpm);
        return false;
    }
    source.bytes = static_cast<juce::int64>(decoded.getDataSize());
    auto stream = std::make_unique<juce::MemoryInputStream>(decoded.getMemoryBlock());
    if (refusedContainer(*stream, source.bytes, renderBpm))
        return false;
    source.data = stream->getData();
    source.reader.reset(formatManager.createReaderFor(std::move(stream)));
    return true;
}

void LoopLoader::openFile(const std::string& url, int renderBpm, Source& source)
{
    if (const auto local = LocalLoopReader::pathOf(url); local.isNotEmpty())
    {
        openLocalLoop(local, renderBpm, source);
        return;
    }
    const auto path = juce::String::fromUTF8(url.c_str());
    // A relative path would resolve against whatever the host's working folder is.
    if (juce::File::isAbsolutePath(path))
    {
        source.bytes = juce::File(path).getSize();
        juce::FileInputStream probe{ juce::File(path) };
        if (probe.openedOk() && refusedContainer(probe, source.bytes, 0))
            return;
        source.reader.reset(formatManager.createReaderFor(juce::File(path)));
    }
}

void LoopLoader::openLocalLoop(const juce::String& path, int renderBpm, Source& source)
{
    const juce::File file(path);
    {
        // As for any file: the framework's readers allocate what a chunk claims.
        juce::FileInputStream probe{ file };
        if (probe.openedOk() && refusedContainer(probe, file.getSize(), renderBpm))
            return;
    }
    std::unique_ptr<juce::AudioFormatReader> sample(formatManager.createReaderFor(file));
    if (sample == nullptr || sample->lengthInSamples <= 0 || renderBpm <= 0)
        return;
    // The sample's own header is judged against its own bytes; the loop made of it then only
    // has to fit the bounds every loop has.
    if (const char* reason = decodeBounds::refusal(*sample, file.getSize()))
    {
        diagLogf("[LOAD] FAILED reason=%s local sample=%.120s", reason, path.toRawUTF8());
        return;
    }
    auto loop = std::make_unique<LocalLoopReader>(std::move(sample), renderBpm);
    source.bytes = loop->lengthInSamples * static_cast<juce::int64>(loop->numChannels) *
                   static_cast<juce::int64>((loop->bitsPerSample + 7) / 8 + 4);
    source.reader = std::move(loop);
}

std::optional<RawLoadResult> LoopLoader::decode(Source& source, const std::string& url,
                                                int renderBpm, bool cacheResult)
{
    auto& reader = source.reader;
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
    if (const char* reason = decodeBounds::refusal(*reader, source.bytes))
    {
        diagLogf("[LOAD] FAILED reason=%s frames=%lld channels=%d sampleRate=%.1f renderBpm=%d "
                 "url=%.120s",
                 reason, (long long)reader->lengthInSamples, channels, rate, renderBpm,
                 url.c_str());
        return std::nullopt;
    }

    const int frames = static_cast<int>(reader->lengthInSamples);
    const double hostSR = hostSampleRate.load();
    const bool resample = hostSR > 0.0 && std::abs(rate - hostSR) > 1.0;
    // A few kilobytes of silence at a low rate decode within the bounds and would resample to
    // gigabytes at a high host rate.
    const int outFrames = resample ? resampledFrames(frames, channels, rate, hostSR, renderBpm) : 0;
    if (outFrames < 0)
        return std::nullopt;

    juce::AudioBuffer<float> audio(channels, frames);
    // Decoding takes longer than resampling: when the loop will need resampling, a helper
    // resamples each block as soon as it is decoded, instead of starting after the last one.
    std::optional<StreamingResampler> resampler;
    if (resample)
        resampler.emplace(audio, rate, hostSR, channels, outFrames);
    std::optional<TailDecoder> tail;
    const int headFrames = startTailDecoder(source, audio, tail);
    const auto failed = [&]
    {
        diagLogf("[HTTP] FAILED reason=decoder-null-or-empty renderBpm=%d url=%.120s", renderBpm,
                 url.c_str());
        return std::nullopt;
    };
    for (int start = 0; start < headFrames; start += StreamingResampler::kBlockFrames)
    {
        const int count = std::min(StreamingResampler::kBlockFrames, headFrames - start);
        if (!reader->read(&audio, start, count, start, true, true))
            return failed();
        if (resampler)
            resampler->framesDecoded(start + count);
    }
    if (tail)
    {
        if (resampler)
            resampler->decodingPaused();
        if (!tail->wait())
            return failed();
        if (resampler)
            resampler->framesDecoded(frames);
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
        if (!resampledIsFinite(resampled, channels, renderBpm))
            return std::nullopt;
        result->resampled = std::move(resampled);
        result->resampledRate = hostSR;
    }
    if (cacheResult && result->resampled.getNumSamples() > 0)
    {
        // The loop will play the resampled copy, so the decoded audio moves into the own cache
        // and the result reads it there rather than copying megabytes.
        auto shared = std::make_shared<juce::AudioBuffer<float>>(std::move(result->audio));
        result->audio = juce::AudioBuffer<float>(shared->getArrayOfWritePointers(),
                                                 shared->getNumChannels(), shared->getNumSamples());
        result->sharedAudio = shared;
        insertIntoAudioCache(url, std::move(shared), rate, channels, renderBpm);
    }
    else if (cacheResult)
        insertIntoAudioCache(url, copyForAudioCache(result->audio), rate, channels, renderBpm);
    return result;
}

int LoopLoader::startTailDecoder(const Source& source, juce::AudioBuffer<float>& audio,
                                 std::optional<TailDecoder>& tail)
{
    // Below a few seconds a second reader's set-up and seek would cost what it saves.
    constexpr int kMinFramesToSplit = 8 * StreamingResampler::kBlockFrames;
    const int frames = audio.getNumSamples();
    if (source.data == nullptr || frames < kMinFramesToSplit ||
        !TailDecoder::decodesExactlyFromAnyFrame(*source.reader))
        return frames;

    std::unique_ptr<juce::AudioFormatReader> second(
        formatManager.createReaderFor(std::make_unique<juce::MemoryInputStream>(
            source.data, static_cast<size_t>(source.bytes), false)));
    if (second == nullptr || second->numChannels != source.reader->numChannels ||
        second->lengthInSamples != source.reader->lengthInSamples)
        return frames;

    // The tail's reader first seeks, which costs about a tenth of its part: the head takes a
    // little more than half, in whole blocks.
    constexpr juce::int64 block = StreamingResampler::kBlockFrames;
    const int head = static_cast<int>((frames * juce::int64{ 11 } / 20 / block + 1) * block);
    // Pointers taken here: the buffer's accessors update its "is clear" flag, which the other
    // thread must never touch.
    tail.emplace(std::move(second), audio.getArrayOfWritePointers(), audio.getNumChannels(), head,
                 frames - head);
    if (!tail->started())
    {
        tail.reset();
        return frames;
    }
    return head;
}

std::optional<RawLoadResult> LoopLoader::makeResult(juce::AudioBuffer<float> audio, double rate,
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
    else if (!decodeBounds::allFinite(audio, numChannels))
        reason = "non-finite-samples";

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
LoopLoader::copyForAudioCache(const juce::AudioBuffer<float>& audio)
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

void LoopLoader::insertIntoAudioCache(const std::string& url,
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

std::unique_ptr<LoopBuffer> LoopLoader::toHostRate(RawLoadResult& raw) const
{
    auto loop = std::move(raw.loop);
    const double fileSR = raw.fileSR;
    const double hostSR = hostSampleRate.load();

    if (std::abs(fileSR - hostSR) > 1.0 && hostSR > 0.0)
    {
        // Done while decoding unless the host's rate changed in between. A refused loop keeps
        // no audio, which the caller's playability check turns away.
        // (The very value the decode read: exact comparison.)
        const bool sameRate = !(raw.resampledRate < hostSR) && !(raw.resampledRate > hostSR);
        if (sameRate && raw.resampled.getNumSamples() > 0)
            loop->audio = std::move(raw.resampled);
        else if (const int outFrames = resampledFrames(raw.audio.getNumSamples(), loop->numChannels,
                                                       fileSR, hostSR, loop->bpm);
                 outFrames >= 0)
        {
            loop->audio =
                resampleWrapPadded(raw.audio, fileSR, hostSR, loop->numChannels, outFrames);
            if (!resampledIsFinite(loop->audio, loop->numChannels, loop->bpm))
                loop->audio = {};
        }
        loop->sampleRate = static_cast<int>(hostSR);
        diagLogf(
            "[RESAMPLE] wrap-padded, ratio=%s, inputLen=%s, outputLen=%s, fileSR=%s, hostSR=%s",
            juce::String(fileSR / hostSR, 8).toRawUTF8(),
            juce::String(raw.audio.getNumSamples()).toRawUTF8(),
            juce::String(loop->audio.getNumSamples()).toRawUTF8(), juce::String(fileSR).toRawUTF8(),
            juce::String(hostSR).toRawUTF8());
    }
    else
    {
        if (raw.sharedAudio != nullptr) // the own cache's samples: the loop gets its own
            loop->audio.makeCopyOf(raw.audio);
        else
            loop->audio = std::move(raw.audio);
        diagLogf("[RESAMPLE] NONE \xe2\x80\x94 file SR matches host SR (%s)",
                 juce::String(fileSR).toRawUTF8());
    }
    return loop;
}

std::vector<float> LoopLoader::finishLoop(LoopBuffer& loop, int numPeaks)
{
    const juce::int64 frames = loop.audio.getNumSamples();
    loop.loopLen =
        loop.bpm > 0 ? static_cast<juce::int64>(loop.sampleRate * (1920.0 / loop.bpm)) : 0;
    loop.loopLen = std::min(loop.loopLen, frames);
    loop.fadeLen = 1;
    loop.effectiveLoop = loop.loopLen - loop.fadeLen;

    std::vector<float> peaks;
    if (loop.loopLen >= numPeaks && loop.audio.getNumChannels() > 0)
    {
        peaks.assign(static_cast<size_t>(numPeaks), 0.0f);
        const juce::int64 bucket = loop.loopLen / numPeaks;
        const float* data = loop.audio.getReadPointer(0);
        for (int b = 0; b < numPeaks; ++b)
            peaks[static_cast<size_t>(b)] = peakOf(data + b * bucket, bucket);
    }
    return peaks;
}

void LoopLoader::logFinishedLoop(const LoopBuffer& loop, double fileSR,
                                 const std::string& url) const
{
    const double hostSR = hostSampleRate.load();
    diagLogf("[LOAD] file: %s, fileSR: %s, hostSR: %s, resampled: %s, loopLen: %s frames, "
             "effectiveLoop: %s, fadeLen: %s, BPM: %s",
             juce::String::fromUTF8(url.c_str()).toRawUTF8(), juce::String(fileSR).toRawUTF8(),
             juce::String(hostSR).toRawUTF8(),
             juce::String(std::abs(fileSR - hostSR) > 1.0 ? "yes" : "no").toRawUTF8(),
             juce::String(loop.loopLen).toRawUTF8(), juce::String(loop.effectiveLoop).toRawUTF8(),
             juce::String(loop.fadeLen).toRawUTF8(), juce::String(loop.bpm).toRawUTF8());
}

} // namespace alc
