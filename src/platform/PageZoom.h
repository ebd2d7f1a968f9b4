#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
class WebBrowserComponent;
}

namespace alc
{
/** What the page-side helpers need from a web view: whether it sits in a native window yet,
    and a way to run a script in its current page. Message thread. */
class PageScriptTarget
{
public:
    virtual ~PageScriptTarget() = default;
    virtual bool hasNativeWindow() const = 0;
    virtual void evaluateScript(const juce::String& script) = 0;
};

/** The adapter the editor's web view gets. */
class WebViewScriptTarget final : public PageScriptTarget
{
public:
    explicit WebViewScriptTarget(juce::WebBrowserComponent& webViewToUse) : webView(webViewToUse) {}
    bool hasNativeWindow() const override;
    void evaluateScript(const juce::String& script) override;

private:
    juce::WebBrowserComponent& webView;
};

/** The script that zooms the page: CSS zoom on the root element (WebKitGTK's own zoom level
    lives in JUCE's helper process, out of reach). Also kept in window.__quilo_pageZoom. The
    pointer positions the page reports stay in the viewport space elementFromPoint takes, so
    hover follows the zoom by itself. Any thread. */
juce::String buildPageZoomScript(double zoom);

/** Message thread. Zooms the page (the editor's scale factor); logs the applied factor.
    Without a native window nothing happens; a zoom that is not a positive finite number is
    logged and ignored. */
void setWebViewPageZoom(PageScriptTarget& target, double zoom);
void setWebViewPageZoom(juce::WebBrowserComponent& webView, double zoom);
} // namespace alc
