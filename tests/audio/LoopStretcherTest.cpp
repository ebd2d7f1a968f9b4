// A loop stretched to another tempo keeps its pitch (or lands exactly on its transposition),
// has exactly the frames asked for, joins its start without a click, and a request it cannot
// serve leaves nothing behind but one log line.
#include "audio/LoopStretcher.h"
#include "core/DiagnosticLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace alc;

namespace
{
constexpr double kRate = 48000.0;

int beatsFrames(double bpm, int beats)
{
    return static_cast<int>(std::lround(beats * 60.0 / bpm * kRate));
}

juce::AudioBuffer<float> tone(int frames, double hz, int channels = 2)
{
    juce::AudioBuffer<float> b(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample(c, i, 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / kRate)));
    return b;
}

// Frequency from rising zero crossings (interpolated) over the middle 80 %.
double measuredHz(const juce::AudioBuffer<float>& b, int channel)
{
    const float* x = b.getReadPointer(channel);
    const int n = b.getNumSamples();
    double first = -1.0, last = -1.0;
    int count = 0;
    for (int i = n / 10; i + 1 < n - n / 10; ++i)
        if (x[i] < 0.0f && x[i + 1] >= 0.0f)
        {
            last = i + x[i] / (x[i] - x[i + 1]);
            if (first < 0.0)
                first = last;
            ++count;
        }
    return count > 1 ? (count - 1) * kRate / (last - first) : 0.0;
}

double cents(double hz, double reference)
{
    return 1200.0 * std::log2(hz / reference);
}

// The largest step between neighbouring frames, and the one across the wrap (last -> first).
float largestStep(const juce::AudioBuffer<float>& b, int channel)
{
    const float* x = b.getReadPointer(channel);
    float step = 0.0f;
    for (int i = 0; i + 1 < b.getNumSamples(); ++i)
        step = std::max(step, std::abs(x[i + 1] - x[i]));
    return step;
}

// The largest step around the wrap (the last and first 50 ms, played in that order): the cut and
// the crossfade that hides it.
float wrapStep(const juce::AudioBuffer<float>& b, int channel)
{
    const int n = b.getNumSamples();
    const int span = static_cast<int>(0.05 * kRate);
    float step = 0.0f;
    for (int i = n - span; i < n + span; ++i)
        step = std::max(step,
                        std::abs(b.getSample(channel, (i + 1) % n) - b.getSample(channel, i % n)));
    return step;
}

struct LogCapture
{
    std::vector<std::string> lines;
    LogCapture()
    {
        DiagnosticLog::getInstance().setProducerHookForTesting(
            [](void* self, const char* text)
            { static_cast<LogCapture*>(self)->lines.emplace_back(text); },
            this);
    }
    ~LogCapture() { DiagnosticLog::getInstance().setProducerHookForTesting(nullptr, nullptr); }
};
} // namespace

TEST(LoopStretcher, KeepsOrShiftsPitchAtExactLength)
{
    struct Case
    {
        double renderBpm, hostBpm;
        int semitones;
    };
    // The worst tempo ratios renders 10 BPM apart give (about +-8 %), and both ends of the
    // transposition range.
    const Case cases[] = {
        { 120, 124, 0 }, { 120, 124, 2 }, { 60, 65, -6 }, { 180, 175, 5 }, { 130, 125, 0 }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.renderBpm << " -> " << c.hostBpm << " BPM, " << c.semitones << " st");
        const auto loop = tone(beatsFrames(c.renderBpm, 8), 440.0);
        const int target = beatsFrames(c.hostBpm, 8);
        juce::AudioBuffer<float> out;
        ASSERT_EQ(LoopStretcher::stretch(loop, kRate, target, c.semitones, out),
                  LoopStretcher::Result::ok);
        ASSERT_EQ(out.getNumChannels(), 2);
        ASSERT_EQ(out.getNumSamples(), target);
        const double want = 440.0 * std::pow(2.0, c.semitones / 12.0);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(cents(measuredHz(out, ch), want), 0.0, 1.0) << "channel " << ch;
    }
}

TEST(LoopStretcher, ClicksStayOnTheStretchedGrid)
{
    // A click on every beat, the first on the loop's first frame: after the stretch each
    // onset (first frame above a quarter of the peak after 20 ms of quiet) is within 5 ms of
    // its beat at the host's tempo, the downbeat included, so the loop lands where sync puts it.
    constexpr int kBeats = 8;
    const double pairs[][2] = { { 120, 125 }, { 120, 115 }, { 60, 65 }, { 180, 175 } };
    for (const auto& p : pairs)
    {
        SCOPED_TRACE(testing::Message() << p[0] << " -> " << p[1] << " BPM");
        juce::AudioBuffer<float> loop(2, beatsFrames(p[0], kBeats));
        loop.clear();
        juce::Random rnd(11);
        for (int k = 0; k < kBeats; ++k)
            for (int i = 0, at = beatsFrames(p[0], k); i < 480; ++i)
            {
                const float v = 0.8f * std::exp(-i / 96.0f) * (rnd.nextFloat() * 2.0f - 1.0f);
                loop.setSample(0, at + i, v);
                loop.setSample(1, at + i, v);
            }
        juce::AudioBuffer<float> out;
        ASSERT_EQ(LoopStretcher::stretch(loop, kRate, beatsFrames(p[1], kBeats), 0, out),
                  LoopStretcher::Result::ok);
        const float threshold = 0.25f * out.getMagnitude(0, 0, out.getNumSamples());
        std::vector<int> onsets;
        int quiet = out.getNumSamples();
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            if (std::abs(out.getSample(0, i)) > threshold)
            {
                if (quiet > static_cast<int>(0.02 * kRate))
                    onsets.push_back(i);
                quiet = 0;
            }
            else
                ++quiet;
        }
        // Circularly: the downbeat may start a frame or two before the wrap, at the end.
        const int n = out.getNumSamples();
        std::vector<bool> heard(kBeats, false);
        for (int onset : onsets)
        {
            const int k =
                static_cast<int>(std::lround(onset * kBeats / static_cast<double>(n))) % kBeats;
            int error = onset - beatsFrames(p[1], k);
            if (error > n / 2)
                error -= n;
            EXPECT_LE(std::abs(error) * 1000.0 / kRate, 5.0)
                << "onset at " << onset << ", beat " << k;
            heard[static_cast<size_t>(k)] = true;
        }
        for (int k = 0; k < kBeats; ++k)
            EXPECT_TRUE(heard[static_cast<size_t>(k)]) << "beat " << k << " lost";
    }
}

TEST(LoopStretcher, EndJoinsStartWithoutAStep)
{
    // Loops that are seamless themselves (whole cycles in the loop; a fifth added on channel 0),
    // stereo and mono, stretched and transposed: the stretched window holds no whole number
    // of cycles, so a plain cut would leave a step at the wrap.
    struct Case
    {
        double hz;
        int channels;
        double hostBpm;
        int semitones;
    };
    const Case cases[] = { { 440.0, 2, 124.0, 0 },
                           { 220.0, 1, 113.0, 3 },
                           { 1000.0, 2, 127.0, -4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.hz << " Hz to " << c.hostBpm << " BPM, " << c.semitones << " st");
        const int frames = beatsFrames(120.0, 4); // 96000: 440, 220 and 1000 Hz fit whole
        auto loop = tone(frames, c.hz, c.channels);
        loop.addFrom(0, 0, tone(frames, c.hz * 1.5, 1), 0, 0, frames, 0.5f);
        ASSERT_LE(wrapStep(loop, 0), largestStep(loop, 0));
        juce::AudioBuffer<float> out;
        ASSERT_EQ(LoopStretcher::stretch(loop, kRate, beatsFrames(c.hostBpm, 4), c.semitones, out),
                  LoopStretcher::Result::ok);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_LE(wrapStep(out, ch), 2.0f * largestStep(loop, ch)) << "channel " << ch;
    }
}

TEST(LoopStretcher, RefusesWhatItCannotServeWithOneLogLine)
{
    struct Case
    {
        int channels, frames, target, semitones;
        LoopStretcher::Result expected;
    };
    const Case cases[] = {
        { 0, 0, 1000, 0, LoopStretcher::Result::badInput },
        { 2, 100, 100, 0, LoopStretcher::Result::badInput },
        { 9, 48000, 48000, 0, LoopStretcher::Result::badInput },
        { 2, 48000, 0, 0, LoopStretcher::Result::badTarget },
        { 2, 48000, 96001, 0, LoopStretcher::Result::badTarget },
        { 2, 48000, 23999, 0, LoopStretcher::Result::badTarget },
        { 2, 48000, 50000, 6, LoopStretcher::Result::badShift },
        { 2, 48000, 50000, -7, LoopStretcher::Result::badShift },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " ch x " << c.frames << " -> " << c.target
                                        << ", " << c.semitones << " st");
        juce::AudioBuffer<float> loop(c.channels, c.frames);
        loop.clear();
        juce::AudioBuffer<float> out(2, 10); // stale content must not survive a refusal
        LogCapture log;
        EXPECT_EQ(LoopStretcher::stretch(loop, kRate, c.target, c.semitones, out), c.expected);
        EXPECT_EQ(out.getNumChannels(), 0);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(LoopStretcher::describe(c.expected)), std::string::npos)
            << log.lines[0];
    }
    juce::AudioBuffer<float> out;
    EXPECT_EQ(LoopStretcher::stretch(tone(48000, 440.0), 0.0, 48000, 0, out),
              LoopStretcher::Result::badInput);
    auto loop = tone(48000, 440.0); // a result in place would overwrite what it reads
    EXPECT_EQ(LoopStretcher::stretch(loop, kRate, 50000, 0, loop), LoopStretcher::Result::badInput);
    EXPECT_EQ(loop.getNumSamples(), 48000);
}
