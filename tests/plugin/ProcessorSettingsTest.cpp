// The processor's side of the settings: onboarding saved at once, and the persisted state the
// page reads (no store here, so tokens are in memory only).
#include "SettingsFixtures.h"
#include "cache/FreeTrackSeeder.h"
#include "net/PrefetchManager.h"
#include "plugin/Bridge.h"
#include "plugin/PluginProcessor.h"
#include "telemetry/TelemetryClient.h"

#include <gtest/gtest.h>

using namespace alc;
using namespace alc::test;

TEST(ProcessorSettings, OnboardingIsSavedAtOnceAndPersistedStateReadsTheSettings)
{
    const auto file = freshSettingsFile();
    // No free tracks for this processor's seeder.
    FreeTrackSeeder::setBundledDirForTesting(file.getSiblingFile("no-free-tracks"));
    // The processor's reports stay on this machine (nothing listens there).
    TelemetryClient::setServiceBaseUrlForTesting("http://127.0.0.1:9");

    CratewellProcessor processor;
    processor.setOnboardingCompleted(true);
    // A separate object reads the file, so the flag was saved by the setter itself; the test never
    // calls save.
    EXPECT_TRUE(GlobalSettings().onboardingCompleted);

    // Set on the live settings and not saved, so the state below can only come from the
    // processor's own object in memory.
    processor.getSettings().accessToken = "at-1";
    processor.getSettings().refreshToken = "rt-2";
    processor.getSettings().filterStateJson = "{\"genre\":\"house\"}";

    const auto state = processor.getPersistedStateVar();
    juce::StringArray names;
    for (const auto& prop : state.getDynamicObject()->getProperties())
        names.add(prop.name.toString());
    EXPECT_EQ(names.joinIntoString(","), "at,rt,filterState,currentTrackId,isPlaying,volume");
    EXPECT_EQ(state["at"].toString(), "at-1");
    EXPECT_EQ(state["rt"].toString(), "rt-2");
    // The filter state is passed on as JSON text, not as a parsed object.
    EXPECT_TRUE(state["filterState"].isString());
    EXPECT_EQ(state["filterState"].toString(), "{\"genre\":\"house\"}");
    EXPECT_EQ(state["currentTrackId"].toString(), "");
    EXPECT_FALSE(static_cast<bool>(state["isPlaying"]));
    FreeTrackSeeder::setBundledDirForTesting({});
    EXPECT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
    TelemetryClient::setServiceBaseUrlForTesting({});
}

// Without a store the save still takes effect in memory, and the page is told so with kept set to
// false. The tokens must work for this session but never reach the file.
TEST(ProcessorSettings, TokensKeptInMemoryOnlyAreReportedToThePage)
{
    const auto file = freshSettingsFile();
    FreeTrackSeeder::setBundledDirForTesting(file.getSiblingFile("no-free-tracks"));
    TelemetryClient::setServiceBaseUrlForTesting("http://127.0.0.1:9");
    {
        CratewellProcessor processor;
        juce::SharedResourcePointer<PrefetchManager> prefetch;
        std::vector<std::pair<juce::String, juce::var>> events;
        Bridge bridge(processor, *prefetch,
                      [&](const juce::String& name, const juce::var& payload) {
                          events.push_back({ name, payload });
                      });

        // No session bus here: the store cannot be reached, so the sign-in ends with the session.
        bridge.handleSaveTokens(juce::JSON::parse(R"({"at":"at-secret","rt":"rt-secret"})"));
        // ASSERT guards the indexing below: with no event, events[0] would be out of bounds.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "tokensKept");
        EXPECT_EQ(juce::JSON::toString(events[0].second, true), R"({"kept": false})");
        EXPECT_EQ(processor.getSettings().accessToken, "at-secret");
        // Both tokens contain "secret", so one search covers them. If no file was written,
        // loadFileAsString gives an empty string and the check still holds.
        EXPECT_FALSE(file.loadFileAsString().contains("secret"));
    }
    FreeTrackSeeder::setBundledDirForTesting({});
    EXPECT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
    TelemetryClient::setServiceBaseUrlForTesting({});
}

TEST(ProcessorSettings, TokensReadWithoutAStoreAreReportedAsSoonAsThePageLoads)
{
    // An earlier version's file holds the tokens and no store can be reached: they are this
    // session's only, which the page hears when it has loaded, at every load, before any save.
    const auto file = freshSettingsFile();
    FreeTrackSeeder::setBundledDirForTesting(file.getSiblingFile("no-free-tracks"));
    TelemetryClient::setServiceBaseUrlForTesting("http://127.0.0.1:9");
    // The signed-out round is the control: with no tokens to lose, the same page load must send
    // nothing.
    for (const bool signedIn : { true, false })
    {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        if (signedIn)
            writeOldSettings(file, "old-at", "old-rt");
        else
            ASSERT_TRUE(file.replaceWithText("{}"));
        // Constructed only after the file is written, because the settings are loaded during
        // construction.
        CratewellProcessor processor;
        juce::SharedResourcePointer<PrefetchManager> prefetch;
        juce::StringArray sent;
        Bridge bridge(processor, *prefetch,
                      [&](const juce::String& name, const juce::var& payload)
                      { sent.add(name + " " + juce::JSON::toString(payload, true)); });
        // This log message from the page is what the bridge takes as the sign that the page has
        // loaded. Handling it twice must give two events, since a reloaded page has forgotten the
        // first one.
        const auto splash = juce::JSON::parse(R"({"msg":"T8 splash_dismissed ms=12"})");
        bridge.handleUiLog(splash);
        bridge.handleUiLog(splash); // the page reloaded
        if (signedIn)
            EXPECT_EQ(sent, juce::StringArray({ R"(tokensKept {"kept": false})",
                                                R"(tokensKept {"kept": false})" }));
        else
            EXPECT_TRUE(sent.isEmpty()) << sent.joinIntoString("\n");
    }
    FreeTrackSeeder::setBundledDirForTesting({});
    EXPECT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
    TelemetryClient::setServiceBaseUrlForTesting({});
}

TEST(ProcessorSettings, ASettingsFileNestedTooDeeplyGivesTheDefaultsAndStaysOnDisk)
{
    // "{"theme":" and 100,000 '[' overflowed the stack while the processor was constructed.
    const auto file = freshSettingsFile();
    // The object and the 100,000 arrays inside it go far past the limit of 256 levels. The text is
    // also never closed, so the log line checked below is what shows it was refused for its depth.
    const juce::String deep = "{\"theme\":" + juce::String::repeatedString("[", 100000);
    ASSERT_TRUE(file.replaceWithText(deep));
    FreeTrackSeeder::setBundledDirForTesting(file.getSiblingFile("no-free-tracks"));
    TelemetryClient::setServiceBaseUrlForTesting("http://127.0.0.1:9");

    // Capturing starts before the processor exists, because the refusal is logged while it is
    // constructed.
    LogCapture log;
    {
        CratewellProcessor processor;
        EXPECT_EQ(processor.getSettings().theme, "dark");
        EXPECT_FALSE(processor.getSettings().onboardingCompleted);
    }
    // Checked once the processor has been destroyed, so a second refused read during its life
    // would raise the count, and a save on the way out would change the bytes compared next.
    EXPECT_EQ(
        log.linesContaining("[PARSE] settings.json refused: nested deeper than 256 levels").size(),
        1);
    EXPECT_EQ(rawText(file), deep) << "loading rewrote the file";

    FreeTrackSeeder::setBundledDirForTesting({});
    // Reports still under way must finish while the local address is set.
    EXPECT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
    TelemetryClient::setServiceBaseUrlForTesting({});
}
