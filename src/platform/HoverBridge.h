#pragma once

namespace juce
{
class WebBrowserComponent;
}

namespace alc
{
/** Editor hooks of the hover bridge, message thread. On Linux pointer and wheel events go to
    WebKitGTK's embedded window, never to the plug-in's, and X11 delivers motion whether or not
    the window has focus: the hover script's own listeners feed it in the page (see
    getHoverPolyfillJavaScript), so there is nothing to promote or throttle natively. The bridge
    only records which web view it serves and logs how hover is fed; one bridge per process,
    the first web view keeps it. */
void installHoverEventBridge(juce::WebBrowserComponent& webView);
void uninstallHoverEventBridge();
} // namespace alc
