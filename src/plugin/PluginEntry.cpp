#include "platform/WebViewHelper.h"
#include "plugin/PluginProcessor.h"

// The framework's plug-in entry point: the wrapper owns and deletes the instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The editor's web view starts much sooner with its helper process already running.
    alc::prepareWebViewHelperSoon();
    return new CratewellProcessor();
}
