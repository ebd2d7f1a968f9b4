/*
 * Builds the loops the audio tests play, writes them to disk and drives an AudioPlayer block by
 * block without a sound device. Tests encode a generated buffer as WAV or Ogg in a TempFolder,
 * load the file into the player, then pull blocks through OfflineRender. Its host transport moves
 * on after each block, so a test sets the position before rendering. Channel 0 and the heap calls
 * accumulate over the whole run.
 */
#include "AudioTestSupport.h"

#include "support/AllocationCounter.h"
#include "support/OggEncoding.h"

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace alc::test
{
// Channel 0 rises by kIndexScale per frame and the other channels carry it negated, so dividing a
// sample by the scale gives back its frame.
juce::AudioBuffer<float> makeIndexLoop(int frames, int channels)
{
    juce::AudioBuffer<float> audio(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < frames; ++k)
            audio.setSample(c, k, static_cast<float>(k) * kIndexScale * (c == 0 ? 1.0f : -1.0f));
    return audio;
}

juce::AudioBuffer<float> makeSineLoop(int frames, int channels, int cycles, float amplitude)
{
    juce::AudioBuffer<float> audio(channels, frames);
    // A whole number of cycles fits the buffer, so the last frame leads smoothly into frame 0:
    // 3520 cycles in 705600 frames is 220 Hz at 44.1 kHz.
    const double w = juce::MathConstants<double>::twoPi * cycles / frames;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < frames; ++k)
            audio.setSample(c, k,
                            amplitude * static_cast<float>(0.7 * std::sin(w * k + c) +
                                                           0.3 * std::sin(3.0 * w * k)));
    return audio;
}

static bool writeWith(juce::AudioFormat& format, const juce::File& file,
                      const juce::AudioBuffer<float>& audio, double sampleRate, int bits,
                      int quality)
{
    // JUCE opens an existing file for appending, so old content has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), sampleRate,
                               static_cast<unsigned>(audio.getNumChannels()), bits, {}, quality));
    if (writer == nullptr)
        return false;
    // Only a successful createWriterFor takes the stream; until then the unique_ptr frees it on
    // failure.
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

bool writeOgg(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::OggVorbisAudioFormat format;
    return writeWith(format, file, audio, sampleRate, 16, 8);
}

std::string oggBytes(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    return encodeOgg(audio, sampleRate, 8);
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::WavAudioFormat format;
    return writeWith(format, file, audio, sampleRate, 32, 0);
}

OfflineRender::OfflineRender(AudioPlayer& p, double sampleRate, int blockSize, int channels)
    : buffer(channels, blockSize), player(p), rate(sampleRate)
{
}

// The returned buffer is reused, so the next call overwrites it.
const juce::AudioBuffer<float>& OfflineRender::block(bool withPlayHead)
{
    buffer.clear();
    {
        // The scope ends before history grows, so only the player's own heap calls count.
        ScopedAllocationCounter counter;
        player.processBlock(buffer, withPlayHead ? &head : nullptr, head.bpm);
        allocations += counter.heapCalls();
    }
    const float* ch0 = buffer.getReadPointer(0);
    history.insert(history.end(), ch0, ch0 + buffer.getNumSamples());
    head.advance(buffer.getNumSamples(), rate);
    return buffer;
}

std::vector<float> OfflineRender::blocks(int count, bool withPlayHead)
{
    std::vector<float> out;
    for (int b = 0; b < count; ++b)
    {
        const auto& rendered = block(withPlayHead);
        out.insert(out.end(), rendered.getReadPointer(0),
                   rendered.getReadPointer(0) + rendered.getNumSamples());
    }
    return out;
}

float maxStep(const float* data, int frames, bool wrap)
{
    float step = 0.0f;
    for (int i = 1; i < frames; ++i)
        step = std::max(step, std::abs(data[i] - data[i - 1]));
    // The step from the last frame back to the first, as a looping player would sound it.
    if (wrap && frames > 1)
        step = std::max(step, std::abs(data[0] - data[frames - 1]));
    return step;
}

// mkdtemp, not a "nonexistent" name: each case runs in its own process, several at once, and
// two of them must never pick the same folder.
TempFolder::TempFolder()
{
    // mkdtemp fills in the X characters in place, so the string then holds the real path. It
    // creates the folder for the owner only, hence the chmod.
    auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile("quilo-audio-test-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // Readable by others as a plain new folder is: some cases read it as "nobody".
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0)
        std::abort();
    folder = juce::File(pattern);
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}
} // namespace alc::test
