#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace alc::test
{
/** A host transport for offline rendering: tests set the fields, the processor reads them.
    hasPosition=false models a host that gives no position at all. */
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    bool hasPosition = true;
    bool hasTempo = true;
    bool playing = false;
    double bpm = 120.0;
    double ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition)
            return {};
        PositionInfo info;
        info.setIsPlaying(playing);
        if (hasTempo)
            info.setBpm(bpm);
        info.setPpqPosition(ppq);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature{ 4, 4 });
        return info;
    }

    /** Moves the musical position on by one block at the current tempo while playing. */
    void advance(int numSamples, double sampleRate)
    {
        if (playing)
            ppq += numSamples / sampleRate * bpm / 60.0;
    }
};
} // namespace alc::test
