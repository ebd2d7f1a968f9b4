#include "OggFixture.h"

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
        const float n0 = dense ? 0.2f * (noise.nextFloat() - 0.5f) : 0.0f;
        const float n1 = dense ? 0.2f * (noise.nextFloat() - 0.5f) : 0.0f;
        buffer.setSample(0, i, v + n0);
        buffer.setSample(1, i, -v + n1);
    }

    juce::MemoryBlock block;
    {
        juce::OggVorbisAudioFormat format;
        auto* out = new juce::MemoryOutputStream(block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(out, sampleRate, 2, 16, {}, 4));
        if (writer == nullptr)
        {
            delete out;
            return {};
        }
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    }
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}
} // namespace alc::test
