#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace alc
{

/** A whole decoded audio file at its own rate. Shared through std::shared_ptr between the
    prefetch cache and whoever reads it; never changed once it has been published. */
struct CachedTrack
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int numChannels = 0;
};

} // namespace alc
