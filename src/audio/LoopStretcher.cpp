#include "audio/LoopStretcher.h"

#include "core/AudioThread.h"
#include "core/DiagnosticLog.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace alc
{
namespace
{
constexpr int kChunk = 4096;

// Sequence, seek window and overlap in ms. Shorter pieces than the library's defaults keep
// click onsets within about 3 ms of their time at the ratios previews use (the defaults drift
// to about 5 ms), for about a quarter more work.
constexpr int kSequenceMs = 40;
constexpr int kSeekWindowMs = 15;
constexpr int kOverlapMs = 8;

// Frames of wrap padding on each side: longer than the engine's settling (a sequence plus a
// seek window) so the window cut from the output has steady audio on both edges.
int padFrames(double sampleRate)
{
    return static_cast<int>(std::ceil(0.25 * sampleRate));
}

// The join's crossfade: from the audio past the loop's end into the loop's own start.
int joinFrames(double sampleRate, int targetFrames)
{
    return std::min(static_cast<int>(std::lround(0.02 * sampleRate)), targetFrames / 4);
}

LoopStretcher::Result fail(LoopStretcher::Result r, int channels, int frames, int target,
                           int semitones, juce::AudioBuffer<float>& out)
{
    out.setSize(0, 0);
    diagLogf("stretch: refused (%s): %d ch x %d frames to %d, %+d st", LoopStretcher::describe(r),
             channels, frames, target, semitones);
    return r;
}
} // namespace

const char* LoopStretcher::describe(Result r) noexcept
{
    switch (r)
    {
    case Result::ok:
        return "ok";
    case Result::badInput:
        return "bad input";
    case Result::badTarget:
        return "target length out of range";
    case Result::badShift:
        return "transposition out of range";
    case Result::engineShort:
        return "engine output short";
    }
    return "?";
}

LoopStretcher::Result LoopStretcher::stretch(const juce::AudioBuffer<float>& loop,
                                             double sampleRate, int targetFrames, int semitones,
                                             juce::AudioBuffer<float>& out)
{
    audioThread::assertNotOnAudioThread();
    const int channels = loop.getNumChannels();
    const int frames = loop.getNumSamples();
    if (&out == &loop) // refused without emptying `out`, which is the caller's loop
    {
        diagLogf("stretch: refused (%s): the result would overwrite the loop",
                 describe(Result::badInput));
        return Result::badInput;
    }
    if (channels < 1 || channels > kMaxChannels || frames < kMinFrames || !(sampleRate > 0.0) ||
        sampleRate > 1.0e6)
        return fail(Result::badInput, channels, frames, targetFrames, semitones, out);
    const double ratio = static_cast<double>(targetFrames) / frames;
    if (targetFrames < 1 || ratio > kMaxRatio || ratio < 1.0 / kMaxRatio)
        return fail(Result::badTarget, channels, frames, targetFrames, semitones, out);
    if (semitones < kMinSemitones || semitones > kMaxSemitones)
        return fail(Result::badShift, channels, frames, targetFrames, semitones, out);

    soundtouch::SoundTouch engine;
    engine.setSampleRate(static_cast<unsigned>(std::lround(sampleRate)));
    engine.setChannels(static_cast<unsigned>(channels));
    engine.setSetting(SETTING_SEQUENCE_MS, kSequenceMs);
    engine.setSetting(SETTING_SEEKWINDOW_MS, kSeekWindowMs);
    engine.setSetting(SETTING_OVERLAP_MS, kOverlapMs);
    engine.setTempo(1.0 / ratio);
    engine.setPitchSemiTones(semitones);

    // Input frame x of the padded stream leaves the engine near x * ratio: the loop's window
    // starts at pad * ratio, and the join's crossfade source follows the window.
    const int pad = padFrames(sampleRate);
    const long long inputFrames = static_cast<long long>(frames) + 2LL * pad;
    const long long windowStart = std::llround(pad * ratio);
    const int join = joinFrames(sampleRate, targetFrames);
    const long long windowEnd = windowStart + targetFrames; // the join source starts here

    out.setSize(channels, targetFrames, false, false, false);
    std::vector<float> past(static_cast<size_t>(join) * static_cast<size_t>(channels));
    std::vector<float> scratch(static_cast<size_t>(kChunk) * static_cast<size_t>(channels));
    const auto stride = static_cast<size_t>(channels);
    long long produced = 0;

    const auto drain = [&]
    {
        for (;;)
        {
            const unsigned got = engine.receiveSamples(scratch.data(), kChunk);
            if (got == 0)
                return;
            for (unsigned i = 0; i < got; ++i, ++produced)
            {
                const float* frame = scratch.data() + static_cast<size_t>(i) * stride;
                if (produced >= windowStart && produced < windowEnd)
                {
                    const int at = static_cast<int>(produced - windowStart);
                    for (int c = 0; c < channels; ++c)
                        out.setSample(c, at, frame[c]);
                }
                else if (produced >= windowEnd && produced < windowEnd + join)
                {
                    const auto at = static_cast<size_t>(produced - windowEnd);
                    std::copy(frame, frame + channels, past.data() + at * stride);
                }
            }
        }
    };

    for (long long at = 0; at < inputFrames; at += kChunk)
    {
        const int n = static_cast<int>(std::min<long long>(kChunk, inputFrames - at));
        for (int i = 0; i < n; ++i)
        {
            // Loop frame of padded frame at + i: the pre-roll is the loop's end, the post-roll
            // its start (a loop shorter than the pad repeats).
            const long long k = ((at + i - pad) % frames + frames) % frames;
            for (int c = 0; c < channels; ++c)
                scratch[static_cast<size_t>(i) * stride + static_cast<size_t>(c)] =
                    loop.getSample(c, static_cast<int>(k));
        }
        engine.putSamples(scratch.data(), static_cast<unsigned>(n));
        drain();
    }
    engine.flush();
    drain();

    if (produced < windowEnd + join)
        return fail(Result::engineShort, channels, frames, targetFrames, semitones, out);

    // out[target - 1] runs on into past[0]: fading from past into the loop's start makes the
    // wrap continuous. Both are the same input (the loop's start) stretched in two passes.
    for (int i = 0; i < join; ++i)
    {
        const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(join);
        for (int c = 0; c < channels; ++c)
        {
            const float from = past[static_cast<size_t>(i) * stride + static_cast<size_t>(c)];
            out.setSample(c, i, from + w * (out.getSample(c, i) - from));
        }
    }
    return Result::ok;
}

} // namespace alc
