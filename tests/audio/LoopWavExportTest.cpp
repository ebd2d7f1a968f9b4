// The WAV a drag gives: a file any audio program reads, 32 beats at the host tempo and rate,
// sounding as the player plays the loop (faster and higher, or stretched with its pitch kept),
// named for a musician, in a folder that stays bounded.
#include "audio/LoopWavExport.h"
#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace alc;

namespace
{
// Checks the exporter end to end and its helpers one by one. For the end-to-end check, a synthetic
// sine is saved as a render, exportLoop turns it into a new WAV, and readWav and measuredHz take
// that file apart again, so format, length and pitch are judged from what is on disk. Failing
// exports are judged by what they leave in the folder. Naming, heard key and pruning are called
// directly. Tests that touch files work in a temporary folder of their own.
constexpr double kFileRate = 44100.0;

juce::AudioBuffer<float> tone(int frames, double hz, double rate)
{
    juce::AudioBuffer<float> b(2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample(c, i, 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate)));
    return b;
}

// Frequency from rising zero crossings over the middle 80 %.
double measuredHz(const juce::AudioBuffer<float>& b, double rate)
{
    const float* x = b.getReadPointer(0);
    const int n = b.getNumSamples();
    double first = -1.0, last = -1.0;
    int count = 0;
    for (int i = n / 10; i + 1 < n - n / 10; ++i)
        if (x[i] < 0.0f && x[i + 1] >= 0.0f)
        {
            // Places the crossing between two frames by linear interpolation: -0.1 at frame 1000
            // and 0.3 at 1001 give 1000.25.
            const double at = i + x[i] / (x[i] - x[i + 1]);
            if (first < 0.0)
                first = at;
            last = at;
            ++count;
        }
    // N crossings enclose N - 1 cycles. With fewer than two there is no span to divide by, so the
    // result is 0, which matches no expected pitch.
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

struct ReadBack
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    unsigned bits = 0;
};

// Reads the whole file into memory. One that does not open as WAV comes back with rate 0 and 0
// bits, values no case expects.
ReadBack readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The released stream belongs to the reader from here on; the true has it deleted if the
    // format is not recognised.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    ReadBack r;
    if (reader == nullptr)
        return r;
    r.rate = reader->sampleRate;
    r.bits = reader->bitsPerSample;
    r.audio.setSize(static_cast<int>(reader->numChannels),
                    static_cast<int>(reader->lengthInSamples));
    reader->read(&r.audio, 0, r.audio.getNumSamples(), 0, true, true);
    return r;
}
} // namespace

TEST(LoopWavExport, WritesThirtyTwoHostBeatsAtTheHostRateAsTheLoopIsHeard)
{
    test::TempFolder dir;
    // A 100 BPM render holding a 220 Hz tone, saved at 44.1 kHz.
    const int renderFrames = test::loopFrames(kFileRate, 100) + 64;
    const auto render = dir.file("loop_100.wav");
    ASSERT_TRUE(test::writeWav(render, tone(renderFrames, 220.0, kFileRate), kFileRate));

    struct Case
    {
        double hostBpm, hostRate;
        bool keepPitch;
        int semitones;
        // Without keepPitch the tone scales with hostBpm / 100, so 120 BPM gives 220 * 1.2 = 264
        // Hz. With it, only the semitones move the tone.
        double expectedHz;
    };
    const Case cases[] = {
        { 100.0, 44100.0, false, 0, 220.0 }, // at the render's tempo: as it is
        { 120.0, 48000.0, false, 0, 264.0 }, // faster, and higher with it
        { 90.0, 48000.0, false, 0, 198.0 },  // slower and lower
        { 120.0, 48000.0, true, 0, 220.0 },  // faster, pitch kept
        { 120.0, 48000.0, true, 2, 220.0 * std::pow(2.0, 2.0 / 12.0) }, // and shifted
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hostBpm << " BPM " << c.hostRate
                                        << " Hz keep=" << c.keepPitch << " st=" << c.semitones);
        LoopWavRequest request;
        request.renders = { { 100, render.getFullPathName().toStdString() } };
        request.hearing = { c.hostBpm, c.keepPitch, c.semitones };
        request.sampleRate = c.hostRate;
        request.target = dir.file("out.wav");
        const auto result = loopWav::exportLoop(request, {}, 5000);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();

        const auto back = readWav(request.target);
        EXPECT_EQ(back.rate, c.hostRate);
        EXPECT_EQ(back.bits, 24u);
        EXPECT_EQ(back.audio.getNumChannels(), 2);
        // 1920 is 32 beats times 60 seconds: 48000 * 1920 / 120 = 768000 frames, whatever the
        // render's own rate.
        EXPECT_EQ(back.audio.getNumSamples(), std::llround(c.hostRate * 1920.0 / c.hostBpm));
        // One percent is about 17 cents, well under a semitone, so a missing shift or an unwanted
        // tempo change in pitch fails.
        EXPECT_NEAR(measuredHz(back.audio, c.hostRate), c.expectedHz, c.expectedHz * 0.01);
        // The file loops: its end joins its start without a step a click would make.
        const auto n = back.audio.getNumSamples();
        // The sine peaks at 0.5 and moves less than 0.02 between neighbouring frames, so 0.1
        // leaves room for rounding but not for a bad cut.
        EXPECT_LT(std::abs(back.audio.getSample(0, 0) - back.audio.getSample(0, n - 1)), 0.1f);
    }
}

TEST(LoopWavExport, AFailureWritesNothingAndKeepsTheFileThatWasThere)
{
    test::TempFolder dir;
    const auto target = dir.file("kept.wav");
    ASSERT_TRUE(target.replaceWithText("old"));

    LoopWavRequest request;
    request.target = target;
    request.sampleRate = 48000.0;
    request.hearing = { 120.0, false, 0 };
    EXPECT_TRUE(loopWav::exportLoop(request, {}, 5000).failed()) << "no renders";

    request.renders = { { 120, dir.file("missing.ogg").getFullPathName().toStdString() } };
    EXPECT_TRUE(loopWav::exportLoop(request, {}, 5000).failed()) << "a render that is not there";

    const auto render = dir.file("r.wav");
    ASSERT_TRUE(test::writeWav(render, tone(test::loopFrames(kFileRate, 120) + 8, 220.0, kFileRate),
                               kFileRate));
    request.renders = { { 120, render.getFullPathName().toStdString() } };
    request.hearing.hostBpm = 50.0; // more than twice as slow: refused, not mangled
    EXPECT_TRUE(loopWav::exportLoop(request, {}, 5000).failed());
    // Back at the render's own tempo the request is valid again, leaving the cancel check as the
    // only reason to fail.
    request.hearing.hostBpm = 120.0;
    EXPECT_TRUE(loopWav::exportLoop(
                    request, [] { return true; }, 5000)
                    .failed())
        << "cancelled";

    EXPECT_EQ(target.loadFileAsString(), "old");
    // The two are kept.wav and r.wav. Hidden files are counted too, so a leftover dot-named
    // temporary would show.
    EXPECT_EQ(dir.folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 2);
}

TEST(LoopWavExport, NamesTheFileForAMusician)
{
    struct Case
    {
        const char* name;
        double bpm;
        const char* key;
        const char* expected;
    };
    // The tempo is rounded to a whole number, an empty key drops its separator as well, characters
    // such as / : ? and leading dots are removed, and a blank name becomes Loop.
    const Case cases[] = {
        { "Night Drive Beat", 124.0, "Am", "Night Drive Beat - 124 BPM - Am.wav" },
        { "Pad", 99.6, "", "Pad - 100 BPM.wav" },
        { "a/b: c?", 120.0, "F#", "ab c - 120 BPM - F#.wav" },
        { "..hidden", 120.0, "", "hidden - 120 BPM.wav" },
        { "  ", 120.0, "C", "Loop - 120 BPM - C.wav" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(loopWav::fileName(c.name, c.bpm, c.key), juce::String(c.expected)) << c.name;

    // Each é takes two bytes in UTF-8, so 200 of them make 400. The limit counts bytes, not
    // characters, and shortening must spare the extension.
    const auto longName = loopWav::fileName(juce::String::repeatedString("é", 200), 120.0, "Cm");
    EXPECT_LE(longName.getNumBytesAsUTF8(), 120u);
    EXPECT_TRUE(longName.endsWith(".wav"));
}

TEST(LoopWavExport, NamesTheKeyTheLoopIsHeardIn)
{
    struct Case
    {
        const char* key;
        int renderBpm;
        LoopHearing hearing;
        const char* expected;
    };
    // With varispeed the shift is 12 * log2(hostBpm / renderBpm), rounded to whole semitones.
    // Doubling the tempo gives 12, an octave, so Bb minor stays the same note but is respelled
    // A#m.
    const Case cases[] = {
        { "C#m", 165, { 120.0, false, 0 }, "Gm" }, // 0.73x: 5.5 semitones down, heard as 6
        { "C#m", 165, { 120.0, true, 0 }, "C#m" }, // pitch kept
        { "Am", 122, { 120.0, false, 0 }, "Am" },  // 0.3 semitones: still heard as Am
        { "Am", 124, { 120.0, false, 0 }, "G#m" }, // 0.6: heard nearer G#m
        { "F", 120, { 120.0, true, 2 }, "G" },     // shifted
        { "Bb minor", 120, { 240.0, false, 0 }, "A#m" }, { "", 165, { 120.0, false, 0 }, "" },
        { "n/a", 165, { 120.0, false, 0 }, "" }, // moved but unreadable: not named wrongly
        { "n/a", 120, { 120.0, false, 0 }, "n/a" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(loopWav::heardKey(c.key, c.renderBpm, c.hearing), juce::String(c.expected))
            << c.key << " " << c.renderBpm << " -> " << c.hearing.hostBpm;
}

TEST(LoopWavExport, PruneKeepsTheNewestAndTheFileAboutToBeWritten)
{
    test::TempFolder dir;
    const auto now = juce::Time::getCurrentTime();
    for (int i = 0; i < 6; ++i)
    {
        const auto f = dir.file("loop" + juce::String(i) + ".wav");
        ASSERT_TRUE(f.replaceWithText("x"));
        // Set after the write, which would otherwise stamp the current time; files written back to
        // back could not be told apart by age.
        f.setLastModificationTime(now - juce::RelativeTime::minutes(10 - i)); // loop5 newest
    }
    const auto stale = dir.file(".loop0.wav.tmp-1");
    ASSERT_TRUE(stale.replaceWithText("x"));
    stale.setLastModificationTime(now - juce::RelativeTime::minutes(5));
    const auto fresh = dir.file(".loop9.wav.tmp-2");
    ASSERT_TRUE(fresh.replaceWithText("x"));
    const auto other = dir.file("notes.txt");
    ASSERT_TRUE(other.replaceWithText("x"));

    // loop0 is the oldest, so it survives only because it is named here, and it comes on top of
    // the two newest: loop0, loop4 and loop5 remain.
    loopWav::prune(dir.folder, 2, dir.file("loop0.wav"));

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dir.file("loop" + juce::String(i) + ".wav").existsAsFile(), i == 0 || i >= 4)
            << i;
    EXPECT_FALSE(stale.exists());
    EXPECT_TRUE(fresh.exists()) << "a writer may still be writing it";
    // Newer than every loop, yet it takes none of the two places; otherwise loop4 would have gone.
    EXPECT_TRUE(other.exists());
}
