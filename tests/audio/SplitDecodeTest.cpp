// A long render decoded in two parts on two threads, the tail from a seek, against one pass.
// Runs with the concurrency tests: the parts meet in one buffer, beside the resampler's helper.
#include "AudioTestSupport.h"
#include "audio/LoopBuffer.h"
#include "audio/LoopLoader.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace alc;
using namespace alc::test;

TEST(SplitDecode, ALongRenderDecodedInTwoPartsIsTheOnePassDecode)
{
    // A long Ogg render's tail is decoded on a second thread from a seek: together the parts
    // must be exactly what one pass from the start gives, resampled or not, at any length
    // (the split point falls on different Vorbis packets).
    HttpTestServer server;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const struct
    {
        int frames;
        double hostRate;
        bool resampled;
    } cases[] = { { 131072, 48000.0, true },
                  { 300001, 48000.0, true },
                  { 200003, 44100.0, false } };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.frames) + " frames on a " + juce::String(c.hostRate) +
                     " Hz host");
        auto audio = makeSineLoop(c.frames, 2, 97, 0.3f);
        for (int i = 0; i < c.frames; ++i) // no two stretches alike
            audio.addSample(1, i, 0.2f * std::sin(0.000731f * static_cast<float>(i) * i / 4096));
        const auto bytes = oggBytes(audio, 44100.0);
        const std::string path = "/long" + std::to_string(++n) + ".ogg";
        server.serveBody(path, bytes, "audio/ogg");

        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
            std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), false)));
        ASSERT_NE(reader, nullptr);
        juce::AudioBuffer<float> onePass(2, static_cast<int>(reader->lengthInSamples));
        reader->read(&onePass, 0, onePass.getNumSamples(), 0, true, true);

        std::atomic<double> hostRate{ c.hostRate };
        LoopLoader loader(hostRate, AudioPlayer::kConnectTimeoutMs);
        const auto raw = loader.loadRawAudio(server.url(path), 120, {});
        ASSERT_TRUE(raw);
        ASSERT_EQ(raw->audio.getNumSamples(), onePass.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(std::memcmp(raw->audio.getReadPointer(ch), onePass.getReadPointer(ch),
                                  sizeof(float) * static_cast<size_t>(onePass.getNumSamples())),
                      0)
                << "channel " << ch;
        ASSERT_EQ(raw->resampled.getNumSamples() > 0, c.resampled);
        if (c.resampled)
        {
            const auto expected = resampleWrapPadded(onePass, 44100.0, c.hostRate, 2);
            ASSERT_EQ(raw->resampled.getNumSamples(), expected.getNumSamples());
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(
                    std::memcmp(raw->resampled.getReadPointer(ch), expected.getReadPointer(ch),
                                sizeof(float) * static_cast<size_t>(expected.getNumSamples())),
                    0)
                    << "resampled channel " << ch;
        }
    }
}
