// The framework's decoders on files that downloads bring: each case once hit undefined behaviour
// inside them (the sanitizer stage runs these with halt_on_error), and each must read back what
// the file holds.
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
/** A reader of bytes, which must outlive it. */
std::unique_ptr<juce::AudioFormatReader> readerFor(const juce::MemoryBlock& bytes)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(
        std::make_unique<juce::MemoryInputStream>(bytes.getData(), bytes.getSize(), false)));
}

void put16(juce::MemoryOutputStream& out, int v)
{
    out.writeShort(static_cast<short>(v));
}

/** A 16-bit WAVE_FORMAT_EXTENSIBLE file: `channels` as the header's 16-bit field holds it. */
juce::MemoryBlock extensibleWav(std::uint16_t channels, std::uint32_t mask, int frames)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out(bytes, false);
    const int dataBytes = frames * channels * 2;
    out.write("RIFF", 4);
    out.writeInt(4 + 8 + 40 + 8 + dataBytes);
    out.write("WAVEfmt ", 8);
    out.writeInt(40);
    put16(out, 0xfffe);
    put16(out, channels);
    out.writeInt(48000);
    out.writeInt(48000 * channels * 2);
    put16(out, channels * 2);
    put16(out, 16);
    put16(out, 22);
    put16(out, 16);
    out.writeInt(static_cast<int>(mask));
    // The PCM sub-format GUID.
    const std::uint8_t pcm[16] = {
        1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71
    };
    out.write(pcm, sizeof pcm);
    out.write("data", 4);
    out.writeInt(dataBytes);
    for (int i = 0; i < frames * channels; ++i)
        put16(out, (i % 7) * 1000 - 3000);
    out.flush();
    return bytes;
}
} // namespace

TEST(CodecInput, FlacWithNegativeSamplesReadsBackExactly)
{
    // Every FLAC with a negative sample went through a left shift of a negative value.
    constexpr int kFrames = 10000;
    juce::AudioBuffer<float> audio(2, kFrames);
    for (int i = 0; i < kFrames; ++i)
    {
        audio.setSample(0, i, 0.9f * std::sin(0.01f * static_cast<float>(i)));
        audio.setSample(1, i, -1.0f + static_cast<float>(i % 100) / 32768.0f);
    }
    juce::MemoryBlock bytes;
    {
        juce::FlacAudioFormat format;
        auto* stream = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream, 44100.0, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, kFrames));
    }
    const auto reader = readerFor(bytes);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->lengthInSamples, kFrames);
    juce::AudioBuffer<float> back(2, kFrames);
    ASSERT_TRUE(reader->read(&back, 0, kFrames, 0, true, true));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kFrames; ++i)
            ASSERT_NEAR(back.getSample(ch, i), audio.getSample(ch, i), 1.0f / 32767.0f)
                << "channel " << ch << " frame " << i;
}

TEST(CodecInput, ExtensibleWavWithMoreChannelsThanItsMaskNamesKeepsEveryChannel)
{
    // Channels the mask does not name become discrete channels, numbered upwards from 128;
    // numbers past the enumerators' range were undefined values of the channel-type enum.
    const struct
    {
        std::uint16_t channels;
        std::uint32_t mask;
    } cases[] = { { 20, 0 }, { 20, 0x3 }, { 200, 0 }, { 300, 0x3f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.channels) + " channels, mask " + juce::String(c.mask));
        const auto file = extensibleWav(c.channels, c.mask, 16);
        const auto reader = readerFor(file);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->numChannels, c.channels);
        EXPECT_EQ(reader->getChannelLayout().size(), c.channels);
        juce::AudioBuffer<float> back(static_cast<int>(c.channels), 16);
        ASSERT_TRUE(reader->read(&back, 0, 16, 0, true, true));
        for (int ch = 0; ch < c.channels; ++ch)
            for (int f = 0; f < 16; ++f)
                ASSERT_EQ(back.getSample(ch, f),
                          static_cast<float>(((f * c.channels + ch) % 7) * 1000 - 3000) / 32768.0f)
                    << "channel " << ch << " frame " << f;
    }
}
