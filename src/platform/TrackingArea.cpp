/*
 * Walks a tree of view records and replaces hover areas in web views with marked, always-active
 * copies. The marker is what keeps a repeated call from replacing the same areas again, and the
 * count of replacements decides whether a log line is written.
 */
#include "platform/TrackingArea.h"

#include "core/DiagnosticLog.h"

namespace alc
{
namespace
{
// Both bits must be set: options 0x01 alone do not qualify. For the marker only the key's presence
// counts, not its value.
bool needsPromotion(const TrackingAreaRecord& area)
{
    const unsigned wanted = kTrackingMouseEnteredAndExited | kTrackingMouseMoved;
    if ((area.options & wanted) != wanted)
        return false;
    return !(area.userInfo && area.userInfo->count(kTrackingPromotedMarker) > 0);
}
} // namespace

int promoteTrackingAreas(TrackingViewNode& view)
{
    int replaced = 0;
    if (view.isWebView)
    {
        const auto snapshot = view.trackingAreas; // the list changes while we go
        for (const auto& old : snapshot)
        {
            if (!needsPromotion(old))
                continue;

            TrackingAreaRecord promoted = old;
            promoted.userInfo = old.userInfo.value_or(std::map<std::string, std::string>{});
            (*promoted.userInfo)[kTrackingPromotedMarker] = "yes";
            // For example, 0x23 (both mouse bits, key window only) becomes 0x83.
            promoted.options = promotedTrackingOptions(old.options);

            auto& areas = view.trackingAreas;
            for (auto it = areas.begin(); it != areas.end(); ++it)
            {
                // The very area that was added: every field equal, coordinates bit for bit.
                const std::equal_to<> same;
                // Records carry no identifier, so the original is found by comparing all its
                // fields. One match is erased per replacement, so identical duplicates are each
                // replaced in turn.
                if (it->options == old.options && it->owner == old.owner && same(it->x, old.x) &&
                    same(it->y, old.y) && same(it->width, old.width) &&
                    same(it->height, old.height) && it->userInfo == old.userInfo)
                {
                    areas.erase(it);
                    break;
                }
            }
            areas.push_back(std::move(promoted));
            ++replaced;
        }
    }

    // Children are visited whether or not this view is a web view, since one may sit at any depth.
    for (auto& child : view.subviews)
        replaced += promoteTrackingAreas(child);
    return replaced;
}

int promoteTrackingAreasAndLog(TrackingViewNode& root)
{
    const int count = promoteTrackingAreas(root);
    if (count > 0)
        diagLogf("[HOVER] promoted %d tracking area(s) \xe2\x86\x92 ActiveAlways", count);
    return count;
}
} // namespace alc
