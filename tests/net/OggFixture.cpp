/*
 * Builds a stereo sine sample by sample, the right channel inverted, and hands it to the Ogg
 * encoder.
 */
#include "OggFixture.h"

#include "support/OggEncoding.h"

#include <cmath>

namespace alc::test
{
std::string makeOggVorbis(double seconds, double sampleRate, int seed, bool dense)
{
    juce::Random noise(seed + 1);
    const int frames = static_cast<int>(seconds * sampleRate);
    juce::AudioBuffer<float> buffer(2, frames);
    const double hz = 220.0 + 20.0 * seed;
    for (int i = 0; i < frames; ++i)
    {
        const auto v = static_cast<float>(
            0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate));
        // Each channel draws its own noise between -0.1 and 0.1, so with the 0.5 sine no sample
        // passes 0.6.
        const float n0 = dense ? 0.2f * (noise.nextFloat() - 0.5f) : 0.0f;
        const float n1 = dense ? 0.2f * (noise.nextFloat() - 0.5f) : 0.0f;
        buffer.setSample(0, i, v + n0);
        buffer.setSample(1, i, -v + n1);
    }

    return encodeOgg(buffer, sampleRate, 4);
}
} // namespace alc::test
