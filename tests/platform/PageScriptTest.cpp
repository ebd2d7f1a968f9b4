/*
 * Checks the scripts and log lines made for page zoom, the background behind the page and hover
 * support, without a web view. RecordingTarget stands in for the view and collects the scripts
 * handed to it; the tests look for fragments of their text and do not run them. For zoom, the
 * scale that the helper process applies by itself is worked out first and then divided out, and
 * both steps are tested alone before a target supplies its own correction.
 */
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
    // When false, the zoom call must not send a script.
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

    // Zero, a negative number and NaN are refused: the script count stays at 1 and each refusal
    // logs one line.
    for (double bad : { 0.0, -1.0, std::nan("") })
        setWebViewPageZoom(target, bad);
    EXPECT_EQ(target.scripts.size(), 1);
    EXPECT_EQ(log.linesContaining("invalid zoom").size(), 3);

    RecordingTarget noWindow;
    noWindow.window = false;
    setWebViewPageZoom(noWindow, 2.0);
    EXPECT_TRUE(noWindow.scripts.isEmpty());
}

TEST(PageZoom, TheHelpersOwnScaleIsUndone)
{
    // Measured with the real helper on Xvfb (the page's viewport against its 410-pixel window)
    // where marked; the desktop cases follow how GTK reads its settings.
    const struct
    {
        const char* what;
        // Filled by position: GDK_SCALE, GDK_DPI_SCALE, three values from the X settings, then
        // Xft.dpi. Window scale and font scale multiply, so GDK_SCALE=2 with 192 dpi gives 2 * 192
        // / 96 = 4. The X settings hold dpi in 1024ths and win over Xft.dpi: 120 * 1024 gives 120
        // / 96 = 1.25 although Xft.dpi says 192.
        HelperScaleSources sources;
        double helperScale;
    } cases[] = {
        { "nothing set", {}, 1.0 },
        { "Xft.dpi 192 (measured)", { {}, {}, 0, 0, 0, 192.0 }, 2.0 },
        { "Xft.dpi 144 (measured)", { {}, {}, 0, 0, 0, 144.0 }, 1.5 },
        { "GDK_SCALE=2 (measured)", { "2", {}, 0, 0, 0, 0.0 }, 2.0 },
        { "GDK_DPI_SCALE=2 (measured)", { {}, "2", 0, 0, 0, 0.0 }, 2.0 },
        { "GDK_SCALE=2 GDK_DPI_SCALE=0.5 (measured)", { "2", "0.5", 0, 0, 0, 0.0 }, 1.0 },
        { "GDK_SCALE=2 and Xft.dpi 192 (measured)", { "2", {}, 0, 0, 0, 192.0 }, 4.0 },
        { "X settings Xft/DPI 120", { {}, {}, 0, 120 * 1024, 0, 192.0 }, 1.25 },
        { "a desktop scaling windows by 2", { {}, {}, 2, 192 * 1024, 96 * 1024, 0.0 }, 2.0 },
        { "GDK_SCALE wins over the X settings", { "1", {}, 2, 96 * 1024, 96 * 1024, 0.0 }, 1.0 },
        { "nonsense is unset", { "two", "-3", 99, 5, 0, 1.0e9 }, 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(helperPageScale(c.sources), c.helperScale) << c.what;

    // The zoom: the editor's scale, times the window's scale, over the helper's.
    EXPECT_DOUBLE_EQ(correctedPageZoom(1.0, 1.0, 2.0), 0.5);
    EXPECT_DOUBLE_EQ(correctedPageZoom(1.25, 2.0, 2.0), 1.25);
    EXPECT_DOUBLE_EQ(correctedPageZoom(1.5, 2.0, 1.0), 3.0);
    // A window scale of 0 and a helper scale of NaN both count as 1, so a failed measurement
    // leaves the zoom unchanged.
    EXPECT_DOUBLE_EQ(correctedPageZoom(1.0, 0.0, std::nan("")), 1.0);

    struct Corrected : RecordingTarget
    {
        double pageScaleCorrection() const override { return 0.5; }
    } corrected;
    test::LogCapture log;
    // 1.25 * 0.5 = 0.625: the script carries four decimals, the log line two, next to the zoom
    // that was asked for.
    setWebViewPageZoom(corrected, 1.25);
    ASSERT_EQ(corrected.scripts.size(), 1);
    EXPECT_TRUE(corrected.scripts[0].contains("var z=0.6250;")) << corrected.scripts[0];
    EXPECT_TRUE(log.text().contains("pageZoom=1.25 (0.62 for the web view's own scale)"))
        << log.text();
}

TEST(UnderPageBackground, ZeroSpecificityRuleInTheAppColour)
{
    // :where() adds no specificity, so an html rule of the page's own wins over this one.
    const auto script = getUnderPageBackgroundJavaScript(kBgApp);
    EXPECT_TRUE(script.contains(":where(html){background-color:#151517}")) << script;
    EXPECT_TRUE(script.contains("style.disabled = !!own")) << "steps aside for the page's own";
    EXPECT_EQ(getUnderPageBackgroundJavaScript(kBgApp.withAlpha(0.2f)), script)
        << "the colour's own alpha is not used";

    RecordingTarget target;
    test::LogCapture log;
    tintWebViewUnderPageBackground(target, kBgApp);
    // Compares the whole list, so exactly one script, the same text as above, may be sent.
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
