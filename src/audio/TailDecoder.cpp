#include "audio/TailDecoder.h"

#include <algorithm>
#include <system_error>

namespace alc
{

TailDecoder::TailDecoder(std::unique_ptr<juce::AudioFormatReader> readerIn, float* const* dest,
                         int channelCount, int firstFrame, int frameCount)
    : reader(std::move(readerIn)),
      numChannels(std::clamp(channelCount, 0, static_cast<int>(std::size(channels)))),
      first(firstFrame), count(frameCount)
{
    if (reader == nullptr || numChannels != channelCount || count <= 0)
        return;
    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = dest[ch] + first;
    try
    {
        // Joined before the load returns (docs/threads.md).
        thread =
            std::thread([this] { decoded = reader->read(channels, numChannels, first, count); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the caller decodes everything itself.
    }
}

TailDecoder::~TailDecoder()
{
    if (thread.joinable())
        thread.join();
}

bool TailDecoder::wait()
{
    if (!thread.joinable())
        return false;
    thread.join();
    return decoded;
}

bool TailDecoder::decodesExactlyFromAnyFrame(const juce::AudioFormatReader& reader)
{
    // Vorbis seeks to the exact frame and primes its decoder with the packet before it, so
    // the frames it gives from there are the ones a pass from the start gives (tested).
    static const juce::String ogg = juce::OggVorbisAudioFormat().getFormatName();
    return reader.getFormatName() == ogg;
}

} // namespace alc
