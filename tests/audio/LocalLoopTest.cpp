// A sample from the track cache played through the engine: its whole bars repeat over the
// engine's 32-beat cycle, so each of its bars lands on a bar of the host.
#include "AudioTestSupport.h"
#include "audio/LocalLoopReader.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace alc;
using namespace alc::test;

TEST(LocalLoop, TheSamplesBarsFollowTheHostsBars)
{
    constexpr double kRate = 44100.0;
    constexpr int kBpm = 120;
    constexpr double kFramesPerBeat = kRate * 60.0 / kBpm;
    struct Case
    {
        double sampleBeats; // the file's length
        double loopBeats;   // the whole bars it counts as
        double startPpq;    // where the host is when the preview starts
    };
    const Case cases[] = {
        { 4.0, 4.0, 13.0 },   // one bar, heard from the middle of the host's fourth bar
        { 12.0, 12.0, 29.0 }, // three bars: the last repetition is cut at the 32nd beat
        { 8.03, 8.0, 40.5 },  // a few frames long: still two bars, the surplus never plays
        { 64.0, 64.0, 5.0 },  // longer than a cycle: its first 32 beats, as a render
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sampleBeats);
        TempFolder temp;
        const auto file = temp.file("Pad Am 120.wav");
        const int frames = static_cast<int>(std::lround(c.sampleBeats * kFramesPerBeat));
        ASSERT_TRUE(writeWav(file, makeIndexLoop(frames, 2), kRate));

        AudioPlayer player;
        player.prepare(kRate, 512);
        player.setVolume(1.0f);
        ASSERT_TRUE(player.loadAndPlay({ { kBpm, LocalLoopReader::urlFor(file) } }, kBpm, {}));
        OfflineRender render(player, kRate, 512);
        render.head.bpm = kBpm;
        render.head.ppq = c.startPpq;
        render.head.playing = true;
        render.blocks(40); // past any fade-in

        const double ppq0 = render.head.ppq;
        const auto& out = render.block();
        int wrong = 0;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const double ppq = ppq0 + i * kBpm / 60.0 / kRate;
            const double inCycle = std::fmod(ppq, 32.0);
            const double inLoop = c.loopBeats >= 32.0 ? inCycle : std::fmod(inCycle, c.loopBeats);
            const double expected = inLoop * kFramesPerBeat;
            const double got = out.getSample(0, i) / kIndexScale;
            if (std::abs(got - expected) > 2.0)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "ppq " << ppq0 << " first frame "
                            << out.getSample(0, 0) / kIndexScale;
    }
}

TEST(LocalLoop, ABarRoundedUpPastTheSampleIsSilenceAndOnlyFileUrlsAreLocal)
{
    // 3.9 beats count as one bar: the last tenth of a beat is silence, then the bar again.
    EXPECT_DOUBLE_EQ(LocalLoopReader::unitFrames(85995, 44100.0, 120), 88200.0);
    EXPECT_DOUBLE_EQ(LocalLoopReader::unitFrames(100, 44100.0, 120), 88200.0); // at least a bar
    EXPECT_DOUBLE_EQ(LocalLoopReader::unitFrames(3 * 88200 + 900, 44100.0, 120), 3 * 88200.0);

    TempFolder temp;
    const auto file = temp.file("short.wav");
    ASSERT_TRUE(writeWav(file, makeIndexLoop(85995, 1), 44100.0));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    LocalLoopReader reader(std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file)),
                           120);
    EXPECT_GE(reader.lengthInSamples, 705600);
    juce::AudioBuffer<float> buffer(1, 4000);
    ASSERT_TRUE(reader.read(&buffer, 0, 4000, 85000, true, true));
    EXPECT_FLOAT_EQ(buffer.getSample(0, 994), 85994 * kIndexScale);
    EXPECT_EQ(buffer.getSample(0, 995), 0.0f);
    EXPECT_EQ(buffer.getSample(0, 3199), 0.0f);
    EXPECT_FLOAT_EQ(buffer.getSample(0, 3200), 0.0f); // the bar again, frame 0
    EXPECT_FLOAT_EQ(buffer.getSample(0, 3201), 1 * kIndexScale);

    EXPECT_EQ(LocalLoopReader::pathOf(LocalLoopReader::urlFor(file)), file.getFullPathName());
    EXPECT_TRUE(LocalLoopReader::pathOf("file://relative/x.wav").isEmpty());
    EXPECT_TRUE(LocalLoopReader::pathOf(file.getFullPathName().toStdString()).isEmpty());
    EXPECT_TRUE(LocalLoopReader::pathOf("http://127.0.0.1/x.wav").isEmpty());
}
