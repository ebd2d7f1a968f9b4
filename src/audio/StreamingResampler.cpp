#include "audio/StreamingResampler.h"

#include "audio/LoopBuffer.h"
#include "audio/WrapInterpolation.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

namespace alc
{
namespace
{
/** Frames decoded before the helper starts: the interpolator is primed from a copy of them
    that stands in for the wrap padding. */
constexpr int kHeadFrames = 1024;

/** Inputs of headroom for the interpolator's own count of what it will read. Its sub-sample
    position only drifts by rounding, so it never reads more than one beyond the estimate. */
constexpr int kReadMargin = 3;

/** How many output frames (counted from the padded start) the inputs [0, available) of the
    padded signal can produce without the interpolator reading past them. Before output k the
    interpolator has read 1 + k * ratio inputs. */
int outputsCovered(int available, double ratio)
{
    const double covered = std::floor((available - kReadMargin) / ratio);
    return covered < 0.0 ? 0 : static_cast<int>(std::min(covered, 2.0e9));
}
} // namespace

// Two threads work on neighbouring channels at the end, each interpolator writing its state for
// every frame: one cache line each.
struct alignas(128) StreamingResampler::Channel : wrap::ChannelOutput
{
    const float* src = nullptr;
    /** The next frame of src to read. */
    int next = 0;
};

StreamingResampler::StreamingResampler(const juce::AudioBuffer<float>& sourceIn, double fileRate,
                                       double hostRate, int channels, int maxOut)
    : source(sourceIn), fileSR(fileRate), hostSR(hostRate), numChannels(channels),
      maxFrames(maxOut), frames(sourceIn.getNumSamples()),
      ratio(hostRate > 0.0 ? fileRate / hostRate : 0.0),
      outLen(ratio > 0.0 ? wrap::outputFrames(frames, ratio, maxOut) : 0),
      skip(ratio > 0.0 ? static_cast<int>(std::round(kWrapPadFrames / ratio)) : 0)
{
    // Below a few blocks there is nothing to overlap; strong down-sampling would need a head
    // larger than kHeadFrames to prime the interpolator.
    if (frames < 4 * kHeadFrames || fileSR <= 0.0 || hostSR <= 0.0 || ratio > 16.0 ||
        numChannels < 1 || source.getNumChannels() < 1 || outLen < 1)
        return;

    result.setSize(numChannels, outLen, false, false, true);
    channelStates.resize(static_cast<size_t>(numChannels));
    // Taken here, on the owning thread: the buffer's own accessors update its shared "is
    // clear" flag, which the helper must never touch.
    destination = result.getArrayOfWritePointers();
    input = source.getArrayOfReadPointers();
    try
    {
        // Joined before the load returns (docs/threads.md).
        helper = std::thread(
            [this]
            {
                helperMain();
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    helperEnded = true;
                }
                handover.notify_one();
            });
        streaming = true;
    }
    catch (const std::system_error&)
    {
        // No thread to be had: finish resamples the whole loop.
    }
}

StreamingResampler::~StreamingResampler()
{
    stopHelper();
}

void StreamingResampler::stopHelper()
{
    if (!helper.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        abandon = true;
    }
    wake.notify_one();
    helper.join();
}

void StreamingResampler::framesDecoded(int count)
{
    if (!streaming)
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        decodedFrames = std::clamp(count, decodedFrames, frames);
    }
    // Each wake-up of the sleeping helper costs the decoding thread a system call and the
    // helper's processor an interrupt: the helper is woken for every few blocks, and for each
    // of the last ones so that little is left for finish.
    if (count - lastWoken >= kWakeFrames || frames - count <= 2 * kBlockFrames)
    {
        lastWoken = count;
        wake.notify_one();
    }
}

void StreamingResampler::decodingPaused()
{
    if (!streaming)
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        lastWoken = decodedFrames;
    }
    wake.notify_one();
}

bool StreamingResampler::resampleDecodedPart(Channel& channel, int decoded, bool complete)
{
    const int total = skip + outLen;
    if (complete)
    {
        // The whole loop is in: from here on the interpolator reads it as the ring it is.
        int position = channel.next % frames;
        wrap::interpolate(channel, ratio, skip, channel.src, position, frames, frames,
                          total - channel.produced);
        return true;
    }
    // The padded signal's inputs are the padding plus the decoded frames.
    const int target = std::min(total, outputsCovered(kWrapPadFrames + decoded, ratio));
    if (target > channel.produced)
        wrap::interpolate(channel, ratio, skip, channel.src, channel.next, decoded, 0,
                          target - channel.produced);
    // The estimate keeps the interpolator inside the decoded frames; never trust silence.
    return channel.next < decoded;
}

void StreamingResampler::helperMain()
{
    auto& channels = channelStates;
    bool primed = false;
    int seen = 0;
    for (;;)
    {
        int decoded = 0;
        bool complete = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return abandon || decodeComplete || decodedFrames > seen; });
            if (abandon)
                return;
            decoded = decodedFrames;
            complete = decodeComplete;
        }
        seen = decoded;
        if (!primed)
        {
            if (decoded < kHeadFrames)
                continue;
            // The padding in front of the loop is its end, which is not decoded yet: the
            // interpolator starts on silence instead, and finish redoes the few output frames
            // that silence reaches.
            std::vector<float> head(static_cast<size_t>(kWrapPadFrames + kHeadFrames), 0.0f);
            const int headLen = static_cast<int>(head.size());
            const int target = std::min(skip + outLen, outputsCovered(headLen, ratio));
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto& channel = channels[static_cast<size_t>(ch)];
                channel.src = input[std::min(ch, source.getNumChannels() - 1)];
                channel.dest = destination[ch];
                std::copy_n(channel.src, kHeadFrames, head.begin() + kWrapPadFrames);
                int used = 0;
                wrap::interpolate(channel, ratio, skip, head.data(), used, headLen, 0, target);
                if (used < kWrapPadFrames || used >= headLen)
                {
                    helperFailed = true;
                    return;
                }
                channel.next = used - kWrapPadFrames;
            }
            primed = true;
        }
        int mine = numChannels;
        if (complete && numChannels > 1)
        {
            // What is left of the upper channels goes to the decoding thread, idle in finish.
            mine = (numChannels + 1) / 2;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                handedOverFrom = mine;
            }
            handover.notify_one();
        }
        for (int ch = 0; ch < mine; ++ch)
            if (!resampleDecodedPart(channels[static_cast<size_t>(ch)], decoded, complete))
            {
                helperFailed = true;
                return;
            }
        if (complete)
            return;
    }
}

juce::AudioBuffer<float> StreamingResampler::finish()
{
    if (!streaming)
        return resampleWrapPadded(source, fileSR, hostSR, numChannels, maxFrames);

    {
        const std::lock_guard<std::mutex> lock(mutex);
        decodedFrames = frames;
        decodeComplete = true;
    }
    wake.notify_one();
    {
        // The helper either hands over the upper channels' last pass or ends (primed too late,
        // failed, a single channel).
        std::unique_lock<std::mutex> lock(mutex);
        handover.wait(lock, [&] { return handedOverFrom > 0 || helperEnded; });
    }
    bool ownPartFailed = false;
    for (int ch = handedOverFrom; ch > 0 && ch < numChannels; ++ch)
        ownPartFailed = ownPartFailed ||
                        !resampleDecodedPart(channelStates[static_cast<size_t>(ch)], frames, true);
    helper.join();
    streaming = false;
    if (helperFailed || ownPartFailed)
        return resampleWrapPadded(source, fileSR, hostSR, numChannels, maxFrames);

    // The first output frames were made from silence in place of the loop's end; redo them
    // from the ring, exactly as a single pass would have. Past them the interpolator's whole
    // history is loop frames, and its position never depended on the signal.
    const int total = skip + outLen;
    const int redo = std::min(total, skip + static_cast<int>(std::ceil(16.0 / ratio)) + 4);
    for (int ch = 0; ch < numChannels; ++ch)
        wrap::resampleRing(input[std::min(ch, source.getNumChannels() - 1)], frames, ratio, skip,
                           destination[ch], redo - skip);
    return std::move(result);
}

} // namespace alc
