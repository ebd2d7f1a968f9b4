#pragma once

#include "platform/PageZoom.h"

#include <juce_graphics/juce_graphics.h>

namespace juce
{
class Component;
class WebBrowserComponent;
} // namespace juce

namespace alc
{
/** Page script that paints the canvas under the page's content in `colour` (opaque). It is a
    zero-specificity rule, so any background the page sets itself still wins; what it replaces
    is WebKit's white where the page paints nothing. Install it as a user script so it is in
    place before the first paint of every load. Any thread. */
juce::String getUnderPageBackgroundJavaScript(juce::Colour colour);

/** Message thread. Applies the same rule to the page that is loaded now and logs it; nothing
    happens without a native window. */
void tintWebViewUnderPageBackground(PageScriptTarget& target, juce::Colour colour);
void tintWebViewUnderPageBackground(juce::WebBrowserComponent& webView, juce::Colour colour);

/** Message thread. Asks for the dark variant of the host's top-level window, the one the window
    manager decorates (X11: "_GTK_THEME_VARIANT" = "dark", honoured by GTK-aware window managers;
    others ignore it). Logs a missing peer, native window or top-level window. */
void tintHostWindowChrome(juce::Component& component);

/** Message thread. The web inspector: JUCE runs WebKitGTK in a helper process whose settings
    (developer extras) cannot be reached from here, so this only reports what is available. */
void enableWebViewInspection();
} // namespace alc
