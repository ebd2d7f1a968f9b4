#pragma once

#include "net/CachedTrack.h"
#include "net/IFetcher.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace alc
{

/**
    Downloads and decodes, on four workers, the preview audio the page expects to play next,
    and keeps the 16 most recently used decoded tracks in memory.

    One per process: hold it through juce::SharedResourcePointer<alc::PrefetchManager>.
    The three mutexes are never held together; fetching and decoding run with none of them.
*/
class PrefetchManager
{
public:
    static constexpr int kNumWorkers = 4;
    static constexpr int kCapacity = 16;
    /** At most this many URLs of one working set are taken (the first ones), and so at most
        this many wait in the queue. */
    static constexpr int kMaxWorkingSet = 128;
    /** A longer URL names no preview render: it is left out of the set. */
    static constexpr int kMaxUrlBytes = 8 * 1024;

    /** First holder of the shared pointer: fetches with a JuceFetcher. */
    PrefetchManager();
    /** Fetches with the given fetcher (tests, benchmarks). */
    explicit PrefetchManager(std::unique_ptr<IFetcher> fetcherToUse);

    /** Whichever thread lets go of the last holder. Cancels running fetches, joins the
        workers (a worker inside a connection attempt holds this up until it ends) and logs
        "[PREFETCH] shutdown" last. */
    ~PrefetchManager();

    /** Message thread. Takes the first kMaxWorkingSet URLs of urls (empty and overlong ones
        left out), cancels in-flight URLs that are neither among them nor currentUrl, drops
        cancelled ones from the queue, and queues every one that is neither cached nor in
        flight. */
    void setWorkingSet(const std::vector<std::string>& urls, const std::string& currentUrl);

    /** Any thread (the preview loader). The cached track or null; a hit becomes the most
        recently used. */
    std::shared_ptr<CachedTrack> tryGet(const std::string& url);

    /** Any thread. */
    int getCacheSize() const;
    int getInFlightCount() const;
    /** Any thread. URLs waiting for a worker (cancelled ones included until a set drops
        them). */
    int getQueuedCount() const;

private:
    struct Entry
    {
        std::string url;
        std::shared_ptr<CachedTrack> track;
    };

    void workerLoop();
    void processFetch(const std::string& url, const std::shared_ptr<std::atomic<bool>>& cancelFlag);
    void evictIfNeededLocked();

    mutable std::mutex cacheMutex;
    std::list<Entry> lruList; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> lruIndex;

    mutable std::mutex inFlightMutex;
    std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> inFlight;

    mutable std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<std::string> fetchQueue;
    bool shuttingDown = false;

    std::vector<std::thread> workers;
    std::unique_ptr<IFetcher> fetcher;
    juce::AudioFormatManager formatManager;
    std::mutex decodeMutex; // serialises reader creation on formatManager

    JUCE_DECLARE_NON_COPYABLE(PrefetchManager)
};

} // namespace alc
