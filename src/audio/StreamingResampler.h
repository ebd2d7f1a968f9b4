#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace alc
{

/** Resamples a loop while it is still being decoded, with exactly the result
    resampleWrapPadded gives for the finished loop. Decoding costs more than resampling, so
    a helper thread resampling the frames already decoded leaves only the last block and the
    loop's first few output frames (which need the loop's end) for after the decode.

    Threads: one decoding thread owns an instance and makes every call; the helper thread is
    internal. Once every frame is in, finish resamples what is left of the upper half of the
    channels on the decoding thread while the helper does the lower half. `source` keeps its final
   size for the instance's lifetime; the decoding thread writes its frames in order and announces
   them with framesDecoded. */
class StreamingResampler
{
public:
    /** The frames of the decode blocks the helper is woken for. */
    static constexpr int kBlockFrames = 16384;
    /** Decoded frames between two wake-ups of the helper, away from the loop's end. */
    static constexpr int kWakeFrames = 4 * kBlockFrames;

    /** maxFrames: the output frames that are kept (as resampleWrapPadded's). */
    StreamingResampler(const juce::AudioBuffer<float>& source, double fileSR, double hostSR,
                       int numChannels, int maxFrames);
    /** Stops the helper (abandoning the work) when finish was not called. */
    ~StreamingResampler();

    /** Frames [0, count) of every channel of `source` are final. */
    void framesDecoded(int count);

    /** The decoder waits for something else before it announces more: the helper goes on with
        every frame announced so far. */
    void decodingPaused();

    /** After the last frame: the resampled loop, as resampleWrapPadded would give it with the
        same maxFrames. */
    juce::AudioBuffer<float> finish();

    /** Whether the helper ran (false: finish resamples everything itself). */
    bool streamed() const noexcept { return streaming; }

private:
    struct Channel;
    void helperMain();
    bool resampleDecodedPart(Channel& channel, int decoded, bool complete);
    void stopHelper();

    const juce::AudioBuffer<float>& source;
    const double fileSR;
    const double hostSR;
    const int numChannels;
    const int maxFrames;
    const int frames;
    const double ratio;
    const int outLen;
    const int skip;

    juce::AudioBuffer<float> result;
    float* const* destination = nullptr;
    const float* const* input = nullptr;

    /** Each channel's interpolator: the helper's until it hands channels over. */
    std::vector<Channel> channelStates;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable handover;
    int handedOverFrom = 0;      // guarded by mutex: the first channel finish resamples itself
    bool helperEnded = false;    // guarded by mutex
    int decodedFrames = 0;       // guarded by mutex
    bool decodeComplete = false; // guarded by mutex
    bool abandon = false;        // guarded by mutex
    bool helperFailed = false;   // written by the helper, read after the join

    int lastWoken = 0; // decoding thread only
    bool streaming = false;
    std::thread helper;
};

} // namespace alc
