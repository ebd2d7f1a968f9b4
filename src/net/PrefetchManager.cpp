#include "net/PrefetchManager.h"

#include "core/DiagnosticLog.h"
#include "core/ThreadChecks.h"
#include "net/DecodeBounds.h"
#include "net/JuceFetcher.h"

#include <algorithm>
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
    for (int i = 0; i < kNumWorkers; ++i)
        workers.emplace_back([this] { workerLoop(); });
    diagLogf("[PREFETCH] init workers=%d cap=%d", kNumWorkers, kCapacity);
}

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
                                    const std::string& currentUrl)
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

    std::unordered_set<std::string> wanted(urls.begin(), urls.end());
    if (!currentUrl.empty())
        wanted.insert(currentUrl);

    // Each mutex once for the whole set, not once per URL: the workers take them too.
    std::vector<std::string> leaving;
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

    std::vector<std::string> missing;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        for (const auto& url : urls)
            if (lruIndex.count(url) == 0)
                missing.push_back(url);
    }

    std::vector<std::string> toQueue;
    {
        std::lock_guard<std::mutex> lock(inFlightMutex);
        for (auto& url : missing)
            if (inFlight.emplace(url, std::make_shared<std::atomic<bool>>(false)).second)
                toQueue.push_back(std::move(url));
    }

    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // What left the set was cancelled above: its queue entries would only be skipped by
        // the workers, and across many sets they would pile up without end.
        if (!leaving.empty())
            fetchQueue.erase(std::remove_if(fetchQueue.begin(), fetchQueue.end(),
                                            [&](const std::string& url)
                                            { return wanted.count(url) == 0; }),
                             fetchQueue.end());
        for (auto& url : toQueue)
            fetchQueue.push_back(std::move(url));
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

std::shared_ptr<CachedTrack> PrefetchManager::tryGet(const std::string& url)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    const auto it = lruIndex.find(url);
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

int PrefetchManager::getInFlightCount() const
{
    std::lock_guard<std::mutex> lock(inFlightMutex);
    return static_cast<int>(inFlight.size());
}

void PrefetchManager::workerLoop()
{
    for (;;)
    {
        std::string url;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            queueCondition.wait(lock, [this] { return shuttingDown || !fetchQueue.empty(); });
            if (shuttingDown)
                return;
            url = std::move(fetchQueue.front());
            fetchQueue.pop_front();
        }

        std::shared_ptr<std::atomic<bool>> flag;
        {
            std::lock_guard<std::mutex> lock(inFlightMutex);
            const auto it = inFlight.find(url);
            if (it == inFlight.end())
                continue; // cancelled while it was queued
            flag = it->second;
        }

        if (!flag->load())
        {
            try
            {
                processFetch(url, flag);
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
        if (const auto it = inFlight.find(url); it != inFlight.end() && it->second == flag)
            inFlight.erase(it);
    }
}

void PrefetchManager::processFetch(const std::string& url,
                                   const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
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
    auto stream = std::make_unique<juce::MemoryInputStream>(result->data, false);
    // Before any reader sees the bytes: the framework's WAV and AIFF readers allocate what a
    // metadata chunk claims before reading it.
    if (const char* reason = decodeBounds::containerRefusal(*stream))
    {
        diagLogf("[PREFETCH] decode_failed url=%.80s bytes=%zu reason=%s", url.c_str(), bytes,
                 reason);
        return;
    }
    std::unique_ptr<juce::AudioFormatReader> reader;
    {
        std::lock_guard<std::mutex> lock(decodeMutex);
        reader.reset(formatManager.createReaderFor(std::move(stream)));
    }
    if (reader == nullptr || reader->lengthInSamples <= 0)
    {
        diagLogf("[PREFETCH] decode_failed url=%.80s bytes=%zu", url.c_str(), bytes);
        return;
    }
    // The header's claims are checked before the buffer is sized from them: a few bytes
    // claiming hundreds of megabytes must not allocate them.
    if (const char* reason = decodeBounds::refusal(*reader, static_cast<juce::int64>(bytes)))
    {
        diagLogf("[PREFETCH] decode_failed url=%.80s bytes=%zu reason=%s frames=%lld channels=%d",
                 url.c_str(), bytes, reason, (long long)reader->lengthInSamples,
                 (int)reader->numChannels);
        return;
    }

    auto track = std::make_shared<CachedTrack>();
    track->sampleRate = reader->sampleRate;
    track->numChannels = static_cast<int>(reader->numChannels);
    const int frames = static_cast<int>(reader->lengthInSamples);
    track->audio.setSize(track->numChannels, frames);
    // A body whose frames cannot all be read is not cached: a half-decoded track would play
    // as silence or noise where the render goes on.
    if (!reader->read(&track->audio, 0, frames, 0, true, true))
    {
        diagLogf("[PREFETCH] decode_failed url=%.80s bytes=%zu", url.c_str(), bytes);
        return;
    }
    reader.reset();

    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (const auto it = lruIndex.find(url); it != lruIndex.end())
            lruList.erase(it->second);
        lruList.push_front(Entry{ url, std::move(track) });
        lruIndex[url] = lruList.begin();
        evictIfNeededLocked();
    }

    diagLogf("[PREFETCH] cached url=%.80s connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu",
             url.c_str(), result->connectMs, result->ttfbMs, result->dlMs, bytes);
}

void PrefetchManager::evictIfNeededLocked()
{
    while (lruList.size() > static_cast<size_t>(kCapacity))
    {
        const auto& last = lruList.back();
        lruIndex.erase(last.url);
        diagLogf("[PREFETCH] evict url=%.80s", last.url.c_str());
        lruList.pop_back();
    }
}

} // namespace alc
