#include "audio/LoopBuffer.h"
#include "audio/WrapInterpolation.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace alc
{

namespace wrap
{
void interpolate(ChannelOutput& channel, double ratio, int skip, const float* base, int& cursor,
                 int limit, int wrap, int count)
{
    float lead[64];
    while (count > 0)
    {
        const bool leading = channel.produced < skip;
        const int part = leading ? std::min({ count, skip - channel.produced, 64 }) : count;
        float* out = leading ? lead : channel.dest + (channel.produced - skip);
        const int step =
            channel.interpolator.process(ratio, base + cursor, out, part, limit - cursor, wrap);
        cursor = wrap > 0 ? (cursor + step) % wrap : cursor + step;
        channel.produced += part;
        count -= part;
    }
}

int outputFrames(int inputFrames, double ratio, int maxFrames)
{
    // In double: a strong up-sampling of a long input is more frames than an int holds.
    return static_cast<int>(
        std::min(std::ceil(inputFrames / ratio), static_cast<double>(std::max(0, maxFrames))));
}

void resampleRing(const float* src, int frames, double ratio, int skip, float* dest, int count)
{
    ChannelOutput channel;
    channel.dest = dest;
    int cursor = frames - kWrapPadFrames;
    interpolate(channel, ratio, skip, src, cursor, frames, frames, skip + count);
}
} // namespace wrap

juce::AudioBuffer<float> resampleWrapPadded(const juce::AudioBuffer<float>& input, double fileSR,
                                            double hostSR, int numChannels, int maxFrames)
{
    const int n = input.getNumSamples();
    if (n < kWrapPadFrames || fileSR <= 0.0 || hostSR <= 0.0 || numChannels < 1 ||
        input.getNumChannels() < 1)
        return {};

    const double ratio = fileSR / hostSR;
    const int outLen = wrap::outputFrames(n, ratio, maxFrames);
    if (outLen < 1)
        return {};
    const int skip = static_cast<int>(std::round(kWrapPadFrames / ratio));

    juce::AudioBuffer<float> result(numChannels, outLen);
    // Taken once, before any helper thread: the buffer's own copy functions update its shared
    // "is clear" flag, which two threads must not write at once.
    float* const* destination = result.getArrayOfWritePointers();

    const auto resampleChannel = [&](int ch)
    {
        wrap::resampleRing(input.getReadPointer(std::min(ch, input.getNumChannels() - 1)), n, ratio,
                           skip, destination[ch], outLen);
    };

    // Channels are independent (a fresh interpolator each): the odd ones run on a helper
    // thread, which halves the load latency of a stereo render.
    std::thread helper;
    if (numChannels > 1)
    {
        try
        {
            // Joined below, before this returns (docs/threads.md).
            helper = std::thread(
                [&]
                {
                    for (int ch = 1; ch < numChannels; ch += 2)
                        resampleChannel(ch);
                });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: do every channel here.
        }
    }
    const int step = helper.joinable() ? 2 : 1;
    for (int ch = 0; ch < numChannels; ch += step)
        resampleChannel(ch);
    if (helper.joinable())
        helper.join();
    return result;
}

} // namespace alc
