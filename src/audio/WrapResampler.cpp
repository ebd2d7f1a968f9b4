#include "audio/LoopBuffer.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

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

    // Enough resampled frames to cover the padding plus the loop even when a strong
    // down-sampling rounds skip up; the interpolator is fed the loop's own continuation past
    // the padding, never memory beyond the buffer.
    const int padded = n + 2 * kWrapPadFrames;
    const int resampledLen = std::max(static_cast<int>(std::ceil(padded / ratio)), skip + outLen);
    const int inputNeeded =
        static_cast<int>(std::ceil(1.0 + static_cast<double>(resampledLen) * ratio)) + 2;
    const int paddedLen = std::max(padded, inputNeeded);

    juce::AudioBuffer<float> result(numChannels, outLen);
    // Taken once, before any helper thread: the buffer's own copy functions update its shared
    // "is clear" flag, which two threads must not write at once.
    float* const* destination = result.getArrayOfWritePointers();

    const auto resampleChannel = [&](int ch)
    {
        std::vector<float> paddedChannel(static_cast<size_t>(paddedLen));
        std::vector<float> resampled(static_cast<size_t>(resampledLen));
        const float* src = input.getReadPointer(std::min(ch, input.getNumChannels() - 1));

        // The loop's end precedes its start and its start follows its end, as in playback;
        // past the padding the loop simply goes on, so the interpolator never reads beyond
        // the buffer.
        for (int j = 0; j < paddedLen; ++j)
            paddedChannel[static_cast<size_t>(j)] = src[((j - kWrapPadFrames) % n + n) % n];

        juce::Interpolators::Lagrange interpolator;
        interpolator.process(ratio, paddedChannel.data(), resampled.data(), resampledLen);
        std::copy_n(resampled.data() + skip, outLen, destination[ch]);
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
