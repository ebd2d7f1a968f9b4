// Resampling while the loop is still being decoded must give exactly what resampling the
// finished loop gives, whatever the blocks, the ratio and the pace of the decoder.
#include "audio/StreamingResampler.h"
#include "audio/LoopBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <thread>

using namespace alc;

namespace
{
constexpr int kAll = std::numeric_limits<int>::max();

juce::AudioBuffer<float> noise(int channels, int frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, dist(rng));
    return buffer;
}

/** Plays the decoder: copies `from` into `into` block by block, announcing each block. */
juce::AudioBuffer<float> decodeStreaming(const juce::AudioBuffer<float>& from, double fileSR,
                                         double hostSR, int outChannels, unsigned seed,
                                         bool* streamed = nullptr, int maxFrames = kAll)
{
    juce::AudioBuffer<float> into(from.getNumChannels(), from.getNumSamples());
    StreamingResampler resampler(into, fileSR, hostSR, outChannels, maxFrames);
    if (streamed != nullptr)
        *streamed = resampler.streamed();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> blockSize(1, 3 * StreamingResampler::kBlockFrames);
    for (int start = 0; start < from.getNumSamples();)
    {
        const int count = std::min(blockSize(rng), from.getNumSamples() - start);
        for (int ch = 0; ch < from.getNumChannels(); ++ch)
            into.copyFrom(ch, start, from, ch, start, count);
        start += count;
        resampler.framesDecoded(start);
        if (rng() % 5 == 0) // as while a second thread decodes the tail
            resampler.decodingPaused();
        if (rng() % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return resampler.finish();
}

void expectIdentical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ(a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ(a.getSample(ch, i), b.getSample(ch, i)) << "channel " << ch << " frame " << i;
}
} // namespace

TEST(StreamingResampler, MatchesResamplingTheFinishedLoop)
{
    const struct
    {
        double from, to;
        int frames, inChannels, outChannels;
        int maxFrames = kAll;
    } cases[] = {
        { 44100, 48000, 705600, 2, 2 }, // the catalogue's renders on a 48 kHz host
        { 48000, 44100, 100003, 2, 2 }, // down, odd length
        { 22050, 96000, 50000, 1, 2 },  // strong up-sampling, mono feeding both outputs
        { 192000, 44100, 80000, 3, 3 }, // strong down-sampling, more than two channels
        { 768000, 48000, 70000, 1, 1 }, // the largest ratio that still streams
        { 44100, 48000, 4096, 2, 2 },   // the shortest loop that streams
        // A render longer than its loop: only the loop's frames are made.
        { 1000, 192000, 20000, 2, 2, 1500000 },
        { 44100, 48000, 705600, 2, 2, 96000 },
        { 44100, 48000, 100000, 2, 2, 5 },
    };
    unsigned seed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.from) + " -> " + juce::String(c.to) + ", " +
                     juce::String(c.frames) + " frames");
        const auto loop = noise(c.inChannels, c.frames, seed);
        bool streamed = false;
        const auto streamedOut =
            decodeStreaming(loop, c.from, c.to, c.outChannels, seed, &streamed, c.maxFrames);
        EXPECT_TRUE(streamed);
        const auto kept = resampleWrapPadded(loop, c.from, c.to, c.outChannels, c.maxFrames);
        expectIdentical(streamedOut, kept);
        if (c.maxFrames != kAll)
        {
            // The kept frames are those of the whole resampled render.
            const auto all = resampleWrapPadded(loop, c.from, c.to, c.outChannels);
            ASSERT_EQ(kept.getNumSamples(), std::min(c.maxFrames, all.getNumSamples()));
            for (int ch = 0; ch < c.outChannels; ++ch)
                ASSERT_EQ(std::memcmp(kept.getReadPointer(ch), all.getReadPointer(ch),
                                      sizeof(float) * static_cast<size_t>(kept.getNumSamples())),
                          0);
        }
        ++seed;
    }
}

TEST(StreamingResampler, ShortLoopsAndWholeDecodesFallBackToOnePass)
{
    // Too short to overlap anything: no helper, same result.
    const auto shortLoop = noise(2, 4095, 7);
    bool streamed = true;
    expectIdentical(decodeStreaming(shortLoop, 44100, 48000, 2, 7, &streamed),
                    resampleWrapPadded(shortLoop, 44100, 48000, 2));
    EXPECT_FALSE(streamed);

    // A decoder that announces nothing until the end still gets the full result.
    const auto loop = noise(2, 50000, 8);
    juce::AudioBuffer<float> into;
    into.makeCopyOf(loop);
    StreamingResampler resampler(into, 44100, 48000, 2, kAll);
    expectIdentical(resampler.finish(), resampleWrapPadded(loop, 44100, 48000, 2));
}

TEST(StreamingResampler, AbandonedMidDecodeStopsTheHelper)
{
    // A cancelled load destroys the resampler part-way; the helper must stop and never read
    // frames that were not announced.
    const auto loop = noise(2, 200000, 9);
    for (int announced : { 0, 1000, 50000, 199999 })
    {
        juce::AudioBuffer<float> into(2, loop.getNumSamples());
        into.clear();
        StreamingResampler resampler(into, 44100, 48000, 2, kAll);
        for (int ch = 0; ch < 2; ++ch)
            into.copyFrom(ch, 0, loop, ch, 0, announced);
        resampler.framesDecoded(announced);
    }
}
