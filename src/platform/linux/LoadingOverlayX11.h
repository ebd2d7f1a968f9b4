#pragma once

#include "platform/LoadingOverlay.h"

namespace alc
{
/** The overlay with an explicit image folder (tests; the editor uses createLoadingOverlay).
    The web view parameters of the returned overlay may be any component standing where the
    web view's embedded window is. */
std::unique_ptr<LoadingOverlay> createLoadingOverlayWithImages(juce::Component& editor,
                                                               juce::Colour background,
                                                               const juce::File& imageFolder);

/** The overlay's operations on a plain component (what the web view overloads call). */
void promoteLoadingOverlayAbove(LoadingOverlay& overlay, juce::Component& webView);
void resizeLoadingOverlayTo(LoadingOverlay& overlay, juce::Component& webView);

/** The overlay's X11 window, 0 when it has none (tests). */
unsigned long getLoadingOverlayWindow(const LoadingOverlay& overlay);
} // namespace alc
