#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>

namespace alc::test
{
/** A real Ogg Vorbis file written with the framework's own writer: a stereo sine of
    `seconds` at `sampleRate`, its pitch set by `seed` so that renders differ. With `dense`
    the sine carries broadband noise, which encodes at a bitrate close to real music. */
std::string makeOggVorbis(double seconds, double sampleRate = 44100.0, int seed = 0,
                          bool dense = false);
} // namespace alc::test
