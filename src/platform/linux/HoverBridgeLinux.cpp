#include "platform/HoverBridge.h"

#include "core/DiagnosticLog.h"

namespace alc
{
namespace
{
// The web view the bridge serves; non-owning, message thread only.
juce::WebBrowserComponent* g_bridgeWebView = nullptr;
} // namespace

void installHoverEventBridge(juce::WebBrowserComponent& webView)
{
    if (g_bridgeWebView != nullptr)
        return;
    g_bridgeWebView = &webView;
    diagLogf("[HOVER] page-side pointer feeder serves hover (linux)");
}

void uninstallHoverEventBridge()
{
    g_bridgeWebView = nullptr;
}
} // namespace alc
