#include "platform/HoverThrottle.h"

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
    // Pointer and wheel events go to WebKitGTK's embedded window, never to the plug-in's, so
    // the hover script's own listeners feed it (see getHoverPolyfillJavaScript).
    diagLogf("[HOVER] page-side pointer feeder serves hover (linux)");
}

void uninstallHoverEventBridge()
{
    g_bridgeWebView = nullptr;
}

bool isHoverEventBridgeInstalled() noexcept
{
    return g_bridgeWebView != nullptr;
}
} // namespace alc
