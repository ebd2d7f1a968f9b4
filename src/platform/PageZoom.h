#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
class Component;
class WebBrowserComponent;
} // namespace juce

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
    /** What the page's zoom is multiplied by so that the page fills its window: 1 where the
        web view draws at the window's own scale. */
    virtual double pageScaleCorrection() const { return 1.0; }
};

/** The adapter the editor's web view gets. */
class WebViewScriptTarget final : public PageScriptTarget
{
public:
    explicit WebViewScriptTarget(juce::WebBrowserComponent& webViewToUse) : webView(webViewToUse) {}
    bool hasNativeWindow() const override;
    void evaluateScript(const juce::String& script) override;
    /** The window's scale over the helper's (helperPageScale of what the X server and the
        environment say now). */
    double pageScaleCorrection() const override;

private:
    juce::WebBrowserComponent& webView;
};

/** Where the web view's helper (a GTK process of its own) takes its scale from, as GTK reads
    it: the environment the helper inherits, the X settings of the desktop's settings daemon
    and the X resources. Zero or empty where a source says nothing. */
struct HelperScaleSources
{
    juce::String gdkScale;       // GDK_SCALE
    juce::String gdkDpiScale;    // GDK_DPI_SCALE
    int settingsWindowScale = 0; // X setting Gdk/WindowScalingFactor
    int settingsDpi = 0;         // X setting Xft/DPI, in 1024ths of a dot per inch
    int settingsUnscaledDpi = 0; // X setting Gdk/UnscaledDPI, in 1024ths
    double resourceDpi = 0.0;    // X resource Xft.dpi
};

/** How many times larger than the window's pixels WebKit draws the page on its own: GTK's
    window scale times its text resolution over 96 dots per inch (WebKitGTK zooms the whole
    page by the text resolution). The window scale is GDK_SCALE, else the X setting, else 1;
    the resolution is the X settings' (the unscaled one under a window scale), else the Xft.dpi
    resource, else 96, times GDK_DPI_SCALE. Out-of-range values count as unset. Pure. */
double helperPageScale(const HelperScaleSources& sources) noexcept;

/** Message thread. The sources as they are now: this process's environment (the helper's is a
    copy), the X settings' owner of screen 0 and the root window's resources. Without an X
    server only the environment. */
HelperScaleSources readHelperScaleSources();

/** The zoom that makes the page uiScale times its natural size in a window drawn at
    hostScale (the editor's scale factor as the framework applies it) when the helper draws it
    helperScale times larger on its own. Pure. */
double correctedPageZoom(double uiScale, double hostScale, double helperScale) noexcept;

/** The script that zooms the page: CSS zoom on the root element (WebKitGTK's own zoom level
    lives in JUCE's helper process, out of reach). Also kept in window.__quilo_pageZoom. The
    pointer positions the page reports stay in the viewport space elementFromPoint takes, so
    hover follows the zoom by itself. Any thread. */
juce::String buildPageZoomScript(double zoom);

/** Message thread. For a web view about to be made in window at uiScale: the user script that
    zooms every page it loads by uiScale times the correction its helper needs, or empty when it
    needs none (the page's own zoom then starts at 1 as before). */
juce::String initialPageZoomScript(const juce::Component& window, double uiScale);

/** Message thread. Zooms the page (the editor's scale factor, times the target's
    pageScaleCorrection); logs the applied factor.
    Without a native window nothing happens; a zoom that is not a positive finite number is
    logged and ignored. */
void setWebViewPageZoom(PageScriptTarget& target, double zoom);
void setWebViewPageZoom(juce::WebBrowserComponent& webView, double zoom);
} // namespace alc
