#include "plugin/PluginProcessor.h"

// The framework's plug-in entry point: the wrapper owns and deletes the instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CratewellProcessor();
}
