/*
 * Encodes sample buffers to Ogg Vorbis in memory; the sine helper fills a stereo buffer and passes
 * it through the general encoder.
 */
#include "support/OggEncoding.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace alc::test
{

std::string encodeOgg(const juce::AudioBuffer<float>& audio, double sampleRate, int quality)
{
    juce::MemoryBlock block;
    {
        // This scope ends the writer, and with it the stream it owns, before block is read: the
        // last Ogg pages are written only on destruction.
        juce::OggVorbisAudioFormat format;
        auto out = std::make_unique<juce::MemoryOutputStream>(block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            out.get(), sampleRate, static_cast<unsigned>(audio.getNumChannels()), 16, {}, quality));
        // A refused format leaves the stream with out, which frees it.
        if (writer == nullptr)
            return {};
        out.release(); // the writer owns it now
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

std::string encodeSineOgg(double seconds, double frequency)
{
    constexpr double rate = 44100.0;
    // The cast drops a fraction of a sample.
    juce::AudioBuffer<float> audio(2, (int)(seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto s =
            0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
        audio.setSample(0, i, s);
        audio.setSample(1, i, s);
    }
    return encodeOgg(audio, rate, 5);
}

} // namespace alc::test
