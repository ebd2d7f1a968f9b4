// What a download may make the loader allocate: a few kilobytes of FLAC silence at a low rate
// are within the decode bounds, and resampled to a high host rate they used to become gigabytes.
#include "AudioTestSupport.h"
#include "audio/LoopLoader.h"
#include "net/DecodeBounds.h"
#include "net/PrefetchManager.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>

using namespace alc;
using namespace alc::test;

namespace
{
/** A real FLAC file of digital silence. */
juce::MemoryBlock silentFlac(int channels, double rate, int seconds)
{
    juce::MemoryBlock bytes;
    {
        juce::FlacAudioFormat format;
        auto* stream = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream, rate, static_cast<unsigned>(channels), 16, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        juce::AudioBuffer<float> block(channels, static_cast<int>(rate));
        block.clear();
        for (int s = 0; s < seconds; ++s)
            writer->writeFromAudioSampleBuffer(block, 0, block.getNumSamples());
    }
    return bytes;
}

std::string dataUrl(const juce::MemoryBlock& bytes)
{
    return "data:audio/flac;base64," +
           juce::Base64::toBase64(bytes.getData(), bytes.getSize()).toStdString();
}

} // namespace

TEST(LoadBounds, ALongSilentRenderAtALowRateResamplesOnlyItsLoop)
{
    // 599 s at 1 kHz: the loop keeps 32 beats, so resampling makes those and no more, and a
    // loop whose 32 beats alone exceed what a load may hold is refused before any of it exists.
    const auto eight = silentFlac(8, 1000.0, 599);
    const auto two = silentFlac(2, 1000.0, 599);
    ASSERT_GT(eight.getSize(), 0u);
    ASSERT_LT(eight.getSize(), 12000u); // about the size of the file that was found
    const struct
    {
        const juce::MemoryBlock& file;
        int channels;
        double hostRate;
        int bpm;
        bool refused;
    } cases[] = {
        { eight, 8, 192000.0, 120, false },
        { two, 2, 48000.0, 120, false },
        { two, 2, 96000.0, 1, true }, // 1,920 s of loop at 96 kHz: 115 M samples
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.channels) + " channels on a " + juce::String(c.hostRate) +
                     " Hz host at " + juce::String(c.bpm) + " BPM");
        std::atomic<double> hostRate{ c.hostRate };
        LoopLoader loader(hostRate, 1000);
        LogCapture log;
        auto raw = loader.loadRawAudio(dataUrl(c.file), c.bpm, {});
        if (c.refused)
        {
            EXPECT_FALSE(raw);
            EXPECT_EQ(log.linesContaining("[LOAD] FAILED reason=resampled-too-large").size(), 1);
            continue;
        }
        ASSERT_TRUE(raw) << log.text();
        EXPECT_EQ(raw->audio.getNumSamples(), 599000);
        EXPECT_EQ(raw->resampled.getNumSamples(), loopFrames(c.hostRate, c.bpm));
        const auto loop = loader.toHostRate(*raw);
        LoopLoader::finishLoop(*loop, 128);
        EXPECT_TRUE(loop->isPlayable());
        EXPECT_EQ(loop->audio.getNumChannels(), c.channels);
        EXPECT_EQ(loop->loopLen, loop->audio.getNumSamples());
        EXPECT_EQ(loop->audio.getMagnitude(0, loop->audio.getNumSamples()), 0.0f);
    }
}

TEST(LoadBounds, ARateChangeAfterTheDecodeResamplesOnlyTheLoopToo)
{
    // The decoded audio is resampled again when the host's rate changed since (and for every
    // cache hit): bounded the same way.
    const auto two = silentFlac(2, 1000.0, 599);
    std::atomic<double> hostRate{ 48000.0 };
    LoopLoader loader(hostRate, 1000);
    auto raw = loader.loadRawAudio(dataUrl(two), 120, {});
    ASSERT_TRUE(raw);
    hostRate = 96000.0;
    const auto loop = loader.toHostRate(*raw);
    EXPECT_EQ(loop->audio.getNumSamples(), loopFrames(96000.0, 120));

    hostRate = 1000.0; // the file's rate: nothing to resample, nothing to refuse
    auto again = loader.loadRawAudio(dataUrl(two), 1, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->resampled.getNumSamples(), 0);
    hostRate = 192000.0; // 599 s of it would be 230 M samples
    LogCapture log;
    const auto refused = loader.toHostRate(*again);
    EXPECT_EQ(refused->audio.getNumSamples(), 0); // never playable
    EXPECT_EQ(log.linesContaining("[LOAD] FAILED reason=resampled-too-large").size(), 1);
}

TEST(LoadBounds, DecodingIsBoundedInSamplesBeforeAnythingIsAllocated)
{
    // Within the per-byte bound (silence compresses well) but more samples than a load may
    // hold: the loader and the prefetch cache both refuse it from the header.
    const auto file = silentFlac(8, 16000.0, 599); // 76.7 M samples
    ASSERT_GT(file.getSize(), 0u);
    juce::FlacAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(
        new juce::MemoryInputStream(file.getData(), file.getSize(), false), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_STREQ(decodeBounds::refusal(*reader, static_cast<juce::int64>(file.getSize())),
                 "too-many-samples");

    std::atomic<double> hostRate{ 16000.0 };
    LoopLoader loader(hostRate, 1000);
    LogCapture log;
    EXPECT_FALSE(loader.loadRawAudio(dataUrl(file), 120, {}));
    EXPECT_EQ(log.linesContaining("[LOAD] FAILED reason=too-many-samples").size(), 1);

    // The prefetch cache, fed the same body, keeps nothing.
    struct BodyFetcher final : IFetcher
    {
        explicit BodyFetcher(const juce::MemoryBlock& b) : body(b) {}
        std::optional<FetchResult> fetchToMemory(const std::string&,
                                                 const FetchCancelFlag&) override
        {
            FetchResult result;
            result.data = body;
            return result;
        }
        juce::MemoryBlock body;
    };
    const std::string url = "http://127.0.0.1:9/long.flac";
    PrefetchManager prefetch(std::make_unique<BodyFetcher>(file));
    prefetch.setWorkingSet({ url }, {});
    ASSERT_TRUE(test::waitUntil([&] { return prefetch.getInFlightCount() == 0; }));
    EXPECT_EQ(prefetch.tryGet(url), nullptr);
    EXPECT_EQ(log.linesContaining("[PREFETCH] decode_failed").size(), 1);
    EXPECT_EQ(log.linesContaining("reason=too-many-samples").size(), 2);
}

TEST(LoadBounds, AudioThatIsNotFiniteNeverBecomesALoop)
{
    // A float file may hold NaNs or infinities, and samples near the largest float overflow in
    // the interpolation: either would reach the host's output.
    const float big = std::numeric_limits<float>::max();
    const struct
    {
        float odd, even;
        double hostRate;
        const char* reason;
    } cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), 0.0f, 44100.0, "non-finite-samples" },
        { std::numeric_limits<float>::infinity(), 0.0f, 48000.0, "non-finite-samples" },
        { big, -big, 48000.0, "non-finite-resampled" },
        { big, -big, 44100.0, nullptr }, // not resampled: finite, played as it is
    };
    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.odd) + " on a " + juce::String(c.hostRate) + " Hz host");
        juce::AudioBuffer<float> audio(2, 4096);
        audio.clear();
        for (int i = 1; i < audio.getNumSamples(); i += 2)
        {
            audio.setSample(0, i, c.odd);
            audio.setSample(1, i - 1, c.even);
        }
        const auto file = folder.file("f.wav");
        ASSERT_TRUE(writeWav(file, audio, 44100.0));
        std::atomic<double> hostRate{ c.hostRate };
        LoopLoader loader(hostRate, 1000);
        LogCapture log;
        const auto raw = loader.loadRawAudio(file.getFullPathName().toStdString(), 120, {});
        if (c.reason == nullptr)
        {
            EXPECT_TRUE(raw);
            continue;
        }
        EXPECT_FALSE(raw);
        EXPECT_EQ(log.linesContaining(juce::String("[LOAD] FAILED reason=") + c.reason).size(), 1);
    }
}
