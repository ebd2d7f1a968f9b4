#include "net/PrefetchManager.h"

#include "core/DiagnosticLog.h"
#include "core/ThreadChecks.h"
#include "net/DecodeBounds.h"
#include "net/JuceFetcher.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_set>

namespace alc
{

PrefetchManager::PrefetchManager() : PrefetchManager(std::make_unique<JuceFetcher>()) {}

PrefetchManager::PrefetchManager(std::unique_ptr<IFetcher> fetcherToUse)
    : fetcher(fetcherToUse != nullptr ? std::move(fetcherToUse) : std::make_unique<JuceFetcher>())
{
    formatManager.registerBasicFormats();
    workers.reserve(kNumWorkers);
    // Owned and joined by this manager (docs/threads.md).
    // The first also releases the tracks once no editor has been open for a while.
    for (int i = 0; i < kNumWorkers; ++i)
        workers.emplace_back([this, i] { workerLoop(i == 0); });
    diagLogf("[PREFETCH] init workers=%d cap=%d budget_mb=%zu", kNumWorkers, kCapacity,
             kByteBudget / (1024 * 1024));
}

// shuttingDown is set first so that no worker takes another URL, then the flags stop the fetches
// already taken. The workers are joined here in the body, before the members they use are
// destroyed.
PrefetchManager::~PrefetchManager()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        shuttingDown = true;
    }
    queueCondition.notify_all();
    {
        std::lock_guard<std::mutex> lock(inFlightMutex);
        for (auto& [url, flag] : inFlight)
            flag->store(true);
    }
    for (auto& worker : workers)
        if (worker.joinable())
            worker.join();
    diagLogf("[PREFETCH] shutdown");
}

void PrefetchManager::setWorkingSet(const std::vector<std::string>& allUrls,
                                    const std::string& currentUrl, double sampleRate)
{
    ALC_ASSERT_MESSAGE_THREAD();
    // The page names what it shows; the first URLs are the ones it expects to need first. A
    // million of them held the message thread for most of a minute, and only kCapacity of
    // them can ever be cached: the rest are dropped here, with one line that says so.
    std::vector<std::string> urls;
    std::size_t offered = 0, tooLong = 0;
    for (const auto& url : allUrls)
    {
        if (url.empty())
            continue;
        ++offered;
        if (url.size() > static_cast<size_t>(kMaxUrlBytes))
            ++tooLong;
        else if (urls.size() < static_cast<size_t>(kMaxWorkingSet))
            urls.push_back(url);
    }
    if (urls.size() < offered)
        diagLogf("[PREFETCH] working_set_capped urls=%zu kept=%zu too_long=%zu cap=%d", offered,
                 urls.size(), tooLong, kMaxWorkingSet);

    // What is fetched for another rate than this one is of no use to the host any more.
    std::unordered_set<Key, KeyHash> wanted;
    for (const auto& url : urls)
        wanted.insert(Key{ url, sampleRate });
    if (!currentUrl.empty())
        wanted.insert(Key{ currentUrl, sampleRate });

    // Each mutex once for the whole set, not once per URL: the workers take them too.
    std::vector<Key> leaving;
    {
        std::lock_guard<std::mutex> lock(inFlightMutex);
        for (auto it = inFlight.begin(); it != inFlight.end();)
        {
            if (wanted.count(it->first) != 0)
            {
                ++it;
                continue;
            }
            it->second->store(true);
            leaving.push_back(it->first);
            it = inFlight.erase(it);
        }
    }

    std::vector<Key> missing;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        for (const auto& url : urls)
            if (Key key{ url, sampleRate }; lruIndex.count(key) == 0)
                missing.push_back(std::move(key));
    }

    std::vector<Key> toQueue;
    {
        std::lock_guard<std::mutex> lock(inFlightMutex);
        for (auto& key : missing)
            if (inFlight.emplace(key, std::make_shared<std::atomic<bool>>(false)).second)
                toQueue.push_back(std::move(key));
    }

    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // What left the set was cancelled above: its queue entries would only be skipped by
        // the workers, and across many sets they would pile up without end.
        if (!leaving.empty())
            fetchQueue.erase(std::remove_if(fetchQueue.begin(), fetchQueue.end(),
                                            [&](const Key& key) { return wanted.count(key) == 0; }),
                             fetchQueue.end());
        for (auto& key : toQueue)
            fetchQueue.push_back(std::move(key));
    }
    for (std::size_t i = 0; i < toQueue.size() && i < static_cast<size_t>(kNumWorkers); ++i)
        queueCondition.notify_one();

    const int enqueued = static_cast<int>(toQueue.size());
    if (enqueued > 0 || !leaving.empty())
        diagLogf("[PREFETCH] working_set wanted=%d enqueued=%d cancelled=%d cache_size=%d "
                 "in_flight=%d",
                 static_cast<int>(allUrls.size()), enqueued, static_cast<int>(leaving.size()),
                 getCacheSize(), getInFlightCount());
}

int PrefetchManager::getQueuedCount() const
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return static_cast<int>(fetchQueue.size());
}

std::shared_ptr<CachedTrack> PrefetchManager::tryGet(const std::string& url, double sampleRate)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    const auto it = lruIndex.find(Key{ url, sampleRate });
    if (it == lruIndex.end())
        return nullptr;
    lruList.splice(lruList.begin(), lruList, it->second);
    return it->second->track;
}

int PrefetchManager::getCacheSize() const
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    return static_cast<int>(lruList.size());
}

void PrefetchManager::setResampler(Resampler resampler)
{
    std::lock_guard<std::mutex> lock(resamplerMutex);
    resamplerToUse = std::move(resampler);
}

std::size_t PrefetchManager::getCachedBytes() const
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    return cachedBytes;
}

int PrefetchManager::getInFlightCount() const
{
    std::lock_guard<std::mutex> lock(inFlightMutex);
    return static_cast<int>(inFlight.size());
}

PrefetchManager::EditorUse::EditorUse(PrefetchManager& m) : manager(m)
{
    ALC_ASSERT_MESSAGE_THREAD();
    std::lock_guard<std::mutex> lock(manager.queueMutex);
    ++manager.editorUses;
    manager.idleSince.reset();
}

PrefetchManager::EditorUse::~EditorUse()
{
    ALC_ASSERT_MESSAGE_THREAD();
    {
        std::lock_guard<std::mutex> lock(manager.queueMutex);
        if (--manager.editorUses == 0)
            manager.idleSince = std::chrono::steady_clock::now();
    }
    manager.queueCondition.notify_all();
}

void PrefetchManager::setIdleReleaseForTesting(std::chrono::milliseconds after)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        idleRelease = after;
    }
    queueCondition.notify_all();
}

void PrefetchManager::releaseIdleTracks()
{
    std::size_t bytes = 0;
    int tracks = 0;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        bytes = cachedBytes;
        tracks = static_cast<int>(lruList.size());
        lruList.clear();
        lruIndex.clear();
        cachedBytes = 0;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        fetchQueue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(inFlightMutex);
        for (auto& [key, flag] : inFlight)
            flag->store(true);
    }
    diagLogf("[PREFETCH] released tracks=%d bytes=%zu (no editor open)", tracks, bytes);
}

void PrefetchManager::workerLoop(bool watchesIdle)
{
    for (;;)
    {
        Key key;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            for (;;)
            {
                if (shuttingDown)
                    return;
                if (!fetchQueue.empty())
                    break;
                if (watchesIdle && idleSince.has_value())
                {
                    const auto due = *idleSince + idleRelease;
                    if (std::chrono::steady_clock::now() >= due)
                    {
                        idleSince.reset();
                        lock.unlock();
                        releaseIdleTracks();
                        lock.lock();
                        continue;
                    }
                    queueCondition.wait_until(lock, due);
                }
                else
                    queueCondition.wait(lock);
            }
            key = std::move(fetchQueue.front());
            fetchQueue.pop_front();
        }
        const auto& url = key.url;

        std::shared_ptr<std::atomic<bool>> flag;
        {
            std::lock_guard<std::mutex> lock(inFlightMutex);
            const auto it = inFlight.find(key);
            if (it == inFlight.end())
                continue; // cancelled while it was queued
            flag = it->second;
        }

        if (!flag->load())
        {
            try
            {
                processFetch(key, flag);
            }
            catch (const std::exception& e)
            {
                diagLogf("[PREFETCH] worker_exception url=%.80s what=%s", url.c_str(), e.what());
            }
            catch (...)
            {
                diagLogf("[PREFETCH] worker_exception_unknown url=%.80s", url.c_str());
            }
        }

        std::lock_guard<std::mutex> lock(inFlightMutex);
        if (const auto it = inFlight.find(key); it != inFlight.end() && it->second == flag)
            inFlight.erase(it);
    }
}

void PrefetchManager::processFetch(const Key& key,
                                   const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    const auto& url = key.url;
    auto result = fetcher->fetchToMemory(url, cancelFlag);
    if (!result.has_value())
    {
        if (cancelFlag->load())
            diagLogf("[PREFETCH] cancelled url=%.80s", url.c_str());
        else
            diagLogf("[PREFETCH] fetch_failed url=%.80s", url.c_str());
        return;
    }
    if (cancelFlag->load())
    {
        diagLogf("[PREFETCH] cancelled_post_fetch url=%.80s", url.c_str());
        return;
    }

    const auto bytes = result->data.getSize();
    auto track = decode(key, result->data, cancelFlag);
    if (track == nullptr)
        return;
    result->data.reset();

    const auto trackBytes = static_cast<std::size_t>(track->audio.getNumChannels()) *
                            static_cast<std::size_t>(track->audio.getNumSamples()) * sizeof(float);
    if (trackBytes > kByteBudget)
    {
        diagLogf("[PREFETCH] too_large url=%.80s audio_bytes=%zu budget=%zu", url.c_str(),
                 trackBytes, kByteBudget);
        return;
    }

    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (const auto it = lruIndex.find(key); it != lruIndex.end())
        {
            cachedBytes -= it->second->bytes;
            lruList.erase(it->second);
        }
        lruList.push_front(Entry{ key, std::move(track), trackBytes });
        lruIndex[key] = lruList.begin();
        cachedBytes += trackBytes;
        evictIfNeededLocked();
    }

    diagLogf("[PREFETCH] cached url=%.80s connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu "
             "rate=%.0f audio_bytes=%zu",
             url.c_str(), result->connectMs, result->ttfbMs, result->dlMs, bytes, key.sampleRate,
             trackBytes);
}

std::shared_ptr<CachedTrack>
PrefetchManager::decode(const Key& key, const juce::MemoryBlock& body,
                        const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    const auto& url = key.url;
    const auto bytes = body.getSize();
    auto stream = std::make_unique<juce::MemoryInputStream>(body, false);
    // Before any reader sees the bytes: the framework's WAV and AIFF readers allocate what a
    // metadata chunk claims before reading it.
    if (const char* reason = decodeBounds::containerRefusal(*stream))
    {
        diagLogf("[PREFETCH] decode_failed url=%.80s bytes=%zu reason=%s", url.c_str(), bytes,
                 reason);
        return nullptr;
    }
    std::unique_ptr<juce::AudioFormatReader> reader;
    {
        std::lock_guard<std::mutex> lock(decodeMutex);
        reader.reset(formatManager.createReaderFor(std::move(stream)));
    }
    if (reader == nullptr || reader->lengthInSamples <= 0)
    {
        diagLogf("[PREFETCH] decode_failed url=%.80s bytes=%zu", url.c_str(), bytes);
        return nullptr;
    }
    // The header's claims are checked before the buffer is sized from them: a few bytes
    // claiming hundreds of megabytes must not allocate them.
    if (const char* reason = decodeBounds::refusal(*reader, static_cast<juce::int64>(bytes)))
    {
        diagLogf("[PREFETCH] decode_failed url=%.80s bytes=%zu reason=%s frames=%lld channels=%d",
                 url.c_str(), bytes, reason, (long long)reader->lengthInSamples,
                 (int)reader->numChannels);
        return nullptr;
    }

    const double fileRate = reader->sampleRate;
    const int channels = static_cast<int>(reader->numChannels);
    const int frames = static_cast<int>(reader->lengthInSamples);
    // The same test as the loader's: within 1 Hz the loop plays the file's own samples.
    Resampler resampler;
    {
        std::lock_guard<std::mutex> lock(resamplerMutex);
        resampler = resamplerToUse;
    }
    const bool resample =
        resampler && key.sampleRate > 0.0 && std::abs(fileRate - key.sampleRate) > 1.0;
    if (resample)
    {
        // In double until it is known to be small: a few kilobytes at a low rate must not
        // become gigabytes at a high one.
        const double outSamples = std::ceil(frames * key.sampleRate / fileRate) * channels;
        if (!(outSamples <= static_cast<double>(decodeBounds::kMaxSamples)) ||
            !(fileRate >= decodeBounds::kMinFileRate && fileRate <= decodeBounds::kMaxFileRate))
        {
            diagLogf("[PREFETCH] decode_failed url=%.80s bytes=%zu reason=resampled-too-large "
                     "fileSR=%.1f rate=%.1f",
                     url.c_str(), bytes, fileRate, key.sampleRate);
            return nullptr;
        }
    }

    juce::AudioBuffer<float> audio(channels, frames);
    // A body whose frames cannot all be read is not cached: a half-decoded track would play
    // as silence or noise where the render goes on.
    if (!reader->read(&audio, 0, frames, 0, true, true))
    {
        diagLogf("[PREFETCH] decode_failed url=%.80s bytes=%zu", url.c_str(), bytes);
        return nullptr;
    }
    reader.reset();

    auto track = std::make_shared<CachedTrack>();
    track->numChannels = channels;
    track->sampleRate = fileRate;
    if (!resample)
    {
        track->audio = std::move(audio);
        return track;
    }
    if (cancelFlag->load()) // the only long step left: an ending manager need not wait for it
    {
        diagLogf("[PREFETCH] cancelled_post_fetch url=%.80s", url.c_str());
        return nullptr;
    }
    // Resampled as the loader resamples a loop it decodes itself, so a prefetched loop plays
    // the same samples, and only the host's copy is held.
    track->audio = resampler(audio, fileRate, key.sampleRate, channels);
    if (track->audio.getNumSamples() == 0 || !decodeBounds::allFinite(track->audio, channels))
    {
        diagLogf("[PREFETCH] decode_failed url=%.80s bytes=%zu reason=resample-failed", url.c_str(),
                 bytes);
        return nullptr;
    }
    track->sampleRate = key.sampleRate;
    return track;
}

void PrefetchManager::evictIfNeededLocked()
{
    while (lruList.size() > static_cast<size_t>(kCapacity) || cachedBytes > kByteBudget)
    {
        const auto& last = lruList.back();
        lruIndex.erase(last.key);
        cachedBytes -= last.bytes;
        diagLogf("[PREFETCH] evict url=%.80s", last.key.url.c_str());
        lruList.pop_back();
    }
}

} // namespace alc
