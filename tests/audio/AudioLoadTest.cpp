// The loading side: render choice, loop lengths, resampling, peaks and bad input. Local files
// and data: URLs here; the HTTP path and the caches are in AudioHttpLoadTest.cpp.
#include "AudioTestSupport.h"
#include "audio/LoopLoader.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace alc;
using namespace alc::test;

namespace
{
std::string pathOf(const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

// Packs a file's bytes into the URL itself, so one fixture can be loaded both by path and through
// the loader's data: branch. The read's result is not checked: a missing file would give a URL
// with nothing after the comma.
std::string dataUrlOf(const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData(bytes);
    return "data:audio/wav;base64," +
           juce::Base64::toBase64(bytes.getData(), bytes.getSize()).toStdString();
}
} // namespace

// The host tempo is rounded to a whole number before the distances are compared, and a tie goes to
// the slower render. Host 95.0 is 5 away from both 90 and 100 and takes 90; 96.0 is 6 and 4 away
// and takes 100.
TEST(AudioLoad, RenderChoiceTable)
{
    const AudioPlayer::Renders r90100{ { 90, "a" }, { 100, "b" } };
    const struct
    {
        AudioPlayer::Renders renders;
        double host;
        // Zero means that no render can be used: the map is empty, or its keys are all zero or
        // negative.
        int chosen;
    } cases[] = {
        { r90100, 95.0, 90 },
        { r90100, 96.0, 100 },
        { r90100, 120.0, 100 },
        { r90100, 80.0, 90 },
        { r90100, 99.5, 100 },
        { r90100, 94.5, 90 }, // 94.5 -> 95: tie
        { {}, 120.0, 0 },
        { { { 0, "z" } }, 120.0, 0 },
        { { { -5, "n" }, { 0, "z" } }, 120.0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioPlayer::chooseRenderBpm(c.renders, c.host), c.chosen) << "host " << c.host;
}

// Two outcomes that must stay distinct: a request without a usable render is refused and starts
// nothing, while a render far from the host tempo is reported but still plays.
TEST(AudioLoad, RejectedAndMismatchedRendersAreLogged)
{
    TempFolder temp;
    writeWav(temp.file("a.wav"), makeIndexLoop(1000), 44100.0);
    AudioPlayer player;
    player.prepare(44100.0, 512);

    LogCapture log;
    EXPECT_FALSE(player.loadAndPlay({}, 120.0, {}));
    // The file exists and is sound, so the key 0 alone causes the refusal. The log tells the two
    // refusals apart by rendersSize, 0 for the empty map and 1 here.
    EXPECT_FALSE(player.loadAndPlay({ { 0, pathOf(temp.file("a.wav")) } }, 120.0, {}));
    EXPECT_EQ(log.linesContaining(
                     "[PLAY-CHAIN] selectBpm REJECTED hostBpm=120.0 selectedBpm=0 rendersSize=0")
                  .size(),
              1);
    EXPECT_EQ(log.linesContaining(
                     "[PLAY-CHAIN] selectBpm REJECTED hostBpm=120.0 selectedBpm=0 rendersSize=1")
                  .size(),
              1);
    EXPECT_FALSE(player.isPlaying());

    // The only render on offer is 90, so it is chosen for 99.5 however far off it is; the mismatch
    // line is the only sign of it.
    EXPECT_TRUE(player.loadAndPlay({ { 90, pathOf(temp.file("a.wav")) } }, 99.5, {}));
    EXPECT_EQ(log.linesContaining(
                     "[RENDER_MISMATCH] hostBpm=99.5, selectedRender=90 (available: 1 renders)")
                  .size(),
              1);
    EXPECT_EQ(player.getCurrentRenders().at(90), pathOf(temp.file("a.wav")));
}

// A loop spans 32 beats at the rate it ends up with, or the whole file if that is shorter. At 120
// BPM, 32 beats last 16 s: 705600 frames at 44100 Hz, 768000 at 48000 Hz. The 300000-frame file is
// below that and keeps its own length.
TEST(AudioLoad, LoopLengthsAndResampling)
{
    TempFolder temp;
    const struct
    {
        double fileRate, hostRate;
        int fileFrames, bpm;
        juce::int64 loopLen;
        // The rate the samples are really at. With the host at 44100.5 nothing is resampled, so
        // this stays at the file's 44100.
        int loopRate;
        const char* resampleLine;
    } cases[] = {
        { 44100, 44100, 705600, 120, 705600, 44100, "[RESAMPLE] NONE" },
        { 44100, 44100, 300000, 120, 300000, 44100, "[RESAMPLE] NONE" },   // shorter file
        { 44100, 44100.5, 705600, 120, 705600, 44100, "[RESAMPLE] NONE" }, // under 1 Hz apart
        { 48000, 44100, 768000, 120, 705600, 44100,
          "[RESAMPLE] wrap-padded, ratio=1.08843537, inputLen=768000, outputLen=705600" },
        { 44100, 48000, 705600, 120, 768000, 48000, "[RESAMPLE] wrap-padded, ratio=0.91875000" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.fileRate) + " on " + juce::String(c.hostRate));
        const auto file = temp.file("loop.ogg");
        ASSERT_TRUE(writeOgg(file, makeSineLoop(c.fileFrames, 2, 100), c.fileRate));
        // The loader reads this atomic at load time rather than keeping a copy of the value, so it
        // must be declared first and outlive the loader.
        std::atomic<double> hostRate{ c.hostRate };
        LoopLoader loader(hostRate, AudioPlayer::kConnectTimeoutMs);
        LogCapture log;
        std::vector<float> peaks;
        auto loop = loader.loadLoop(pathOf(file), c.bpm, {}, AudioPlayer::kNumPeaks, peaks);
        ASSERT_NE(loop, nullptr);
        EXPECT_EQ(loop->loopLen, c.loopLen);
        // The fade takes its frames from the end of the loop: with fadeLen 1, a loopLen of 705600
        // gives an effectiveLoop of 705599.
        EXPECT_EQ(loop->effectiveLoop, c.loopLen - 1);
        EXPECT_EQ(loop->fadeLen, 1);
        EXPECT_EQ(loop->sampleRate, c.loopRate);
        EXPECT_EQ(loop->numChannels, 2);
        EXPECT_EQ(log.linesContaining(c.resampleLine).size(), 1) << log.text();
        EXPECT_EQ(log.linesContaining("[LOAD] file: ").size(), 1);
    }
}

TEST(AudioLoad, WrapPaddedResamplingJoinsTheEndsAndKeepsTheSignal)
{
    // A loop of whole sine cycles: resampled, it must still be the same sine at the new rate,
    // including its first and last frames, which the padding feeds from the other end.
    const struct
    {
        double from, to;
    } ratios[] = { { 48000, 44100 }, { 44100, 48000 }, { 192000, 44100 }, { 22050, 96000 } };
    for (const auto& r : ratios)
    {
        SCOPED_TRACE(juce::String(r.from) + " -> " + juce::String(r.to));
        const int n = static_cast<int>(r.from); // one second, 50 cycles
        juce::AudioBuffer<float> in(1, n);
        // Frame n would equal frame 0, so the input has no step at the wrap. Any jump found at the
        // ends of the output therefore comes from the resampling.
        for (int k = 0; k < n; ++k)
            in.setSample(0, k, std::sin(juce::MathConstants<double>::twoPi * 50.0 * k / n));
        const auto out = resampleWrapPadded(in, r.from, r.to, 2);
        // Input frames per output frame: 48000 to 44100 gives about 1.088, so output frame j is
        // compared with the input sine near position j * ratio.
        const double ratio = r.from / r.to;
        ASSERT_EQ(out.getNumSamples(), static_cast<int>(std::ceil(n / ratio)));
        ASSERT_EQ(out.getNumChannels(), 2); // a mono input feeds both
        const int m = out.getNumSamples();
        // The interpolator's own delay: compare against the sine at the shifted position.
        double worst = 0.0;
        // The frames at both ends depend on the padding; the one in the middle serves as a control
        // that does not.
        for (int j : { 0, 1, 2, m / 2, m - 2, m - 1 })
        {
            double best = 1e9;
            // The shift is in input frames, in quarter steps. The nearest step is at most 0.125
            // frame off, which at 22050 Hz, the coarsest input here, changes the sine by less than
            // 0.002, well inside the 0.02 limit.
            for (double shift = -3.0; shift <= 3.0; shift += 0.25)
                best = std::min(best, std::abs(out.getSample(0, j) -
                                               std::sin(juce::MathConstants<double>::twoPi * 50.0 *
                                                        (j * ratio + shift) / n)));
            worst = std::max(worst, best);
        }
        EXPECT_LT(worst, 0.02);
        // The last and first output frames are neighbours in the loop. At 44100 Hz a 50 Hz sine
        // moves by at most about 0.007 per frame, so 0.02 leaves room for rounding but not for a
        // click.
        EXPECT_LT(std::abs(out.getSample(0, 0) - out.getSample(0, m - 1)), 0.02); // the ends join
    }
    // Three frames are too few to resample: the result is an empty buffer, which a caller has to
    // check for.
    EXPECT_EQ(resampleWrapPadded(juce::AudioBuffer<float>(1, 3), 48000, 44100, 1).getNumSamples(),
              0);
}

TEST(AudioLoad, PeaksAreTheLargestMagnitudeWithNaNsSkipped)
{
    // Buckets of 21 frames: the peak search runs in groups of 8, so the last 5 of each bucket
    // are its rest.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        std::vector<std::pair<int, float>> samples; // frame in the bucket, value
        float peak;
    };
    // Frames 0-7 and 8-15 are the two groups and 16-20 the rest, so the cases put values and NaNs
    // in each part. The fifth has a NaN in all three and must still give 0; the sixth checks that
    // a denormal is not flushed to zero.
    const std::vector<Case> cases = {
        { { { 3, -0.5f } }, 0.5f },
        { { { 0, nan }, { 20, 0.25f } }, 0.25f },
        { { { 9, -inf }, { 2, 0.5f } }, inf },
        { { { 4, -0.0f } }, 0.0f },
        { { { 0, nan }, { 11, -nan }, { 19, nan } }, 0.0f },
        { { { 17, 1.0e-40f } }, 1.0e-40f },
        { { { 7, 0.75f }, { 8, nan }, { 16, -0.9f } }, 0.9f },
    };
    constexpr int bucket = 21;
    const int numPeaks = static_cast<int>(cases.size());

    LoopBuffer loop;
    loop.sampleRate = 44100;
    // At 1920 BPM, 32 beats last one second, 44100 frames, against 147 frames of audio (7 buckets
    // of 21).
    loop.bpm = 1920; // a loop longer than the audio: loopLen is every frame
    loop.numChannels = 1;
    loop.audio.setSize(1, bucket * numPeaks);
    loop.audio.clear();
    for (int b = 0; b < numPeaks; ++b)
        for (const auto& [frame, value] : cases[static_cast<size_t>(b)].samples)
            loop.audio.setSample(0, b * bucket + frame, value);

    // Called directly, without a file or decoder in between, so the NaNs and infinities reach the
    // peak search unchanged. The loop's length is worked out in this call, so rate, tempo and
    // audio must be set before it.
    const auto peaks = LoopLoader::finishLoop(loop, numPeaks);
    ASSERT_EQ(peaks.size(), cases.size());
    for (int b = 0; b < numPeaks; ++b)
    {
        const float peak = peaks[static_cast<size_t>(b)];
        EXPECT_EQ(peak, cases[static_cast<size_t>(b)].peak) << "bucket " << b;
        // Needed besides the comparison above, because -0.0f == 0.0f is true: a negative zero
        // would pass there.
        EXPECT_FALSE(std::signbit(peak)) << "bucket " << b;
    }
}

TEST(AudioLoad, PeaksComeFromChannelZeroAndSurviveATinyLoop)
{
    TempFolder temp;
    juce::AudioBuffer<float> audio(2, 128 * 100);
    audio.clear();
    for (int b = 0; b < 128; ++b)
        audio.setSample(0, b * 100 + 37, -(b + 1) / 256.0f); // one spike per bucket, negative
    // Were it counted, bucket 0 would read 1.0 instead of 1/256.
    audio.setSample(1, 5, 1.0f);                             // channel 1 is not looked at
    writeWav(temp.file("peaks.wav"), audio, 44100.0);
    writeWav(temp.file("tiny.wav"), makeIndexLoop(100), 44100.0);

    AudioPlayer player;
    player.prepare(44100.0, 512);
    EXPECT_TRUE(player.extractPeaks().empty());
    // 1920 BPM over 44100 Hz is 44100 frames, more than the file: loopLen = 12800, bucket 100.
    ASSERT_TRUE(player.loadAndPlay({ { 1920, pathOf(temp.file("peaks.wav")) } }, 1920.0, {}));
    const auto peaks = player.extractPeaks();
    ASSERT_EQ(peaks.size(), 128u);
    for (int b = 0; b < 128; ++b)
        EXPECT_FLOAT_EQ(peaks[static_cast<size_t>(b)], (b + 1) / 256.0f);

    ASSERT_TRUE(player.loadAndPlay({ { 1920, pathOf(temp.file("tiny.wav")) } }, 1920.0, {}));
    // 100 frames cannot fill 128 buckets, so the load succeeds but yields no new peaks, and the
    // player goes on returning those of the loop before.
    EXPECT_EQ(player.extractPeaks(), peaks);
}

// Each bad source must fail with its own reason from the loader plus one line from the player, and
// must not disturb the position, renders or peaks of the loop already playing.
TEST(AudioLoad, BadInputFailsWithALogLineAndLeavesThePlayingLoopAlone)
{
    TempFolder temp;
    temp.file("text.ogg").replaceWithText("this is not audio at all");
    temp.file("empty.ogg").create();
    writeWav(temp.file("three.wav"), makeIndexLoop(3), 44100.0);
    writeWav(temp.file("slow.wav"), makeIndexLoop(1000), 10.0); // a header claiming 10 Hz
    writeWav(temp.file("good.wav"), makeIndexLoop(loopFrames(44100.0, 120)), 44100.0);
    // A 44-byte WAV whose header claims 80 MB of 16-bit stereo (seven and a half minutes).
    {
        juce::MemoryOutputStream header;
        header.write("RIFF", 4);
        // The RIFF size field counts everything after its own first 8 bytes: the remaining 36
        // bytes of the 44-byte header plus the claimed data. Only the header is written, so the
        // claim is false by the full 80 MB.
        header.writeInt(36 + 80000000);
        header.write("WAVEfmt ", 8);
        header.writeInt(16);
        header.writeShort(1);
        header.writeShort(2);
        header.writeInt(44100);
        header.writeInt(44100 * 4);
        header.writeShort(4);
        header.writeShort(16);
        header.write("data", 4);
        header.writeInt(80000000);
        temp.file("claims.wav").replaceWithData(header.getData(), header.getDataSize());
    }

    const struct
    {
        std::string url;
        const char* logLine;
    } cases[] = {
        { pathOf(temp.file("text.ogg")), "[HTTP] FAILED reason=decoder-null-or-empty" },
        { pathOf(temp.file("empty.ogg")), "[HTTP] FAILED reason=decoder-null-or-empty" },
        { pathOf(temp.file("missing.ogg")), "[HTTP] FAILED reason=decoder-null-or-empty" },
        { "relative/path.ogg", "[HTTP] FAILED reason=decoder-null-or-empty" },
        { pathOf(temp.file("three.wav")), "[LOAD] FAILED reason=too-short frames=3" },
        { pathOf(temp.file("slow.wav")), "[LOAD] FAILED reason=absurd-sample-rate" },
        { "data:audio/ogg;base64", "[LOAD] FAILED reason=data-url-without-comma" },
        { "data:audio/ogg;base64,@@@not*base64", "[LOAD] FAILED reason=data-url-bad-base64" },
        { "data:audio/ogg;base64,aGVsbG8=", "[HTTP] FAILED reason=decoder-null-or-empty" },
        { pathOf(temp.file("claims.wav")), "[LOAD] FAILED reason=length-beyond-data" },
        { dataUrlOf(temp.file("claims.wav")), "[LOAD] FAILED reason=length-beyond-data" },
    };

    AudioPlayer player;
    player.prepare(44100.0, 512);
    // At full volume the output equals the loop's samples, which the position check at the end of
    // each case relies on.
    player.setVolume(1.0f);
    const AudioPlayer::Renders good{ { 120, pathOf(temp.file("good.wav")) } };
    ASSERT_TRUE(player.loadAndPlay(good, 120.0, {}));
    OfflineRender render(player, 44100.0, 512);
    render.blocks(4);
    const auto peaks = player.extractPeaks();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        LogCapture log;
        EXPECT_FALSE(player.loadAndPlay({ { 120, c.url } }, 120.0, {}));
        EXPECT_EQ(log.linesContaining(c.logLine).size(), 1) << log.text();
        EXPECT_EQ(log.linesContaining("[PLAY-CHAIN] loadOgg returned nullptr for bpm=120").size(),
                  1);

        // The loop that played goes on where it was.
        const auto before = render.history.size();
        // The first case starts at frame 2048, after four blocks of 512, and every case plays one
        // block more. The sample at index 2048 must be 2048 * kIndexScale: a restart would give 0,
        // and silence would too.
        render.block();
        EXPECT_TRUE(player.isPlaying());
        EXPECT_EQ(player.getCurrentRenders(), good);
        EXPECT_EQ(player.extractPeaks(), peaks);
        EXPECT_FLOAT_EQ(render.history[before], static_cast<float>(before) * kIndexScale);
    }
}

TEST(AudioLoad, MonoMultiChannelAndDataUrlsPlay)
{
    TempFolder temp;
    const int frames = 4000;
    juce::AudioBuffer<float> six(6, frames); // channel c holds (c + 1) * index
    for (int c = 0; c < 6; ++c)
        for (int k = 0; k < frames; ++k)
            six.setSample(c, k, k * kIndexScale * (c + 1));
    writeWav(temp.file("six.wav"), six, 44100.0);
    writeWav(temp.file("mono.wav"), makeIndexLoop(frames, 1), 44100.0);

    for (const auto& url : { pathOf(temp.file("six.wav")), dataUrlOf(temp.file("mono.wav")) })
    {
        AudioPlayer player;
        player.prepare(44100.0, 512);
        player.setVolume(1.0f);
        ASSERT_TRUE(player.loadAndPlay({ { 120, url } }, 120.0, {}));
        // Three output channels, so there is one more than stereo and fewer than the six of the
        // first file.
        OfflineRender render(player, 44100.0, 512, 3);
        render.blocks(2);
        const auto& out = render.block();
        // Output channel c reads loop channel min(c, channels - 1).
        EXPECT_FLOAT_EQ(out.getSample(0, 7), (1024 + 7) * kIndexScale);
        const bool mono = url.rfind("data:", 0) == 0;
        // With six channels, outputs 1 and 2 carry two and three times the index. With mono,
        // min(c, 0) sends channel 0 to every output, so the factor stays 1.
        for (int c = 1; c < 3; ++c)
            EXPECT_FLOAT_EQ(out.getSample(c, 7), (1024 + 7) * kIndexScale * (mono ? 1 : c + 1));
        EXPECT_EQ(render.allocations, 0u);
    }
}
