#include "net/DecodeBounds.h"

#include "core/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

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

namespace
{
constexpr int kMaxChunksWalked = 1 << 16;

bool isTag(int value, const char* tag)
{
    return value == static_cast<int>(juce::ByteOrder::littleEndianInt(tag));
}

/** The chunk walk of the framework's WAV reader (RIFF and RF64, with RF64's data length from
    its ds64 chunk) carried on to the end of the stream. */
const char* waveRefusal(juce::InputStream& in, bool rf64)
{
    const auto total = in.getTotalLength();
    in.skipNextBytes(4); // the RIFF size (-1 for RF64)
    if (!isTag(in.readInt(), "WAVE"))
        return nullptr;
    juce::int64 dataLength = 0;
    if (rf64)
    {
        if (!isTag(in.readInt(), "ds64"))
            return nullptr; // the framework's reader reads no chunk then
        const auto length = static_cast<juce::uint32>(in.readInt());
        if (length < 28)
            return nullptr;
        const auto chunkEnd = in.getPosition() + length + (length & 1);
        in.skipNextBytes(8);
        dataLength = in.readInt64();
        in.setPosition(chunkEnd);
    }
    for (int n = 0; n < kMaxChunksWalked && !in.isExhausted(); ++n)
    {
        const int type = in.readInt();
        const auto length = static_cast<juce::uint32>(in.readInt());
        const auto start = in.getPosition();
        auto chunkEnd = start + length + (length & 1);
        if (isTag(type, "fmt ") && length >= 16)
        {
            // The framework's reader divides the bytes per second by the rate when a sample
            // claims more than 64 bits: INT_MIN by -1 traps (SIGFPE) on x86.
            in.skipNextBytes(4); // format, channels
            const int rate = in.readInt();
            const int bytesPerSecond = in.readInt();
            in.skipNextBytes(2);
            const auto bits = static_cast<unsigned int>(static_cast<int>(in.readShort()));
            if (bits > 64 && rate == -1 && bytesPerSecond == std::numeric_limits<int>::min())
                return "absurd-sample-rate";
        }
        else if (isTag(type, "data"))
        {
            if (rf64 && dataLength > 0)
                chunkEnd = start + dataLength + (dataLength & 1);
        }
        else if ((isTag(type, "bext") || isTag(type, "smpl") || isTag(type, "inst") ||
                  isTag(type, "INST") || isTag(type, "cue ")) &&
                 static_cast<juce::int64>(length) > total - start)
            return "chunk-beyond-data";
        else if (isTag(type, "iXML") || isTag(type, "axml"))
        {
            // The framework parses these as XML from text it never checks: bytes that are not
            // UTF-8 make its parser read past the end of the string.
            std::string text(static_cast<size_t>(std::min<juce::int64>(length, total - start)),
                             '\0');
            text.resize(static_cast<size_t>(
                std::max(0, in.read(text.data(), static_cast<int>(text.size())))));
            if (!utf8::isValid(text))
                return "metadata-not-utf8";
        }
        in.setPosition(chunkEnd);
    }
    return nullptr;
}

/** The chunk walk of the framework's AIFF reader (big-endian lengths, chunks at even
    offsets), carried on to the end of the stream. */
const char* aiffRefusal(juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    in.skipNextBytes(4); // the FORM size
    const int form = in.readInt();
    if (!isTag(form, "AIFF") && !isTag(form, "AIFC"))
        return nullptr;
    for (int n = 0; n < kMaxChunksWalked && !in.isExhausted(); ++n)
    {
        const int type = in.readInt();
        const auto length = static_cast<juce::uint32>(in.readIntBigEndian());
        const auto start = in.getPosition();
        if (isTag(type, "INST") && static_cast<juce::int64>(length) > total - start)
            return "chunk-beyond-data";
        const auto chunkEnd = start + length;
        in.setPosition(chunkEnd + (chunkEnd & 1));
    }
    return nullptr;
}
} // namespace

const char* containerRefusal(juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    const int first = stream.readInt();
    const char* reason = nullptr;
    if (isTag(first, "RIFF") || isTag(first, "RF64"))
        reason = waveRefusal(stream, isTag(first, "RF64"));
    else if (isTag(first, "FORM"))
        reason = aiffRefusal(stream);
    stream.setPosition(start);
    return reason;
}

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
