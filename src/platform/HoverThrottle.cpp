/*
 * Turns native cursor and wheel input into short script calls, at most one per interval. A move
 * inside the view stores its CSS position first and then claims the shared slot; a refused move is
 * marked pending, and a later flush, move or scroll settles it. Numbers are formatted by hand from
 * scaled integers, independent of the locale.
 */
#include "platform/HoverThrottle.h"

#include "core/DiagnosticLog.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace alc
{
std::string formatScriptNumber(double value, int decimals)
{
    if (!std::isfinite(value))
        value = 0.0;
    decimals = juce::jlimit(0, 9, decimals);

    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;

    // Clamp far below int64's range: such positions are nonsense anyway.
    const double clamped = juce::jlimit(-1.0e12, 1.0e12, value);
    const auto scaled = static_cast<std::int64_t>(std::llround(clamped * (double)scale));
    // The sign comes from the rounded value, so -0.04 with one decimal gives 0.0, not -0.0.
    const bool negative = scaled < 0;
    const std::uint64_t magnitude = negative ? (std::uint64_t)(-scaled) : (std::uint64_t)scaled;

    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / (std::uint64_t)scale);
    if (decimals > 0)
    {
        std::string fraction = std::to_string(magnitude % (std::uint64_t)scale);
        text += '.';
        // Restores zeros lost in the remainder: 12.05 with two decimals is 1205, whose remainder 5
        // becomes 05.
        text.append((size_t)decimals - fraction.size(), '0');
        text += fraction;
    }
    return text;
}

std::string buildHoverCallScript(const char* functionName, double cssX, double cssY)
{
    const std::string fn = std::string("window.") + functionName;
    return fn + " && " + fn + "(" + formatScriptNumber(cssX, 1) + "," +
           formatScriptNumber(cssY, 1) + ");";
}

HoverThrottle::HoverThrottle(Clock clockMs) : clock(std::move(clockMs))
{
    if (!clock)
        clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
}

bool HoverThrottle::claimEvaluationSlot()
{
    const double now = clock();
    // The flag lets the first call pass whatever the clock reads; a refusal leaves lastEvalMs
    // alone, so rapid moves can't keep postponing the next slot.
    if (evaluatedBefore && now - lastEvalMs < kMinIntervalMs)
        return false;
    evaluatedBefore = true;
    lastEvalMs = now;
    return true;
}

std::string HoverThrottle::onPointerMoved(double viewX, double viewY, double viewWidth,
                                          double viewHeight, double pageZoom)
{
    // Same test as a half-open rectangle: the far edges belong to the neighbour.
    if (!(viewX >= 0.0 && viewY >= 0.0 && viewX < viewWidth && viewY < viewHeight))
        return {};

    lastZoom = pageZoom > 0.0 ? pageZoom : 1.0;
    lastCssX = viewX / lastZoom;
    lastCssY = viewY / lastZoom;

    if (!claimEvaluationSlot())
    {
        pendingHover = true;
        return {};
    }
    return evaluateHover(lastZoom);
}

std::string HoverThrottle::evaluateHover(double zoom)
{
    pendingHover = false;
    const int n = evalCounter++;
    if (n < 5 || (n + 1) % 200 == 0)
        diagLogf("[HOVER] bridge eval #%d zoom=%.2f css=(%.1f,%.1f)", n + 1, zoom, lastCssX,
                 lastCssY);
    return buildHoverCallScript("__quilo_hover", lastCssX, lastCssY);
}

std::string HoverThrottle::flushPendingHover()
{
    // Pending is tested first, so a flush with nothing owed does not use up the slot.
    if (!pendingHover || !claimEvaluationSlot())
        return {};
    return evaluateHover(lastZoom);
}

std::string HoverThrottle::onScrollWheel()
{
    // Still at its initial -1: accepted moves store only values of zero or more.
    if (lastCssX < 0.0)
        return {};
    if (!claimEvaluationSlot())
        return {};
    pendingHover = false; // the scroll's settle restores hover at this position
    return buildHoverCallScript("__quilo_scroll", lastCssX, lastCssY);
}
} // namespace alc
