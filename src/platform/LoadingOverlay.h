#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace juce
{
class Component;
class WebBrowserComponent;
} // namespace juce

namespace alc
{
/**
    The native loading overlay: a plain surface in the application background with the bouncing
    kaomoji, covering the web view from the editor's first tick with a peer until the page
    reports that its splash is gone. Destroying it takes it off the screen.

    On Linux the web view is an embedded native window that paints over every JUCE component, so
    the overlay is a native X11 window of its own, stacked above it. Message thread.
*/
class LoadingOverlay
{
public:
    virtual ~LoadingOverlay() = default;
    /** Right after the web view was added: stack the overlay directly above it, same frame. */
    virtual void promoteAboveWebView(juce::WebBrowserComponent& webView) = 0;
    /** The editor's resize: follow the web view's frame. */
    virtual void resize(juce::WebBrowserComponent& webView) = 0;
};

/** An overlay attached to the editor's native window, or empty (logged) when none could be. */
std::unique_ptr<LoadingOverlay> createLoadingOverlay(juce::Component& editor,
                                                     juce::Colour background);

/** The kaomoji image: 180 x 32 points. */
constexpr int kKaomojiWidth = 180;
constexpr int kKaomojiHeight = 32;

/** Where the image sits in an overlay of the given size: centred (integer division). */
juce::Rectangle<int> kaomojiFrameFor(int overlayWidth, int overlayHeight) noexcept;

/** The bounce: vertical offset in points at a time since the start, from 0 up to -8 in 0.6 s
    and back (autoreverse, forever), on the ease-in-ease-out curve (cubic Bezier 0.42, 0, 0.58,
    1). Negative is up. */
double kaomojiBounceOffsetAt(double seconds) noexcept;

constexpr double kBounceDistance = 8.0;
constexpr double kBounceHalfPeriodSeconds = 0.6;

/** The folder with "kaomoji.png" and "kaomoji@2x.png": the bundle's Contents/Resources beside
    the loaded plug-in binary (Contents/<arch>/<name>.so), else the folder of the executable
    (the Standalone ships them beside itself). A non-existent file when neither has them. */
juce::File findKaomojiFolder();
} // namespace alc
