#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace alc
{
/**
    The processor's saved state: the parameter layout, reading a host's chunk back and putting
    its values into the parameters. Kept apart from the processor so that it can be exercised
    on arbitrary chunks without a plug-in instance (threads, editor, network).

    Message thread (the host restores state there), like the processor's own state calls.
*/
namespace processorState
{
/** The parameters the processor declares: "volume", 0 to 1 in steps of 0.01, default 0.8. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** The tree in a chunk written by getStateInformation, or an invalid tree when the chunk is
    not such XML or its root is not of the given type (another plug-in's chunk, garbage). */
juce::ValueTree parseChunk(const void* data, int sizeInBytes, const juce::Identifier& type);

/** Replaces the parameters' state with tree. A parameter whose stored value is not a finite
    number keeps its current value: a chunk saying "nan" or "inf" must never reach the audio. */
void restoreParameters(juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree);
} // namespace processorState
} // namespace alc
