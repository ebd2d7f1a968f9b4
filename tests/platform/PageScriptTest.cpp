#include "platform/Colours.h"
#include "platform/HoverPolyfill.h"
#include "platform/PageZoom.h"
#include "platform/WindowChrome.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace alc
{
namespace
{
struct RecordingTarget : PageScriptTarget
{
    bool window = true;
    juce::StringArray scripts;
    bool hasNativeWindow() const override { return window; }
    void evaluateScript(const juce::String& script) override { scripts.add(script); }
};

TEST(PageZoom, ZoomsThroughThePageAndLogs)
{
    RecordingTarget target;
    test::LogCapture log;
    setWebViewPageZoom(target, 1.25);
    ASSERT_EQ(target.scripts.size(), 1);
    EXPECT_TRUE(target.scripts[0].contains("var z=1.2500;")) << target.scripts[0];
    EXPECT_TRUE(target.scripts[0].contains("r.style.zoom=String(z)"));
    EXPECT_TRUE(log.text().contains("[UI-SCALE] setWebViewPageZoom: pageZoom=1.25"));

    for (double bad : { 0.0, -1.0, std::nan("") })
        setWebViewPageZoom(target, bad);
    EXPECT_EQ(target.scripts.size(), 1);
    EXPECT_EQ(log.linesContaining("invalid zoom").size(), 3);

    RecordingTarget noWindow;
    noWindow.window = false;
    setWebViewPageZoom(noWindow, 2.0);
    EXPECT_TRUE(noWindow.scripts.isEmpty());
}

TEST(UnderPageBackground, ZeroSpecificityRuleInTheAppColour)
{
    const auto script = getUnderPageBackgroundJavaScript(kBgApp);
    EXPECT_TRUE(script.contains(":where(html){background-color:#151517}")) << script;
    EXPECT_TRUE(script.contains("style.disabled = !!own")) << "steps aside for the page's own";
    EXPECT_EQ(getUnderPageBackgroundJavaScript(kBgApp.withAlpha(0.2f)), script)
        << "the colour's own alpha is not used";

    RecordingTarget target;
    test::LogCapture log;
    tintWebViewUnderPageBackground(target, kBgApp);
    EXPECT_EQ(target.scripts, juce::StringArray(script));
    EXPECT_TRUE(log.text().contains("[STARTUP] setUnderPageBackgroundColor applied"));
}

TEST(HoverScript, NamesThePageContract)
{
    const juce::String script(getHoverPolyfillJavaScript());
    for (const char* name :
         { "window.__quilo_hover", "window.__quilo_scroll", "'quilo-hover'",
           "SCROLL_SETTLE_MS = 120", "addEventListener('mousemove'", "addEventListener('wheel'" })
        EXPECT_TRUE(script.contains(name)) << name;
}

TEST(Inspection, ReportsWhatLinuxReaches)
{
    test::LogCapture log;
    enableWebViewInspection();
    const auto lines = log.linesContaining("[Inspector] ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("remote inspector")) << lines[0];
    EXPECT_FALSE(lines[0].contains("WKWebView")) << "no macOS wording on Linux";
}
} // namespace
} // namespace alc
