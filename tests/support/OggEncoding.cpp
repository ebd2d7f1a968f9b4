#include "support/OggEncoding.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace alc::test
{

std::string encodeOgg(const juce::AudioBuffer<float>& audio, double sampleRate, int quality)
{
    juce::MemoryBlock block;
    {
        juce::OggVorbisAudioFormat format;
        auto out = std::make_unique<juce::MemoryOutputStream>(block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            out.get(), sampleRate, static_cast<unsigned>(audio.getNumChannels()), 16, {}, quality));
        if (writer == nullptr)
            return {};
        out.release(); // the writer owns it now
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

} // namespace alc::test
