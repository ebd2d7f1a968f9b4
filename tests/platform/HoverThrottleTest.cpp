/*
 * Drives the hover throttle with a clock the tests move by hand and compares the exact script text
 * returned, where an empty string means nothing is to be evaluated. Moves, scrolls and flushes
 * share one time limit, so each expectation depends on the calls and clock steps before it. The
 * tracking area test instead promotes a tree of plain records and checks flags, kept data and
 * count.
 */
#include "platform/HoverThrottle.h"
#include "platform/TrackingArea.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <clocale>

namespace alc
{
namespace
{
// The function from fn() points back at this object, so the clock must outlive the throttle and
// stay where it is; the tests declare it first. Time is in milliseconds.
struct FakeClock
{
    double now = 1000.0;
    HoverThrottle::Clock fn()
    {
        return [this] { return now; };
    }
};

TEST(ScriptNumber, OneDecimalWithoutExponentOrLocale)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // The double nearest 80.05 lies just under it, so a plain one-decimal printf would give 80.0,
    // not the 80.1 expected here. -1.25 rounds away from zero, 1e-9 shows no exponent, and 1e20 is
    // capped at 1e12.
    const Case cases[] = { { 200.0, "200.0" },
                           { 80.04, "80.0" },
                           { 80.05, "80.1" },
                           { 0.0, "0.0" },
                           { -1.25, "-1.3" },
                           { 1.0e-9, "0.0" },
                           { 12345678.9, "12345678.9" },
                           { 1.0e20, "1000000000000.0" } };
    for (const auto& c : cases)
        EXPECT_EQ(formatScriptNumber(c.value, 1), c.text) << c.value;

    // A host that switched numbers to a comma locale must not change the script.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous != nullptr ? previous : "C";
    // A null result means this locale is not installed; the check is then skipped rather than
    // failed.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr)
    {
        EXPECT_EQ(formatScriptNumber(2.5, 1), "2.5");
    }
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(HoverThrottle, ZoomConvertsViewPointsToCssPixels)
{
    FakeClock clock;
    HoverThrottle throttle(clock.fn());
    EXPECT_EQ(throttle.onPointerMoved(250, 100, 800, 600, 1.25),
              "window.__quilo_hover && window.__quilo_hover(200.0,80.0);");
    clock.now += 20;
    // A zoom of 0 (unknown) counts as 1.
    EXPECT_EQ(throttle.onPointerMoved(33.33, 7, 800, 600, 0.0),
              "window.__quilo_hover && window.__quilo_hover(33.3,7.0);");
}

TEST(HoverThrottle, EightMillisecondsSharedByHoverAndScroll)
{
    FakeClock clock;
    HoverThrottle throttle(clock.fn());

    EXPECT_EQ(throttle.onScrollWheel(), "") << "a scroll before any hover evaluates nothing";

    EXPECT_NE(throttle.onPointerMoved(10, 10, 800, 600, 1.0), "");
    clock.now += 5;
    EXPECT_EQ(throttle.onPointerMoved(30, 40, 800, 600, 1.0), "") << "5 ms later: skipped";
    EXPECT_DOUBLE_EQ(throttle.getLastCssX(), 30.0) << "but the position is kept";

    // Now 15 ms after the evaluated hover, the scroll gets through and reports the skipped move's
    // position.
    clock.now += 10;
    EXPECT_EQ(throttle.onScrollWheel(),
              "window.__quilo_scroll && window.__quilo_scroll(30.0,40.0);");
    clock.now += 7.9;
    EXPECT_EQ(throttle.onPointerMoved(50, 60, 800, 600, 1.0), "") << "the limit is shared";
    // 7.9 + 0.1 makes 8 ms since the scroll: reaching the limit is enough.
    clock.now += 0.1;
    EXPECT_EQ(throttle.onScrollWheel(),
              "window.__quilo_scroll && window.__quilo_scroll(50.0,60.0);");
    EXPECT_EQ(throttle.getHoverEvaluationCount(), 1);
}

TEST(HoverThrottle, TheLastSkippedMoveIsDeliveredOnceTheLimitAllows)
{
    FakeClock clock;
    HoverThrottle throttle(clock.fn());
    EXPECT_EQ(throttle.flushPendingHover(), "") << "nothing owed yet";
    ASSERT_NE(throttle.onPointerMoved(10, 10, 800, 600, 1.0), "");
    clock.now += 3;
    // Kept in CSS pixels: 20 / 2.0 = 10, the position the flush below delivers.
    EXPECT_EQ(throttle.onPointerMoved(20, 20, 800, 600, 2.0), "");
    EXPECT_TRUE(throttle.hasPendingHover());
    EXPECT_EQ(throttle.flushPendingHover(), "") << "still within 8 ms";
    clock.now += 5;
    EXPECT_EQ(throttle.flushPendingHover(),
              "window.__quilo_hover && window.__quilo_hover(10.0,10.0);");
    EXPECT_EQ(throttle.getHoverEvaluationCount(), 2);
    clock.now += 50;
    EXPECT_EQ(throttle.flushPendingHover(), "") << "delivered once";

    // A scroll that gets the slot settles hover itself: nothing owed afterwards.
    clock.now += 50;
    throttle.onPointerMoved(30, 30, 800, 600, 1.0);
    clock.now += 1;
    // Skipped 1 ms after an evaluated move, so a hover is owed until the scroll takes the slot.
    throttle.onPointerMoved(40, 40, 800, 600, 1.0);
    clock.now += 10;
    EXPECT_NE(throttle.onScrollWheel(), "");
    clock.now += 50;
    EXPECT_EQ(throttle.flushPendingHover(), "");
}

TEST(HoverThrottle, OutsideTheViewNothingIsEvaluatedOrStored)
{
    FakeClock clock;
    HoverThrottle throttle(clock.fn());
    ASSERT_NE(throttle.onPointerMoved(100, 100, 800, 600, 1.0), "");
    // The far edges count as outside: x = 800 in a view 800 wide is rejected, just as negative
    // values are.
    for (auto [x, y] : { std::pair{ -1.0, 5.0 }, { 5.0, -0.5 }, { 800.0, 5.0 }, { 5.0, 600.0 } })
    {
        clock.now += 50;
        EXPECT_EQ(throttle.onPointerMoved(x, y, 800, 600, 1.0), "") << x << "," << y;
    }
    EXPECT_DOUBLE_EQ(throttle.getLastCssX(), 100.0);
    EXPECT_DOUBLE_EQ(throttle.getLastCssY(), 100.0);
}

TEST(HoverThrottle, LogsTheFirstFiveAndEveryTwoHundredth)
{
    FakeClock clock;
    HoverThrottle throttle(clock.fn());
    test::LogCapture log;
    for (int i = 0; i < 401; ++i)
    {
        // 10 ms clears the limit, so all 401 moves are evaluated and numbered.
        clock.now += 10;
        throttle.onPointerMoved(250, 100, 800, 600, 1.25);
    }
    const auto lines = log.linesContaining("[HOVER] bridge eval #");
    ASSERT_EQ(lines.size(), 7);
    const char* expected[] = { "#1 ", "#2 ", "#3 ", "#4 ", "#5 ", "#200 ", "#400 " };
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(lines[i].contains(expected[i])) << lines[i];
    EXPECT_TRUE(lines[0].contains("[HOVER] bridge eval #1 zoom=1.25 css=(200.0,80.0)"));
}

TrackingAreaRecord area(unsigned options,
                        std::optional<std::map<std::string, std::string>> info = {})
{
    TrackingAreaRecord a;
    a.options = options;
    a.x = 1;
    a.width = 10;
    a.height = 20;
    a.userInfo = std::move(info);
    return a;
}

TEST(TrackingArea, PromotesEnterExitMoveAreasOfWebViewsOnce)
{
    TrackingViewNode root; // host content view, not a web view
    root.trackingAreas.push_back(area(0x01 | 0x02 | 0x20));
    TrackingViewNode web;
    web.isWebView = true;
    web.trackingAreas.push_back(
        area(0x01 | 0x02 | 0x20 | 0x200, std::map<std::string, std::string>{ { "k", "v" } }));
    web.trackingAreas.push_back(area(0x02 | 0x20)); // moves without enter/exit: untouched
    TrackingViewNode nestedWeb;
    nestedWeb.isWebView = true;
    // Already has 0x80 but also 0x20, so it still counts as one to promote and loses 0x20.
    nestedWeb.trackingAreas.push_back(area(0x01 | 0x02 | 0x80 | 0x20));
    // Children are stored by value: a node must be complete before it is pushed, and results are
    // read through root, not through these locals.
    web.subviews.push_back(nestedWeb);
    root.subviews.push_back(web);

    test::LogCapture log;
    EXPECT_EQ(promoteTrackingAreasAndLog(root), 2);
    EXPECT_EQ(root.trackingAreas[0].options, 0x01u | 0x02u | 0x20u) << "not a web view";

    const auto& areas = root.subviews[0].trackingAreas;
    ASSERT_EQ(areas.size(), 2u);
    // The promoted area was taken out and its replacement appended, which is why the untouched one
    // now comes first. The replacement has 0x80 in place of 0x20 and keeps 0x200.
    EXPECT_EQ(areas[0].options, 0x02u | 0x20u);
    EXPECT_EQ(areas[1].options, 0x01u | 0x02u | 0x80u | 0x200u);
    EXPECT_EQ(areas[1].x, 1.0);
    EXPECT_EQ(areas[1].height, 20.0);
    ASSERT_TRUE(areas[1].userInfo.has_value());
    EXPECT_EQ(areas[1].userInfo->at("k"), "v");
    EXPECT_EQ(areas[1].userInfo->at(kTrackingPromotedMarker), "yes");
    EXPECT_EQ(root.subviews[0].subviews[0].trackingAreas[0].options, 0x01u | 0x02u | 0x80u);

    EXPECT_EQ(promoteTrackingAreasAndLog(root), 0) << "idempotent";
    const auto lines = log.linesContaining("[HOVER] promoted");
    ASSERT_EQ(lines.size(), 1) << "logged only when something was replaced";
    EXPECT_TRUE(lines[0].contains("[HOVER] promoted 2 tracking area(s) \xe2\x86\x92 ActiveAlways"));

    // An area the web view adds later is promoted on the next call.
    root.subviews[0].trackingAreas.push_back(area(0x01 | 0x02));
    EXPECT_EQ(promoteTrackingAreas(root), 1);
    EXPECT_EQ(root.subviews[0].trackingAreas.back().options, 0x01u | 0x02u | 0x80u);
}
} // namespace
} // namespace alc
