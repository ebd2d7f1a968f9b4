#pragma once

// The interpolation steps shared by the one-pass and the streaming wrap resampler, so that
// both give the same frames. Any thread; one channel state per thread.
#include <juce_audio_basics/juce_audio_basics.h>

namespace alc::wrap
{

/** One channel's interpolator and where its output goes. */
struct ChannelOutput
{
    juce::Interpolators::Lagrange interpolator;
    float* dest = nullptr;
    /** Output frames made so far, counted from the padded start (the first `skip` are cut). */
    int produced = 0;
};

/** Makes `count` more output frames from base[cursor...]: with wrap 0 the input ends at
    `limit`, otherwise it is a ring of `wrap` frames. Frames before the loop's start (the first
    `skip`) go into a scratch and are dropped. Advances `cursor` past what was read. */
void interpolate(ChannelOutput& channel, double ratio, int skip, const float* base, int& cursor,
                 int limit, int wrap, int count);

/** The output frames of inputFrames resampled by ratio (input per output frame), at most
    maxFrames. */
int outputFrames(int inputFrames, double ratio, int maxFrames);

/** The first `count` frames of a loop of `frames` frames resampled in one pass: the
    interpolator reads the loop as a ring from kWrapPadFrames before its start, so the loop's
    end precedes its start and its start follows its end, as in playback. */
void resampleRing(const float* src, int frames, double ratio, int skip, float* dest, int count);

} // namespace alc::wrap
