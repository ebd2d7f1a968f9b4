#pragma once

#include "net/CachedTrack.h"
#include "net/IFetcher.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace alc
{

/**
    Downloads and decodes, on four workers, the preview audio the page expects to play next,
    resamples it to the rate it will play at, and keeps the most recently used tracks in memory:
    at most kCapacity of them and kByteBudget bytes of audio, the least recently used going
    first.

    One per process: hold it through juce::SharedResourcePointer<alc::PrefetchManager>. Every
    processor holds one, so what one opening of an editor prefetched is there for the next;
    the last processor to go ends the workers. A track is cached per (URL, rate): a host that
    changes its rate never gets audio made for the old one.
    The three mutexes are never held together; fetching and decoding run with none of them.
*/
class PrefetchManager
{
public:
    static constexpr int kNumWorkers = 4;
    static constexpr int kCapacity = 16;
    /** The decoded audio the cache holds at most (samples × 4 bytes). About 16 renders of 16 s
        in stereo at 48 kHz; fewer at higher rates. A single track above it is not cached. */
    static constexpr std::size_t kByteBudget = std::size_t{ 96 } * 1024 * 1024;
    /** At most this many URLs of one working set are taken (the first ones), and so at most
        this many wait in the queue. */
    static constexpr int kMaxWorkingSet = 128;
    /** A longer URL names no preview render: it is left out of the set. */
    static constexpr int kMaxUrlBytes = 8 * 1024;

    /** How long the tracks outlive the last open editor: a musician who closes the editor and
        opens it again soon finds them, and a host that keeps the plug-in loaded with no editor
        does not hold the audio of one for ever. */
    static constexpr std::chrono::seconds kIdleRelease{ 120 };

    /** Held by every open editor (its bridge), on the message thread. When the last one goes,
        the tracks are released kIdleRelease later, unless another editor opens by then. */
    class EditorUse
    {
    public:
        explicit EditorUse(PrefetchManager& m);
        ~EditorUse();

    private:
        PrefetchManager& manager;
        JUCE_DECLARE_NON_COPYABLE(EditorUse)
    };

    /** First holder of the shared pointer: fetches with a JuceFetcher. */
    PrefetchManager();
    /** Fetches with the given fetcher (tests, benchmarks). */
    explicit PrefetchManager(std::unique_ptr<IFetcher> fetcherToUse);

    /** Whichever thread lets go of the last holder. Cancels running fetches, joins the
        workers (a worker inside a connection attempt holds this up until it ends) and logs
        "[PREFETCH] shutdown" last. */
    ~PrefetchManager();

    /** Message thread. Takes the first kMaxWorkingSet URLs of urls (empty and overlong ones
        left out), cancels in-flight fetches that are neither among them nor currentUrl at
        sampleRate, drops cancelled ones from the queue, and queues every one that is neither
        cached nor in flight at sampleRate. The audio is resampled to sampleRate (the host's)
        when the file's rate differs by more than 1 Hz; 0 keeps each file's own rate. */
    void setWorkingSet(const std::vector<std::string>& urls, const std::string& currentUrl,
                       double sampleRate = 0.0);

    /** Any thread (the preview loader). The track cached for url at sampleRate (as given to
        setWorkingSet) or null; a hit becomes the most recently used. */
    std::shared_ptr<CachedTrack> tryGet(const std::string& url, double sampleRate = 0.0);

    /** Makes the audio of one track at another rate: input, its rate, the rate wanted, the
        channels to make. An empty buffer is a failure. */
    using Resampler = std::function<juce::AudioBuffer<float>(const juce::AudioBuffer<float>&,
                                                             double, double, int)>;
    /** Any thread. How tracks are brought to the rate of a working set: the player's own
        resampler, given by whoever knows it (this layer does no signal processing). Without
        one, tracks keep their file's rate (still cached per rate asked for), and the loader
        resamples them when it plays them. */
    void setResampler(Resampler resampler);

    /** Tests: another time for the release after the last editor (kIdleRelease otherwise). */
    void setIdleReleaseForTesting(std::chrono::milliseconds after);

    /** Any thread. */
    int getCacheSize() const;
    /** Any thread: the bytes of decoded audio the cache holds (at most kByteBudget). */
    std::size_t getCachedBytes() const;
    int getInFlightCount() const;
    /** Any thread. URLs waiting for a worker (cancelled ones included until a set drops
        them). */
    int getQueuedCount() const;

private:
    /** A track as it is asked for: the same URL at another rate is another track. */
    struct Key
    {
        std::string url;
        double sampleRate = 0.0;
        bool operator==(const Key& other) const
        {
            return url == other.url && !(sampleRate < other.sampleRate) &&
                   !(sampleRate > other.sampleRate);
        }
    };
    struct KeyHash
    {
        std::size_t operator()(const Key& key) const noexcept
        {
            return std::hash<std::string>()(key.url) ^ (std::hash<double>()(key.sampleRate) << 1);
        }
    };
    struct Entry
    {
        Key key;
        std::shared_ptr<CachedTrack> track;
        std::size_t bytes = 0;
    };

    void workerLoop(bool watchesIdle);
    /** Worker: drops every cached track and what is still fetched (no editor wants them). */
    void releaseIdleTracks();
    void processFetch(const Key& key, const std::shared_ptr<std::atomic<bool>>& cancelFlag);
    /** The decoded audio at key's rate, or null (logged). */
    std::shared_ptr<CachedTrack> decode(const Key& key, const juce::MemoryBlock& body,
                                        const std::shared_ptr<std::atomic<bool>>& cancelFlag);
    void evictIfNeededLocked();

    mutable std::mutex cacheMutex;
    std::list<Entry> lruList; // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> lruIndex;
    std::size_t cachedBytes = 0;

    mutable std::mutex inFlightMutex;
    std::unordered_map<Key, std::shared_ptr<std::atomic<bool>>, KeyHash> inFlight;

    mutable std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<Key> fetchQueue;
    bool shuttingDown = false;
    int editorUses = 0;                                             // guarded by queueMutex
    std::optional<std::chrono::steady_clock::time_point> idleSince; // guarded by queueMutex
    std::chrono::milliseconds idleRelease{ kIdleRelease };          // guarded by queueMutex

    std::mutex resamplerMutex;
    Resampler resamplerToUse;

    std::vector<std::thread> workers;
    std::unique_ptr<IFetcher> fetcher;
    juce::AudioFormatManager formatManager;
    std::mutex decodeMutex; // serialises reader creation on formatManager

    JUCE_DECLARE_NON_COPYABLE(PrefetchManager)
};

} // namespace alc
