#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace juce
{
class WebBrowserComponent;
}

namespace alc
{
/** Tracking-area option bits, as the macOS tracking areas define them. */
constexpr unsigned kTrackingMouseEnteredAndExited = 0x01;
constexpr unsigned kTrackingMouseMoved = 0x02;
constexpr unsigned kTrackingActiveInKeyWindow = 0x20;
constexpr unsigned kTrackingActiveAlways = 0x80;

/** User-info key that marks an area this program already promoted. */
constexpr const char* kTrackingPromotedMarker = "QuiloHoverPromoted";

/** A platform-neutral picture of one tracking area: what the promotion reads and rewrites. A
    macOS adapter maps NSTrackingArea to it and back. */
struct TrackingAreaRecord
{
    unsigned options = 0;
    double x = 0, y = 0, width = 0, height = 0;
    const void* owner = nullptr;
    std::optional<std::map<std::string, std::string>> userInfo; // none: no dictionary at all
};

struct TrackingViewNode
{
    bool isWebView = false;
    std::vector<TrackingAreaRecord> trackingAreas;
    std::vector<TrackingViewNode> subviews;
};

/** The options a promoted area gets: always active instead of only in the key window, every
    other bit kept. */
constexpr unsigned promotedTrackingOptions(unsigned options) noexcept
{
    return (options & ~(kTrackingActiveInKeyWindow | kTrackingActiveAlways)) |
           kTrackingActiveAlways;
}

/** Replaces, in every web view of the subtree, each area that reports enter/exit and moves and
    carries no marker by an always-active copy with the marker (removed, then the copy added at
    the end, as the view's own add call would). Returns the number replaced; a second call
    replaces only areas created since. */
int promoteTrackingAreas(TrackingViewNode& view);

/** promoteTrackingAreas plus its log line "[HOVER] promoted %d tracking area(s) → ActiveAlways"
    when anything was replaced. Message thread. */
int promoteTrackingAreasAndLog(TrackingViewNode& root);

/** Editor hook (resize and after creation), message thread. X11 has no tracking areas: the
    embedded web view always receives pointer motion, so there is nothing to promote. */
void promoteHoverTracking(juce::WebBrowserComponent& webView);
} // namespace alc
