#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace alc::decodeBounds
{
// Limits for decoded audio that can be a loop at all. The longest loop is 32 beats at the
// slowest render tempo; ten minutes leaves room for any real render.
constexpr double kMinFileRate = 1000.0;
constexpr double kMaxFileRate = 768000.0;
constexpr int kMaxChannels = 32;
constexpr double kMaxSeconds = 600.0;

/** Why the audio that reader's header describes must not be decoded, or nullptr when it may:
    "absurd-sample-rate", "bad-channel-count", "too-long", or "length-beyond-data" when the
    claimed length is more than sourceBytes of input can hold (a header that claims hundreds
    of megabytes in a file of a few bytes). Checked before anything is allocated for the
    audio. Any thread. */
const char* refusal(const juce::AudioFormatReader& reader, juce::int64 sourceBytes);
} // namespace alc::decodeBounds
