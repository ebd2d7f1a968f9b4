#pragma once

// How the audio thread reads a loop: seam-blended frames, fractional positions, cycle steps and
// the channel map. Any thread (pure); inline because they run once per frame.
#include "audio/LoopBuffer.h"

#include <algorithm>
#include <cmath>

namespace alc::loopSamples
{

constexpr float kHalfPiF = juce::MathConstants<float>::halfPi;

/** sin and cos of x * pi/2 for x in [0, 1], to single precision (Taylor terms up to the 13th
    and 12th power; the error at pi/2 is below 1e-7). The library calls cost more than the
    rest of a crossfade frame. */
inline void quarterSinCos(float x, float& sine, float& cosine) noexcept
{
    const float t = x * kHalfPiF;
    const float t2 = t * t;
    sine = t * (1.0f +
                t2 * (-1.0f / 6.0f +
                      t2 * (1.0f / 120.0f +
                            t2 * (-1.0f / 5040.0f +
                                  t2 * (1.0f / 362880.0f + t2 * (-1.0f / 39916800.0f +
                                                                 t2 * (1.0f / 6227020800.0f)))))));
    cosine =
        1.0f +
        t2 * (-0.5f + t2 * (1.0f / 24.0f +
                            t2 * (-1.0f / 720.0f +
                                  t2 * (1.0f / 40320.0f +
                                        t2 * (-1.0f / 3628800.0f + t2 * (1.0f / 479001600.0f))))));
}

/** Steps a frame index through a cycle of length E without a division per frame. */
struct CycleIndex
{
    juce::int64 k;
    juce::int64 E;
    CycleIndex(juce::int64 counter, juce::int64 cycle) noexcept : k(counter % cycle), E(cycle)
    {
        if (k < 0) // a counter is never negative; if one were, it still reads inside the cycle
            k += E;
    }
    juce::int64 next() noexcept
    {
        const juce::int64 now = k;
        if (++k == E)
            k = 0;
        return now;
    }
};

/** Loop sample at integer index k, with the frames past the cycle blended into its first
    fadeLen frames. */
inline float seamSample(const float* data, juce::int64 k, juce::int64 effectiveLoop,
                        int fadeLen) noexcept
{
    if (k < fadeLen)
    {
        const float w = static_cast<float>(k) / static_cast<float>(fadeLen);
        return w * data[k] + (1.0f - w) * data[k + effectiveLoop];
    }
    return data[k];
}

/** Loop sample at a fractional position, linearly interpolated between seam-blended frames. */
inline float syncedSample(const float* data, double position, juce::int64 effectiveLoop,
                          int fadeLen) noexcept
{
    auto i0 = static_cast<juce::int64>(position);
    float weight = static_cast<float>(position - std::floor(position));
    if (i0 >= effectiveLoop) // a fraction rounded up to exactly 1.0 is the start of the cycle
    {
        i0 = 0;
        weight = 0.0f;
    }
    const juce::int64 i1 = (i0 + 1 >= effectiveLoop) ? 0 : i0 + 1;
    const float s0 = seamSample(data, i0, effectiveLoop, fadeLen);
    const float s1 = seamSample(data, i1, effectiveLoop, fadeLen);
    return s0 + (s1 - s0) * weight;
}

/** Read pointers of a loop's channels, so output channel c reads loop channel
    min(c, channels - 1) without a look-up per frame. */
struct ChannelMap
{
    static constexpr int kMax = 32;
    const float* channels[kMax] = {};
    int count = 0;

    explicit ChannelMap(const LoopBuffer& loop) noexcept
    {
        count = std::min(loop.audio.getNumChannels(), kMax);
        for (int c = 0; c < count; ++c)
            channels[c] = loop.audio.getReadPointer(c);
    }
    const float* forOutput(int c) const noexcept { return channels[std::min(c, count - 1)]; }
};

} // namespace alc::loopSamples
