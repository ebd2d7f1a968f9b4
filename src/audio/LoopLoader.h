#pragma once

#include "audio/LoopBuffer.h"
#include "audio/TailDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace alc
{

/**
    The loading half of the preview engine: finds the audio of one render (the shared prefetch
    cache, its own decoded-audio cache, a download, a data: URL or a file), decodes it,
    resamples it to the host's rate and finishes the loop. Preview worker only; nothing here
    touches what the audio thread plays.
*/
class LoopLoader
{
public:
    using CancelCheck = std::function<bool()>;

    static constexpr int kAudioCacheCapacity = 5;

    /** hostSampleRate is read at each step that needs it, as a re-prepare may change it. */
    LoopLoader(const std::atomic<double>& hostSampleRate, int connectTimeoutMs);

    /** A finished loop at the host rate, or null on any failure (logged): loadRawAudio,
        toHostRate, finishLoop and its summary line. peaks receives the loop's waveform peaks
        when it is long enough for numPeaks buckets (also when it then proves unplayable) and
        is left alone otherwise. */
    std::unique_ptr<LoopBuffer> loadLoop(const std::string& url, int renderBpm,
                                         const CancelCheck& isCancelled, int numPeaks,
                                         std::vector<float>& peaks);

    /** Decoded audio at the file's rate, or empty on any failure (logged). */
    std::optional<RawLoadResult> loadRawAudio(const std::string& url, int renderBpm,
                                              const CancelCheck& isCancelled);

    /** The loop of raw at the host's rate (resampled unless the rates match), not yet
        finished. */
    std::unique_ptr<LoopBuffer> toHostRate(RawLoadResult& raw) const;

    /** Loop length and seam fields; the loop's waveform peaks when it is long enough for
        numPeaks buckets (empty otherwise). */
    static std::vector<float> finishLoop(LoopBuffer& loop, int numPeaks);

    /** The summary line of a finished loop. */
    void logFinishedLoop(const LoopBuffer& loop, double fileSR, const std::string& url) const;

    /** Any thread. */
    bool wasLastLoadCacheHit() const noexcept { return lastLoadCacheHit.load(); }
    bool wasLastLoadPrefetchHit() const noexcept { return lastLoadPrefetchHit.load(); }

private:
    /** What a reader decodes from, and how many bytes that source holds. */
    struct Source
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::int64 bytes = 0;
        /** The encoded bytes when they are in memory (owned by the reader's stream). */
        const void* data = nullptr;
    };

    /** True when the prefetch cache held url; result is then what it gave (empty when its
        audio cannot be a loop). */
    bool fromPrefetchCache(const std::string& url, int renderBpm,
                           std::optional<RawLoadResult>& result);
    /** Same for the own cache, which also moves the entry to the front. */
    bool fromOwnCache(const std::string& url, int renderBpm, std::optional<RawLoadResult>& result);
    bool openDownload(const std::string& url, int renderBpm, const CancelCheck& isCancelled,
                      Source& source);
    bool openDataUrl(const std::string& url, int renderBpm, Source& source);
    /** True (logged) when decodeBounds::containerRefusal refuses the stream's bytes. */
    static bool refusedContainer(juce::InputStream& stream, juce::int64 bytes, int renderBpm);
    /** A path, or a local loop (LocalLoopReader) for a "file://" URL. */
    void openFile(const std::string& url, int renderBpm, Source& source);
    void openLocalLoop(const juce::String& path, int renderBpm, Source& source);
    std::optional<RawLoadResult> decode(Source& source, const std::string& url, int renderBpm,
                                        bool cacheResult);
    /** A second reader of source's bytes decoding its frames from the returned first frame
        on, or frames when the render is decoded in one pass. */
    int startTailDecoder(const Source& source, juce::AudioBuffer<float>& audio,
                         std::optional<TailDecoder>& tail);

    std::optional<RawLoadResult> makeResult(juce::AudioBuffer<float> audio, double rate,
                                            int numChannels, int bpm, const std::string& url);
    /** A copy of audio for the own cache, written into the oldest entry's memory when the
        cache is full and nothing else reads that entry. */
    std::shared_ptr<juce::AudioBuffer<float>>
    copyForAudioCache(const juce::AudioBuffer<float>& audio);
    void insertIntoAudioCache(const std::string& url,
                              std::shared_ptr<juce::AudioBuffer<float>> audio, double rate,
                              int numChannels, int bpm);

    const std::atomic<double>& hostSampleRate;
    const int connectTimeoutMs;
    juce::AudioFormatManager formatManager;
    std::vector<AudioCacheEntry> audioCache;
    std::mutex audioCacheMutex;
    std::atomic<bool> lastLoadCacheHit{ false };
    std::atomic<bool> lastLoadPrefetchHit{ false };

    JUCE_DECLARE_NON_COPYABLE(LoopLoader)
};

} // namespace alc
