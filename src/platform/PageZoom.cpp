/*
 * Works out how much the web view's helper process already enlarges the page and zooms the page by
 * script to make up for it. The scale sources are gathered from the environment and a short-lived
 * X connection, helperPageScale folds them into one factor, and correctedPageZoom divides the
 * window's scale by that factor. The result reaches the page in two ways: as a script prepared
 * before the web view exists, or as one evaluated in the current page through a PageScriptTarget.
 * Nothing is cached, so each zoom reads the sources afresh.
 */
#include "platform/PageZoom.h"

#include "core/DiagnosticLog.h"
#include "platform/ScriptNumber.h"

#include <juce_gui_extra/juce_gui_extra.h>

// After the framework's headers: X11's macros (KeyPress, None) clash with its names.
#include "platform/linux/WindowChromeX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstring>
#include <vector>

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

// Passing 1.0 as the UI scale leaves the bare ratio of window scale to helper scale, which
// setWebViewPageZoom multiplies by the zoom it was asked for.
double WebViewScriptTarget::pageScaleCorrection() const
{
    const double host = juce::Component::getApproximateScaleFactorForComponent(&webView);
    return correctedPageZoom(1.0, host, helperPageScale(readHelperScaleSources()));
}

double helperPageScale(const HelperScaleSources& s) noexcept
{
    // GTK takes a whole window scale from GDK_SCALE (1 to 16), else from the X settings.
    int windowScale = 1;
    // getIntValue alone would read "2x" as 2, so the text must also consist of digits only.
    // Anything else falls through to the X setting.
    if (const int env = s.gdkScale.trim().getIntValue();
        env >= 1 && env <= 16 && s.gdkScale.trim().containsOnly("0123456789"))
        windowScale = env;
    else if (s.settingsWindowScale >= 1 && s.settingsWindowScale <= 16)
        windowScale = s.settingsWindowScale;

    const auto plausible = [](double dpi) { return dpi >= 24.0 && dpi <= 1536.0; };
    // A desktop that scales windows hands GTK its resolution before that scale as well.
    double dpi = 96.0;
    // With a window scale of 2, an unscaled value of 98304 gives 96 dpi and a result of 2 * 96 /
    // 96 = 2. The plain setting may already contain the window scale (196608, or 192 dpi) and
    // would count it twice, giving 4.
    if (const double unscaled = s.settingsUnscaledDpi / 1024.0;
        windowScale > 1 && plausible(unscaled))
        dpi = unscaled;
    else if (const double settings = s.settingsDpi / 1024.0; plausible(settings))
        dpi = settings;
    else if (plausible(s.resourceDpi))
        dpi = s.resourceDpi;
    // Applied after a resolution was chosen, so it multiplies the 96 dpi default too: 0.5 turns 96
    // into 48 and halves the result.
    if (s.gdkDpiScale.isNotEmpty())
        if (const double factor = s.gdkDpiScale.trim().getDoubleValue();
            factor >= 0.1 && factor <= 16.0)
            dpi *= factor;
    return windowScale * dpi / 96.0;
}

// For uiScale 1.5, a window at 2 and a helper at 2 give 1.5, while a window at 1 and a helper at 2
// give 0.75.
double correctedPageZoom(double uiScale, double hostScale, double helperScale) noexcept
{
    // The negated comparison also catches NaN, for which every ordering test is false; isfinite
    // adds infinity. A bad scale counts as 1, which keeps the division below from failing.
    if (!(hostScale > 0.0) || !std::isfinite(hostScale))
        hostScale = 1.0;
    if (!(helperScale > 0.0) || !std::isfinite(helperScale))
        helperScale = 1.0;
    return uiScale * hostScale / helperScale;
}

juce::String initialPageZoomScript(const juce::Component& window, double uiScale)
{
    const double correction =
        correctedPageZoom(1.0, juce::Component::getApproximateScaleFactorForComponent(&window),
                          helperPageScale(readHelperScaleSources()));
    // The ratio is tested without uiScale, so an empty result means that the helper needs no
    // correction, even when uiScale itself is not 1.
    if (std::abs(correction - 1.0) <= 0.001)
        return {};
    diagLogf("[UI-SCALE] page zoom corrected by %.3f for the web view's own scale", correction);
    // At document start the root element may not exist yet: again once the document is parsed.
    const auto once = buildPageZoomScript(uiScale * correction);
    return once + "document.addEventListener('DOMContentLoaded',function(){" + once + "});";
}

namespace
{
/** The bytes of a property of window, or empty. */
std::vector<unsigned char> readProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> bytes;
    // The length is counted in 32-bit units, so this reads at most 256 KiB. A missing property
    // also returns Success, but with format 0, and so yields an empty result.
    if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr && format == 8)
        bytes.assign(data, data + items);
    // Xlib may hand back a buffer even when the format was not the wanted one, so it is freed
    // apart from the test above.
    if (data != nullptr)
        XFree(data);
    return bytes;
}

/** The integer X settings that GTK scales by, from the settings daemon's property (the
    XSETTINGS format: a header, then per setting its type, name, serial and value). */
void parseXSettings(const std::vector<unsigned char>& p, HelperScaleSources& out)
{
    // The header takes 12 bytes, with the number of settings at offset 8. Shorter data, including
    // the empty result of a failed read, leaves out unchanged.
    if (p.size() < 12)
        return;
    const bool msb = p[0] == 1; // 'B': most significant byte first
    // Neither reader checks bounds; callers make sure beforehand that the bytes are there.
    const auto card16 = [&](size_t at)
    { return msb ? (p[at] << 8 | p[at + 1]) : (p[at] | p[at + 1] << 8); };
    const auto card32 = [&](size_t at) -> std::uint32_t
    {
        return msb ? (std::uint32_t(p[at]) << 24 | std::uint32_t(p[at + 1]) << 16 |
                      std::uint32_t(p[at + 2]) << 8 | p[at + 3])
                   : (p[at] | std::uint32_t(p[at + 1]) << 8 | std::uint32_t(p[at + 2]) << 16 |
                      std::uint32_t(p[at + 3]) << 24);
    };
    const auto padded = [](size_t n) { return (n + 3) & ~size_t{ 3 }; };
    const std::uint32_t count = card32(8);
    size_t at = 12;
    // The count comes from another process, so it is capped here, and the size checks inside the
    // loop stop at truncated data. Values found before that point are kept.
    for (std::uint32_t i = 0; i < count && i < 4096; ++i)
    {
        if (at + 4 > p.size())
            return;
        const int type = p[at];
        const size_t nameLength = (size_t)card16(at + 2);
        const size_t nameAt = at + 4;
        // Names are padded to four bytes. For "Xft/DPI" (7 bytes) in an entry at 12, the name
        // starts at 16, takes 8 bytes with padding, and after the 4-byte serial the value lies at
        // 28.
        at = nameAt + padded(nameLength) + 4; // name, then the last-change serial
        if (at > p.size())
            return;
        const std::string name(reinterpret_cast<const char*>(p.data() + nameAt), nameLength);
        if (type == 0) // integer
        {
            if (at + 4 > p.size())
                return;
            const auto value = static_cast<std::int32_t>(card32(at));
            if (name == "Gdk/WindowScalingFactor")
                out.settingsWindowScale = value;
            else if (name == "Xft/DPI")
                out.settingsDpi = value;
            else if (name == "Gdk/UnscaledDPI")
                out.settingsUnscaledDpi = value;
            at += 4;
        }
        else if (type == 1) // string
        {
            if (at + 4 > p.size())
                return;
            // Skips the length field and the padded text: a 5-byte string advances by 4 + 8 = 12.
            // A length that points past the end is caught by the check at the top of the next
            // round.
            at += 4 + padded(card32(at));
        }
        else if (type == 2) // colour
            at += 8;
        else
            return;
    }
}

/** Xft.dpi of the resource text the root window holds (what xrdb loaded), as Xlib's
    XGetDefault("Xft", "dpi") finds it: the exact name or one of its wildcard forms. */
double parseResourceDpi(const std::vector<unsigned char>& bytes)
{
    const juce::String text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    double exact = 0.0, loose = 0.0;
    // A later line replaces an earlier one of the same kind, and a value that is not a number
    // reads as 0.
    for (const auto& line : juce::StringArray::fromLines(text))
    {
        const auto name = line.upToFirstOccurrenceOf(":", false, false).trim();
        const double value = line.fromFirstOccurrenceOf(":", false, false).trim().getDoubleValue();
        if (name == "Xft.dpi")
            exact = value;
        else if (name == "Xft*dpi" || name == "*dpi" || name == "*.dpi")
            loose = value;
    }
    // The exact name wins wherever it stands in the text; a wildcard counts only when no positive
    // exact value was found.
    return exact > 0.0 ? exact : loose;
}
} // namespace

HelperScaleSources readHelperScaleSources()
{
    HelperScaleSources sources;
    sources.gdkScale = juce::SystemStats::getEnvironmentVariable("GDK_SCALE", {});
    sources.gdkDpiScale = juce::SystemStats::getEnvironmentVariable("GDK_DPI_SCALE", {});

    // A connection of its own, closed again before returning. Without a server the X fields stay
    // zero, which helperPageScale treats as unset.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return sources;
    const Window root = RootWindow(display, 0);
    sources.resourceDpi = parseResourceDpi(readProperty(display, root, XA_RESOURCE_MANAGER));
    // The selection has no owner when no settings daemon runs; the resource value read above then
    // decides the resolution. The block also ends the error trap before the display is closed.
    if (const Window owner =
            XGetSelectionOwner(display, XInternAtom(display, "_XSETTINGS_S0", False));
        owner != None)
    {
        // The owner may go between the two requests: its error must not reach the host.
        x11::ScopedErrorTrap trap(display);
        parseXSettings(
            readProperty(display, owner, XInternAtom(display, "_XSETTINGS_SETTINGS", False)),
            sources);
    }
    XCloseDisplay(display);
    return sources;
}

juce::String buildPageZoomScript(double zoom)
{
    const auto z = juce::String(formatScriptNumber(zoom, 4));
    // The zoom is stored in the window variable even when there is no root element yet to style.
    return "(function(){var z=" + z +
           ";var r=document.documentElement;if(r){r.style.zoom=String(z);}"
           "window.__quilo_pageZoom=z;})();";
}

void setWebViewPageZoom(PageScriptTarget& target, double zoom)
{
    if (!target.hasNativeWindow())
        return;
    // Checked before the correction is read, so a bad zoom neither opens an X connection nor
    // reaches the page.
    if (!std::isfinite(zoom) || zoom <= 0.0)
    {
        diagLogf("[UI-SCALE] setWebViewPageZoom: invalid zoom %.2f ignored", zoom);
        return;
    }
    const double correction = target.pageScaleCorrection();
    target.evaluateScript(buildPageZoomScript(zoom * correction));
    if (std::abs(correction - 1.0) > 0.001)
        diagLogf("[UI-SCALE] setWebViewPageZoom: pageZoom=%.2f (%.2f for the web view's own "
                 "scale)",
                 zoom, zoom * correction);
    else
        diagLogf("[UI-SCALE] setWebViewPageZoom: pageZoom=%.2f", zoom);
}

void setWebViewPageZoom(juce::WebBrowserComponent& webView, double zoom)
{
    WebViewScriptTarget target(webView);
    setWebViewPageZoom(target, zoom);
}
} // namespace alc
