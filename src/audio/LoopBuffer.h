#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>
#include <memory>
#include <string>

namespace alc
{

/** One prepared loop: 32 beats of a render at its own tempo, at `sampleRate`. Built completely
    on the preview worker, then handed to the audio thread by pointer. */
struct LoopBuffer
{
    juce::AudioBuffer<float> audio;
    int sampleRate = 0;
    int numChannels = 0;
    /** Frames that make up 32 beats at `bpm`, never more than the frames in `audio`. */
    juce::int64 loopLen = 0;
    /** Frames in one loop cycle: loopLen - fadeLen. */
    juce::int64 effectiveLoop = 0;
    /** Frames at the start of the cycle blended with the frames that follow the cycle. */
    int fadeLen = 0;
    int bpm = 0;
    /** The host tempo this loop was stretched to, its pitch kept (32 beats at it fill the
        cycle); 0 for a render played as it is, faster or slower with its pitch. */
    double stretchedToBpm = 0.0;
    /** The key shift this loop was transposed by (0: in the render's own key). */
    int semitones = 0;

    /** A loop may only reach the audio thread when this holds. */
    bool isPlayable() const noexcept
    {
        return audio.getNumChannels() > 0 && audio.getNumSamples() > 0 && loopLen > 0 &&
               effectiveLoop > 0 && fadeLen >= 0 &&
               effectiveLoop + fadeLen <= audio.getNumSamples();
    }
};

/** Decoded audio at the file's rate plus the loop shell that will carry it. */
struct RawLoadResult
{
    std::unique_ptr<LoopBuffer> loop;
    juce::AudioBuffer<float> audio;
    double fileSR = 0.0;
    /** `audio` already resampled to `resampledRate` while it was decoded (empty otherwise). */
    juce::AudioBuffer<float> resampled;
    double resampledRate = 0.0;
    /** Set when `audio` does not own its samples but reads the own cache's entry: this keeps
        them alive as long as the result, whatever the cache drops meanwhile. `audio` is then
        read-only; whoever keeps it copies it with makeCopyOf (the copy constructor of a buffer
        that refers to samples refers to the same samples). */
    std::shared_ptr<const juce::AudioBuffer<float>> sharedAudio;
};

/** One entry of the player's own decoded-audio cache (HTTP URLs only). */
struct AudioCacheEntry
{
    std::string url;
    std::shared_ptr<juce::AudioBuffer<float>> audio; // never null; shared only with load results
    double sampleRate = 0.0;
    int numChannels = 0;
    int bpm = 0;
};

/** Frames of wrap padding on each side of a loop before resampling. */
constexpr int kWrapPadFrames = 4;

/** Resamples a whole loop from fileSR to hostSR so that its ends join without a click: the
    loop's last frames are put before its start and its first frames after its end, the padded
    signal goes through a fresh 5-point Lagrange interpolator, and the padding is cut off again.
    Needs at least kWrapPadFrames input frames (an empty buffer comes back otherwise). Only the
    first maxFrames output frames are made (a loop keeps no more than its 32 beats): they are
    the same as those of the whole resampled loop. Any thread (pure). */
juce::AudioBuffer<float> resampleWrapPadded(const juce::AudioBuffer<float>& input, double fileSR,
                                            double hostSR, int numChannels,
                                            int maxFrames = std::numeric_limits<int>::max());

} // namespace alc
