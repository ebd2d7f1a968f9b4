#include "audio/LoopBuffer.h"

#include <cmath>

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
    std::vector<float> paddedChannel(static_cast<size_t>(paddedLen));
    std::vector<float> resampled(static_cast<size_t>(resampledLen));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* src = input.getReadPointer(std::min(ch, input.getNumChannels() - 1));

        // The loop's end precedes its start and its start follows its end, as in playback.
        for (int j = 0; j < paddedLen; ++j)
        {
            const int k = ((j - kWrapPadFrames) % n + n) % n;
            paddedChannel[static_cast<size_t>(j)] = src[k];
        }

        juce::Interpolators::Lagrange interpolator;
        interpolator.process(ratio, paddedChannel.data(), resampled.data(), resampledLen, paddedLen,
                             0);

        result.copyFrom(ch, 0, resampled.data() + skip, outLen);
    }
    return result;
}

} // namespace alc
