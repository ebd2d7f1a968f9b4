#include "platform/WindowChrome.h"

#include "plugin/DiagnosticLog.h"

namespace alc
{
juce::String getUnderPageBackgroundJavaScript(juce::Colour colour)
{
    const auto hex = "#" + colour.withAlpha(1.0f).toDisplayString(false).toLowerCase();
    return "(function(){var css=':where(html){background-color:" + hex +
           "}';"
           "function apply(){if(document.getElementById('quilo-under-page'))return true;"
           "var p=document.head||document.documentElement;if(!p)return false;"
           "var s=document.createElement('style');s.id='quilo-under-page';s.textContent=css;"
           "p.insertBefore(s,p.firstChild);return true;}"
           "if(!apply())document.addEventListener('DOMContentLoaded',apply);})();";
}

void tintWebViewUnderPageBackground(PageScriptTarget& target, juce::Colour colour)
{
    if (!target.hasNativeWindow())
        return;
    target.evaluateScript(getUnderPageBackgroundJavaScript(colour));
    diagLogf("[STARTUP] setUnderPageBackgroundColor applied (linux, page style)");
}

void tintWebViewUnderPageBackground(juce::WebBrowserComponent& webView, juce::Colour colour)
{
    WebViewScriptTarget target(webView);
    tintWebViewUnderPageBackground(target, colour);
}
} // namespace alc
