#include "platform/PageZoom.h"

#include "core/DiagnosticLog.h"
#include "platform/ScriptNumber.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cmath>

namespace alc
{
bool WebViewScriptTarget::hasNativeWindow() const
{
    auto* peer = webView.getPeer();
    return peer != nullptr && peer->getNativeHandle() != nullptr;
}

void WebViewScriptTarget::evaluateScript(const juce::String& script)
{
    webView.evaluateJavascript(script);
}

juce::String buildPageZoomScript(double zoom)
{
    const auto z = juce::String(formatScriptNumber(zoom, 4));
    return "(function(){var z=" + z +
           ";var r=document.documentElement;if(r){r.style.zoom=String(z);}"
           "window.__quilo_pageZoom=z;})();";
}

void setWebViewPageZoom(PageScriptTarget& target, double zoom)
{
    if (!target.hasNativeWindow())
        return;
    if (!std::isfinite(zoom) || zoom <= 0.0)
    {
        diagLogf("[UI-SCALE] setWebViewPageZoom: invalid zoom %.2f ignored", zoom);
        return;
    }
    target.evaluateScript(buildPageZoomScript(zoom));
    diagLogf("[UI-SCALE] setWebViewPageZoom: pageZoom=%.2f", zoom);
}

void setWebViewPageZoom(juce::WebBrowserComponent& webView, double zoom)
{
    WebViewScriptTarget target(webView);
    setWebViewPageZoom(target, zoom);
}
} // namespace alc
