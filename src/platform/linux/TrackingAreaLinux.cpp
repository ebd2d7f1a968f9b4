#include "platform/TrackingArea.h"

namespace alc
{
void promoteHoverTracking(juce::WebBrowserComponent&)
{
    // X11 delivers motion to whichever window is under the pointer, focused or not; the hover
    // script's own listeners pick it up inside the page.
}
} // namespace alc
