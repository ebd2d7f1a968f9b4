#pragma once

#include <juce_core/juce_core.h>

namespace alc::demo
{
struct ClipInfo
{
    juce::String clipName;   // e.g. "NightDrive_Bass_Am_120" (the tonality is one "_" piece)
    juce::String sampleName; // file name of the sample inside Samples/
    int bpm = 120;
    int beats = 32;
    double sampleRate = 44100.0;
    int64_t lengthFrames = 0;
};

/**
 * The clip document: Live Clip XML with one audio clip whose sample reference is of the
 * project-relative kind (type 3) and still names the author's paths, as a downloaded clip does
 * before the track cache patches it.
 */
juce::String makeClipXml(const ClipInfo& clip);

/**
 * A track archive as the track cache keeps a track: "<element>/<clip>.alc" and
 * "<element>/Samples/<sample>". Returns false (and logs why) when writing fails.
 */
bool writeTrackZip(const juce::File& zipFile, const juce::String& elementFolder,
                   const ClipInfo& clip, const juce::MemoryBlock& sampleData);
} // namespace alc::demo
