// Downloaded preview audio, as the loader and the prefetch cache decode it. The first byte picks
// the host's rate and the render's tempo; the rest is the file (any format the decoders know).
//
// Invariants: no buffer of a load holds more than decodeBounds::kMaxSamples samples (libFuzzer's
// malloc limit catches any one allocation beyond its RSS limit besides); a loop made from the
// file is finite, keeps at most its 32 beats at the host's rate, and its lengths agree
// (effectiveLoop + fadeLen = loopLen <= frames); what the loader decodes is as long as the
// file's reader says; the prefetch cache keeps a track only within the same bounds.
#include "FuzzSupport.h"

#include "audio/LoopBuffer.h"
#include "audio/LoopLoader.h"
#include "net/DecodeBounds.h"
#include "net/PrefetchManager.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using fuzz::require;

namespace
{
// Hosts' rates (and one a fraction of a hertz off the file's); 192 kHz makes the largest loops.
constexpr double kHostRates[] = { 44100.0, 48000.0, 96000.0, 192000.0,
                                  22050.0, 8000.0,  44100.5, 88200.0 };

/** Serves the input as every download's body. */
class BytesFetcher final : public alc::IFetcher
{
public:
    explicit BytesFetcher(juce::MemoryBlock body) : bytes(std::move(body)) {}
    std::optional<alc::FetchResult> fetchToMemory(const std::string&,
                                                  const alc::FetchCancelFlag&) override
    {
        if (bytes.getSize() == 0)
            return std::nullopt;
        alc::FetchResult result;
        result.data = bytes;
        return result;
    }

private:
    const juce::MemoryBlock bytes;
};

juce::int64 samplesOf(const juce::AudioBuffer<float>& audio)
{
    return static_cast<juce::int64>(audio.getNumChannels()) * audio.getNumSamples();
}

void checkBounded(const juce::AudioBuffer<float>& audio, const char* what)
{
    require(samplesOf(audio) <= alc::decodeBounds::kMaxSamples, what);
}

void checkLoader(const juce::MemoryBlock& file, double hostRate, int bpm)
{
    std::atomic<double> rate{ hostRate };
    alc::LoopLoader loader(rate, 1000);
    const auto url = "data:audio/x;base64," +
                     juce::Base64::toBase64(file.getData(), file.getSize()).toStdString();
    auto raw = loader.loadRawAudio(url, bpm, {});
    if (!raw)
        return;
    checkBounded(raw->audio, "decoded audio within the bound");
    checkBounded(raw->resampled, "resampled audio within the bound");
    require(raw->audio.getNumSamples() >= alc::kWrapPadFrames, "decoded audio long enough");
    require(alc::decodeBounds::allFinite(raw->audio, raw->audio.getNumChannels()),
            "decoded audio finite");

    // The file's own reader agrees on the length (one set of formats for the run, as the
    // loader keeps its own).
    static juce::AudioFormatManager& formats = *[]
    {
        auto* made = new juce::AudioFormatManager();
        made->registerBasicFormats();
        return made;
    }();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
        std::make_unique<juce::MemoryInputStream>(file.getData(), file.getSize(), false)));
    require(reader != nullptr && reader->lengthInSamples == raw->audio.getNumSamples(),
            "decoded length is the reader's");

    const bool resampled = std::abs(raw->fileSR - hostRate) > 1.0;
    auto loop = loader.toHostRate(*raw);
    alc::LoopLoader::finishLoop(*loop, 128);
    checkBounded(loop->audio, "loop within the bound");
    require(alc::decodeBounds::allFinite(loop->audio, loop->audio.getNumChannels()), "loop finite");
    require(loop->effectiveLoop + loop->fadeLen == loop->loopLen &&
                loop->loopLen <= loop->audio.getNumSamples(),
            "loop lengths consistent");
    if (resampled)
    {
        const auto beats = static_cast<juce::int64>(static_cast<int>(hostRate) * (1920.0 / bpm));
        require(loop->audio.getNumSamples() <= beats, "a resampled loop keeps only its beats");
        require(loop->audio.getNumSamples() == 0 || loop->loopLen == loop->audio.getNumSamples(),
                "a resampled loop is its beats or the whole render");
    }
}

void checkPrefetch(const juce::MemoryBlock& file)
{
    const std::string url = "http://127.0.0.1:9/render.ogg";
    alc::PrefetchManager prefetch(std::make_unique<BytesFetcher>(file));
    prefetch.setWorkingSet({ url }, {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (prefetch.getInFlightCount() > 0)
    {
        require(std::chrono::steady_clock::now() < deadline, "the prefetch ends");
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto track = prefetch.tryGet(url);
    if (track == nullptr)
        return;
    checkBounded(track->audio, "prefetched audio within the bound");
    require(track->numChannels == track->audio.getNumChannels(), "prefetched channels agree");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const double hostRate = kHostRates[data[0] & 7];
    const int bpm = 60 + (data[0] >> 3) * 4; // 60 to 184
    const juce::MemoryBlock file(data + 1, size - 1);
    checkLoader(file, hostRate, bpm);
    checkPrefetch(file);
    return 0;
}
