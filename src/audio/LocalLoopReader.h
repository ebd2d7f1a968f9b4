#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

namespace alc
{
/**
    A sample from the track cache played as a loop. Such a sample holds a few whole bars, while
    the engine's loops are 32 beats long and start on every 32nd beat of the host: the sample's
    whole bars (its length at its tempo, rounded to bars, at least one) are repeated to fill 32
    beats, so every bar of the sample lands on a bar of the host. A sample longer than 32 beats
    keeps its first 32, as a render does.

    The loop loader reads it through this reader like any other file: it reports the 32 beats'
    frames and serves each frame from the sample, silence where a bar rounded up runs past the
    sample's end. Preview worker only, like the reader it wraps.
*/
class LocalLoopReader final : public juce::AudioFormatReader
{
public:
    /** The loop's URL for a sample file (an absolute path): what the loader recognises. */
    static std::string urlFor(const juce::File& sample);
    /** The path of a local loop's URL, or empty for any other URL. */
    static juce::String pathOf(const std::string& url);

    /** Frames one repetition takes at the file's rate: whole bars of 4 beats at bpm. */
    static double unitFrames(juce::int64 sampleFrames, double sampleRate, int bpm);

    /** Wraps sample, read as the loop of 32 beats at bpm (bpm > 0). */
    LocalLoopReader(std::unique_ptr<juce::AudioFormatReader> sample, int bpm);

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    std::unique_ptr<juce::AudioFormatReader> sample;
    double unit = 0.0;
};
} // namespace alc
