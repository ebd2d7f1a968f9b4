#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace alc::demo
{
/** The kinds of element the generator can play; each has its own small synthesis recipe. */
enum class Part
{
    drums,
    bass,
    chords,
    lead
};

struct LoopSpec
{
    Part part = Part::drums;
    int rootSemitone = 0; // 0 = A, 1 = A#, ... 11 = G#; the loops are in minor keys
    int bpm = 120;
    uint32_t seed = 1;
    double sampleRate = 44100.0;
    int beats = 32; // eight bars of 4/4, the length the preview player loops
};

/** Renders one loop as stereo audio, exactly `beats` long at `bpm`, peak-normalised to -1 dBFS. */
juce::AudioBuffer<float> renderLoop(const LoopSpec& loop);
} // namespace alc::demo
