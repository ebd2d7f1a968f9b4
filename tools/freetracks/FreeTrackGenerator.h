#pragma once

#include <juce_core/juce_core.h>

namespace alc::freetracks
{

/** Writes the free tracks into folder, laid out as the track cache keeps them:
    <track id>/<element>/<clip>.alc with the element's samples in <element>/Samples/.
    The audio is synthesised and the clips are written here; the clips name their samples by
    the paths they had in the (imaginary) project they came from, as a downloaded clip does,
    so the seeder's patching has real work to do. Returns false after logging to stderr. */
bool generateFreeTracks(const juce::File& folder);

/** The clip document (uncompressed Live Clip XML) for one sample reference. */
juce::String makeClipDocument(const juce::String& clipName, const juce::String& storedRelative,
                              const juce::String& storedAbsolute, double lengthBeats,
                              double sampleRate, juce::int64 numFrames, juce::int64 fileSize);

} // namespace alc::freetracks
