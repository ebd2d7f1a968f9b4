// Numbers that programs read (JSON bodies, page scripts, log lines) under a locale with a
// decimal comma, which the framework switches the process to the first time it shapes text.
#include "support/CommaLocale.h"
#include "audio/AudioPlayer.h"
#include "cache/CachedTracks.h"
#include "core/ClassicNumbers.h"
#include "core/DiagnosticLog.h"
#include "platform/ScriptNumber.h"
#include "support/LogCapture.h"
#include "web/ResourceProvider.h"

#include <gtest/gtest.h>

namespace
{
juce::String bodyText(const std::optional<alc::ResourceProvider::Resource>& r)
{
    return r ? juce::String::fromUTF8(reinterpret_cast<const char*>(r->data.data()),
                                      (int)r->data.size())
             : juce::String("<none>");
}
} // namespace

TEST(CommaLocale, NumbersInBodiesScriptsAndLogLinesKeepTheirDecimalPoint)
{
    alc::test::CommaLocale comma;
    ASSERT_TRUE(comma.problem().isEmpty()) << comma.problem();

    alc::ResourceProvider::Callbacks callbacks;
    callbacks.getWaveformPeaksFn = [] { return std::vector<float>{ 0.5f, -1.0f, 0.25f }; };
    callbacks.getSystemInfoFn = []
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("ratio", 0.5);
        return juce::var(o);
    };
    const alc::ResourceProvider provider(callbacks, juce::File::createTempFile("no-bundle"));
    const auto peaks = bodyText(provider.getResource("/api/waveform-peaks"));
    EXPECT_EQ(peaks, "[0.500000,-1.000000,0.250000]");
    EXPECT_EQ(juce::JSON::parse(peaks).size(), 3);
    const auto info = bodyText(provider.getResource("/api/system-info.json"));
    EXPECT_TRUE(info.contains("\"ratio\": 0.5") && !info.contains("0,5")) << info;

    EXPECT_EQ(alc::toFixed(-0.25, 6), "-0.250000");
    EXPECT_EQ(alc::toFixed(1234567.5, 1), "1234567.5") << "no digit grouping";
    EXPECT_EQ(alc::formatScriptNumber(1.25, 4), "1.2500"); // page zoom and hover scripts
    EXPECT_EQ(juce::String(0.5), "0.5");

    alc::test::LogCapture log;
    alc::diagLogf("[TEST] fixed=%.3f general=%g exp=%.1e", -1.25, 2.5, 1500.0);
    alc::AudioPlayer player; // one of the product's own lines with a "%.1f"
    EXPECT_FALSE(player.loadAndPlay({}, 120.5, {}));
    EXPECT_EQ(log.linesContaining("[TEST] fixed=-1.250 general=2.5 exp=1.5e+03").size(), 1)
        << log.text();
    EXPECT_EQ(log.linesContaining("selectBpm REJECTED hostBpm=120.5 selectedBpm=0").size(), 1)
        << log.text();

    // A clip's warp markers are read the C way too: "3.75" is not 3 under a decimal comma.
    EXPECT_DOUBLE_EQ(
        alc::cachedtracks::tempoFromWarpMarkers("<WarpMarker SecTime=\"0\" BeatTime=\"0\" />"
                                                "<WarpMarker SecTime=\"3.75\" BeatTime=\"8\" />"),
        128.0);

    // Only the formatting is classic: the process itself stays in the user's locale.
    char text[16];
    std::snprintf(text, sizeof(text), "%.1f", 0.5);
    EXPECT_STREQ(text, "0,5");
}
