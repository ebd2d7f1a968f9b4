#include "platform/WebViewHelper.h"
#include "plugin/PluginProcessor.h"

// The framework's plug-in entry point: the wrapper owns and deletes the instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The editor's web view starts much sooner with its helper process already running (the
    // Standalone opens its one editor at once and keeps it).
    if (juce::PluginHostType::getPluginLoadedAs() != juce::AudioProcessor::wrapperType_Standalone)
        alc::prepareWebViewHelperSoon();
    return new CratewellProcessor();
}
