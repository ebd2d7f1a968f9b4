#include "audio/LoopBuffer.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace alc
{

juce::AudioBuffer<float> resampleWrapPadded(const juce::AudioBuffer<float>& input, double fileSR,
                                            double hostSR, int numChannels)
{
    const int n = input.getNumSamples();
    if (n < kWrapPadFrames || fileSR <= 0.0 || hostSR <= 0.0 || numChannels < 1 ||
        input.getNumChannels() < 1)
        return {};

    const double ratio = fileSR / hostSR;
    const int outLen = static_cast<int>(std::ceil(n / ratio));
    const int skip = static_cast<int>(std::round(kWrapPadFrames / ratio));

    juce::AudioBuffer<float> result(numChannels, outLen);
    // Taken once, before any helper thread: the buffer's own copy functions update its shared
    // "is clear" flag, which two threads must not write at once.
    float* const* destination = result.getArrayOfWritePointers();

    const auto resampleChannel = [&](int ch)
    {
        const float* src = input.getReadPointer(std::min(ch, input.getNumChannels() - 1));

        // The loop's end precedes its start and its start follows its end, as in playback:
        // the interpolator reads the loop as a ring, starting kWrapPadFrames before its start,
        // so no padded copy of the channel is made and nothing beyond the buffer is read.
        // It keeps its history between calls, so the frames before the loop's start go into
        // a scratch and the loop itself straight into the result.
        juce::Interpolators::Lagrange interpolator;
        int position = n - kWrapPadFrames;
        const auto run = [&](float* out, int count)
        {
            const int advanced =
                interpolator.process(ratio, src + position, out, count, n - position, n);
            position = (position + advanced) % n;
        };
        float lead[64];
        for (int done = 0; done < skip; done += 64)
            run(lead, std::min(skip - done, 64));
        run(destination[ch], outLen);
    };

    // Channels are independent (a fresh interpolator each): the odd ones run on a helper
    // thread, which halves the load latency of a stereo render.
    std::thread helper;
    if (numChannels > 1)
    {
        try
        {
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
