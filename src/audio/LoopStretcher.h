#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace alc
{

/** Stretches a decoded loop to an exact length with its pitch kept, optionally transposed in
    the same pass, so that a render made at one tempo spans exactly its beats at another.

    The loop is treated as endless: the stretcher is fed a pre-roll from the loop's own end and
    a post-roll from its start, the window of the loop is cut from the output, and the first
    frames are crossfaded from the audio that continues past the end, so the end joins the start
    without a click.

    Threads: the preview worker (or any non-audio thread). A call allocates (the result, fixed
    scratch, the engine's own buffers, all bounded by the loop's length) and takes tens of
    milliseconds for a 32-beat loop; never call it on the audio thread. Instances are not
    shared: the function keeps no state. */
class LoopStretcher
{
public:
    static constexpr int kMinSemitones = -6;
    static constexpr int kMaxSemitones = 5;
    /** Time ratios beyond this (either way) are refused: renders are at most a few percent
        from the host's tempo, and far ratios sound poor. */
    static constexpr double kMaxRatio = 2.0;
    static constexpr int kMinFrames = 256;
    static constexpr int kMaxChannels = 8;

    enum class Result
    {
        ok,
        badInput,   ///< no channels, too many, too few frames, a rate that is not positive, or
                    ///< `out` is `loop`
        badTarget,  ///< target length beyond kMaxRatio of the loop's
        badShift,   ///< semitones outside kMinSemitones..kMaxSemitones
        engineShort ///< the engine gave fewer frames than the window needs
    };

    /** Writes into `out` (resized to loop's channels x targetFrames) the loop stretched to
        exactly targetFrames, pitch kept and shifted by semitones. On failure `out` is left
        empty (0 channels; untouched when it is `loop`) and one line says why in the
        diagnostics log. */
    static Result stretch(const juce::AudioBuffer<float>& loop, double sampleRate, int targetFrames,
                          int semitones, juce::AudioBuffer<float>& out);

    static const char* describe(Result r) noexcept;
};

} // namespace alc
