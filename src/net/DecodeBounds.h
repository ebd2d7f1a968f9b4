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
/** Samples (frames x channels) one buffer of a load may hold, decoded or resampled: 256 MiB of
    floats. A loop of 32 beats at 60 BPM is 32 s: at 192 kHz that is 49 M samples in eight
    channels; ten minutes of 48 kHz stereo is 58 M. */
constexpr juce::int64 kMaxSamples = juce::int64{ 64 } * 1024 * 1024;

/** Why the audio that reader's header describes must not be decoded, or nullptr when it may:
    "absurd-sample-rate", "bad-channel-count", "too-long", "too-many-samples" (beyond
    kMaxSamples), or "length-beyond-data" when the claimed length is more than sourceBytes of
    input can hold (a header that claims hundreds
    of megabytes in a file of a few bytes). Checked before anything is allocated for the
    audio. Any thread. */
const char* refusal(const juce::AudioFormatReader& reader, juce::int64 sourceBytes);

/** Why encoded bytes must not reach the framework's readers at all, or nullptr when they may:
    "chunk-beyond-data" when a WAV or AIFF metadata chunk that the framework's reader copies
    whole (WAV "bext", "smpl", "inst", "cue "; AIFF "INST") claims more bytes than follow its
    header. The reader allocates the claimed size before reading it: up to 4 GiB for a file of
    a kilobyte. "metadata-not-utf8" when a WAV "iXML" or "axml" chunk, which the reader parses
    as XML without checking its text, is not UTF-8. Walks the chunk headers (every chunk the
   framework's walk could reach, and possibly more) and leaves the stream where it was. Any thread.
 */
const char* containerRefusal(juce::InputStream& stream);

/** Whether every sample of the first numChannels channels of audio is finite: a float file can
    hold NaNs and infinities, which would play as such. Any thread. */
bool allFinite(const juce::AudioBuffer<float>& audio, int numChannels) noexcept;
} // namespace alc::decodeBounds
