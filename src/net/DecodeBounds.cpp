#include "net/DecodeBounds.h"

#include <cstdint>
#include <cstring>

namespace alc::decodeBounds
{
namespace
{
// Compressed formats (Ogg Vorbis, FLAC) code digital silence in a byte or two per block of
// thousands of frames; no real file gets near this many samples per byte of input.
constexpr double kMaxSamplesPerCompressedByte = 8192.0;

bool isUncompressed(const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
}
} // namespace

const char* refusal(const juce::AudioFormatReader& reader, juce::int64 sourceBytes)
{
    const double rate = reader.sampleRate;
    const auto channels = static_cast<juce::int64>(reader.numChannels);
    const auto frames = reader.lengthInSamples;

    if (!(rate >= kMinFileRate && rate <= kMaxFileRate))
        return "absurd-sample-rate";
    if (channels < 1 || channels > kMaxChannels)
        return "bad-channel-count";
    if (static_cast<double>(frames) > kMaxSeconds * rate)
        return "too-long";

    // frames is at most ten minutes at 768 kHz here, so the products below cannot overflow.
    const auto samples = static_cast<double>(frames) * static_cast<double>(channels);
    if (samples > static_cast<double>(kMaxSamples))
        return "too-many-samples";
    if (isUncompressed(reader))
    {
        const auto bytesPerSample =
            static_cast<double>((juce::jmax(1u, reader.bitsPerSample) + 7) / 8);
        if (samples * bytesPerSample > static_cast<double>(sourceBytes))
            return "length-beyond-data";
    }
    else if (samples > static_cast<double>(sourceBytes) * kMaxSamplesPerCompressedByte)
    {
        return "length-beyond-data";
    }
    return nullptr;
}

bool allFinite(const juce::AudioBuffer<float>& audio, int numChannels) noexcept
{
    const int channels = juce::jmin(numChannels, audio.getNumChannels());
    const int frames = audio.getNumSamples();
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = audio.getReadPointer(ch);
        // The exponent's bits all set is an infinity or a NaN; integer lanes vectorise.
        std::uint32_t any = 0;
        for (int i = 0; i < frames; ++i)
        {
            std::uint32_t bits;
            std::memcpy(&bits, data + i, sizeof bits);
            any |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
        }
        if (any != 0)
            return false;
    }
    return true;
}
} // namespace alc::decodeBounds
