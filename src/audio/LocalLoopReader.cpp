/*
 * Presents a short sample as a 32-beat loop without building the loop in memory. The constructor
 * copies the wrapped reader's format and fixes the length of one repetition; readSamples then maps
 * each requested frame back into the sample, run by run. The two URL functions are inverses, so a
 * path made into a URL can be recovered unchanged.
 */
#include "audio/LocalLoopReader.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace alc
{
namespace
{
constexpr const char* kScheme = "file://";
constexpr double kLoopBeats = 32.0;
} // namespace

std::string LocalLoopReader::urlFor(const juce::File& sample)
{
    return std::string(kScheme) + sample.getFullPathName().toStdString();
}

juce::String LocalLoopReader::pathOf(const std::string& url)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (url.rfind(kScheme, 0) != 0)
        return {};
    const auto path = juce::String::fromUTF8(url.c_str() + std::char_traits<char>::length(kScheme));
    return juce::File::isAbsolutePath(path) ? path : juce::String();
}

double LocalLoopReader::unitFrames(juce::int64 sampleFrames, double sampleRate, int bpm)
{
    // Four beats of 60 / bpm seconds: at 44100 Hz and 120 bpm a bar is 88200 frames, so a sample
    // of 180000 frames (2.04 bars) gives a unit of 176400.
    const double barFrames = sampleRate * 240.0 / bpm;
    const double bars = std::max(1.0, std::round(static_cast<double>(sampleFrames) / barFrames));
    return bars * barFrames;
}

LocalLoopReader::LocalLoopReader(std::unique_ptr<juce::AudioFormatReader> sampleToWrap, int bpm)
    : juce::AudioFormatReader(nullptr, "Local loop"), sample(std::move(sampleToWrap))
{
    // The sample is dereferenced here, so it must not be null.
    sampleRate = sample->sampleRate;
    bitsPerSample = sample->bitsPerSample;
    numChannels = sample->numChannels;
    usesFloatingPointData = sample->usesFloatingPointData;
    unit = unitFrames(sample->lengthInSamples, sampleRate, bpm);
    // A few frames past the 32 beats: the loop's cycle must find all of them after resampling.
    lengthInSamples =
        static_cast<juce::int64>(std::ceil(sampleRate * kLoopBeats * 60.0 / bpm)) + 16;
}

bool LocalLoopReader::readSamples(int* const* destChannels, int numDestChannels,
                                  int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                                  int numSamples)
{
    std::vector<int*> dest(static_cast<size_t>(numDestChannels));
    int done = 0;
    while (done < numSamples)
    {
        const juce::int64 pos = startSampleInFile + done;
        // Each repetition starts at its rounded frame, so the bars never drift from the beat.
        auto repetition = static_cast<juce::int64>(std::floor(static_cast<double>(pos) / unit));
        while (repetition > 0 && std::llround(static_cast<double>(repetition) * unit) > pos)
            --repetition;
        // The floor is only an estimate, because starts are rounded. With a unit of 81415.38,
        // frame 81415 gives 0, yet repetition 1 starts there. Afterwards the next start lies
        // beyond pos, so every pass advances.
        while (std::llround(static_cast<double>(repetition + 1) * unit) <= pos)
            ++repetition;
        const juce::int64 repStart = std::llround(static_cast<double>(repetition) * unit);
        const juce::int64 nextStart = std::llround(static_cast<double>(repetition + 1) * unit);
        const juce::int64 within = pos - repStart;
        const juce::int64 untilNext = nextStart - pos;
        const int remaining = numSamples - done;

        // Null channels stay null, as the caller doesn't want them.
        for (int ch = 0; ch < numDestChannels; ++ch)
            dest[static_cast<size_t>(ch)] = destChannels[ch] != nullptr
                                                ? destChannels[ch] + startOffsetInDestBuffer + done
                                                : nullptr;
        if (within < sample->lengthInSamples)
        {
            // The run stops at the next repetition's start even if the sample has more frames,
            // which cuts off its tail.
            const int count = static_cast<int>(
                std::min<juce::int64>({ remaining, untilNext, sample->lengthInSamples - within }));
            if (!sample->read(dest.data(), numDestChannels, within, count, false))
                return false;
            done += count;
        }
        else
        {
            // A bar rounded up past the sample's end: silence (0 is 0.0f as well).
            const int count = static_cast<int>(std::min<juce::int64>(remaining, untilNext));
            for (auto* d : dest)
                if (d != nullptr)
                    std::fill(d, d + count, 0);
            done += count;
        }
    }
    return true;
}
} // namespace alc
