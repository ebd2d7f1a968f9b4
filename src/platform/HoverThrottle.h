#pragma once

#include <functional>
#include <string>

namespace juce
{
class WebBrowserComponent;
}

namespace alc
{
/** Writes a finite value with exactly `decimals` digits after the point, never in exponent form
    and always with '.', whatever the process's C locale says (a host may set LC_NUMERIC, and a
    comma would break the script). Non-finite values are written as 0. Any thread. */
std::string formatScriptNumber(double value, int decimals);

/** The script text that calls a page function with a position: for "__quilo_hover",
    "window.__quilo_hover && window.__quilo_hover(200.0,80.0);". */
std::string buildHoverCallScript(const char* functionName, double cssX, double cssY);

/**
    The native side of the hover bridge: turns cursor positions in the web view into calls of
    the page's `__quilo_hover` / `__quilo_scroll`.

    One evaluation per 8 ms, shared by hover and scroll; a skipped move still updates the stored
    position, and a scroll uses the last stored position (none yet: nothing happens). Positions
    are CSS pixels (view point / page zoom) with one decimal. The 1st to 5th and every 200th
    hover evaluation are logged.

    A platform adapter that sees native pointer events owns one of these and evaluates what it
    returns (on Linux the page's own feeder does the same job in the page). Message thread.
*/
class HoverThrottle
{
public:
    using Clock = std::function<double()>; // milliseconds, monotonic

    static constexpr double kMinIntervalMs = 8.0;

    /** The default clock is JUCE's high-resolution millisecond counter. */
    explicit HoverThrottle(Clock clockMs = {});

    /** A pointer move at (viewX, viewY) in a view of viewWidth x viewHeight points, top-left
        origin; pageZoom <= 0 counts as 1. Returns the script to evaluate, or an empty string
        (outside the view or within 8 ms of the last evaluation). */
    std::string onPointerMoved(double viewX, double viewY, double viewWidth, double viewHeight,
                               double pageZoom);

    /** A wheel event. Returns the script to evaluate, or an empty string. */
    std::string onScrollWheel();

    /** A move that was skipped is still owed to the page: without it a cursor that stops right
        after a quick move keeps the hover of where it was. The adapter calls this 8 ms after a
        skipped move (a timer); it returns the hover script once the limit allows, else empty. */
    std::string flushPendingHover();
    bool hasPendingHover() const noexcept { return pendingHover; }

    int getHoverEvaluationCount() const noexcept { return evalCounter; }
    double getLastCssX() const noexcept { return lastCssX; }
    double getLastCssY() const noexcept { return lastCssY; }

private:
    bool claimEvaluationSlot();
    std::string evaluateHover(double zoom);

    Clock clock;
    double lastEvalMs = 0.0;
    bool evaluatedBefore = false;
    int evalCounter = 0;
    bool pendingHover = false;
    double lastZoom = 1.0;
    double lastCssX = -1.0;
    double lastCssY = -1.0;
};

/** Editor hooks, message thread. On Linux the page's own listeners feed the hover script (the
    pointer never reaches the plug-in's window), so the bridge only records which web view it
    serves and logs how hover is fed; one bridge per process, the first web view keeps it. */
void installHoverEventBridge(juce::WebBrowserComponent& webView);
void uninstallHoverEventBridge();
bool isHoverEventBridgeInstalled() noexcept;
} // namespace alc
