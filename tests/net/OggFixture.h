#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>

namespace alc::test
{
/** A real Ogg Vorbis file written with the framework's own writer: a stereo sine of
    `seconds` at `sampleRate`, its pitch set by `seed` so that renders differ. */
std::string makeOggVorbis(double seconds, double sampleRate = 44100.0, int seed = 0);
} // namespace alc::test
