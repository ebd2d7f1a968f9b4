#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>

namespace alc::test
{

/** The bytes of an Ogg Vorbis file holding audio (16-bit source depth, Vorbis quality index
    0-10), encoded in memory; empty when the encoder refuses the format. */
std::string encodeOgg(const juce::AudioBuffer<float>& audio, double sampleRate, int quality);

/** A stereo sine tone at half scale, 44.1 kHz, seconds long, encoded at Vorbis quality 5. */
std::string encodeSineOgg(double seconds, double frequency);

} // namespace alc::test
