#pragma once

#include "audio/LoopBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <string>

namespace alc
{

/** How the host hears a loop: the host tempo, and whether the pitch is kept (the render
    stretched to the tempo, optionally transposed by semitones) or the render plays faster or
    slower with its pitch, as the player does with Keep pitch off. */
struct LoopHearing
{
    double hostBpm = 120.0;
    bool keepPitch = false;
    int semitones = 0;
};

/** Everything an export of one loop needs, owned by value so that a worker can carry it. */
struct LoopWavRequest
{
    /** The element's renders, tempo to URL, as a play request carries them. */
    std::map<int, std::string> renders;
    LoopHearing hearing;
    /** The rate of the file: the host's rate. */
    double sampleRate = 44100.0;
    juce::File target;
};

/**
    A loop as the host hears it, written as a WAV file that any audio program reads: exactly 32
    beats at the host tempo, at the host's rate, 24-bit PCM. The audio is the render the player
    would choose for the tempo, loaded the way the player loads it (the shared prefetch cache
    first, then the service), played at the host tempo as the player plays it.

    Threads: any thread but the audio thread; loading and stretching take tens to hundreds of
    milliseconds. Nothing here keeps state between calls.
*/
namespace loopWav
{
/** Frames in 32 beats at bpm and rate (the player's own count); 0 for a tempo outside 1..999. */
juce::int64 framesForBeats(double bpm, double sampleRate) noexcept;

/** The loop's cycle (the frames the player repeats, its seam frame first, as the player hears
    it) made exactly 32 beats at hearing's tempo: read faster or slower (pitch follows), or
    stretched with its pitch kept and shifted. Empty, with the reason in whyNot, when the loop
    cannot be made into that (a loop that is not playable, a tempo or shift the stretcher
    refuses). */
juce::AudioBuffer<float> renderAsHeard(const LoopBuffer& loop, const LoopHearing& hearing,
                                       juce::String& whyNot);

/** Writes audio as a 24-bit WAV through the checked writer (the old file, if any, stays whole
    on any failure). */
juce::Result writeWav(const juce::AudioBuffer<float>& audio, double sampleRate,
                      const juce::File& target);

/** The file name a musician recognises: "Night Drive Beat - 124 BPM - Am.wav" (the key left
    out when unknown), with characters no file system takes replaced, at most 120 bytes. */
juce::String fileName(const juce::String& elementName, double bpm, const juce::String& key);

/** The key a render of key (as catalogues write it, "C#m") made at renderBpm is heard in as
    hearing plays it: moved with the tempo when the pitch is not kept (rounded to a semitone),
    then by hearing's semitones. key itself when nothing moves it; empty when it would move but
    cannot be read. */
juce::String heardKey(const juce::String& key, int renderBpm, const LoopHearing& hearing);

/** Keeps folder bounded: the oldest ".wav" files beyond keepNewest are removed (never keep,
    the file about to be written), and leftover temporary files of the checked writer older
    than a minute. Only regular files directly inside folder are touched. */
void prune(const juce::File& folder, int keepNewest, const juce::File& keep);

/** The whole export: chooses the render for the tempo, loads it (prefetch cache, download with
    connectTimeoutMs, data: URL or file), brings it to the rate, renders it as heard and
    writes it. isCancelled is asked between the steps and while downloading. */
juce::Result exportLoop(const LoopWavRequest& request, const std::function<bool()>& isCancelled,
                        int connectTimeoutMs);
} // namespace loopWav

} // namespace alc
