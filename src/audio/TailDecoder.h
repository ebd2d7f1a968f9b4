#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <thread>

namespace alc
{

/** Decodes the last part of a render on a thread of its own while the loading thread decodes
    the first part: a load then takes about half the decoding time. Only for formats whose
    readers start exactly on any frame (see `decodesExactlyFromAnyFrame`), so that the two parts
    together are the samples one pass gives.

    Threads: the loading thread constructs the instance, calls wait and destroys it; the decoding
    thread is internal and joined by wait or the destructor. The frames given to it must not be
    touched by anyone else until wait returns. */
class TailDecoder
{
public:
    /** Starts decoding frames [first, first + count) of reader into dest[ch] + first for every
        channel ch below numChannels. */
    TailDecoder(std::unique_ptr<juce::AudioFormatReader> reader, float* const* dest,
                int numChannels, int first, int count);
    ~TailDecoder();

    /** False when no thread could be had or the render has more than kMaxChannels channels:
        nothing is decoded, the caller decodes everything itself. */
    bool started() const noexcept { return thread.joinable(); }

    /** Waits for the part; whether it was decoded. Loading thread. */
    bool wait();

    /** Formats whose readers seek to an exact frame and decode from it what a reader reading
        from the start gives there. */
    static bool decodesExactlyFromAnyFrame(const juce::AudioFormatReader& reader);

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    static constexpr int kMaxChannels = 8;
    float* channels[kMaxChannels]{};
    const int numChannels;
    const int first;
    const int count;
    bool decoded = false; // written by the thread, read after the join
    std::thread thread;
};

} // namespace alc
