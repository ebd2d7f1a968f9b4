// Runs inside tests/support/with-keyring.sh: a private session bus with a real, unlocked
// Secret Service (gnome-keyring).
#include "SettingsFixtures.h"
#include "cache/FreeTrackSeeder.h"
#include "net/PrefetchManager.h"
#include "platform/CredentialStore.h"
#include "plugin/Bridge.h"
#include "plugin/PluginProcessor.h"
#include "telemetry/TelemetryClient.h"

#include <gtest/gtest.h>

using namespace alc;
using namespace alc::test;

TEST(GlobalSettings, FileLivesInTheApplicationDataFolder)
{
    EXPECT_EQ(GlobalSettings::getSettingsFile(),
              juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                  .getChildFile(".config/QuiloPlugin/settings.json"));
}

// Keys missing from the file take their defaults one by one, while the theme that is present is
// kept as it stands, even though it is neither "dark" nor "light".
TEST(GlobalSettings, FileWithOnlyThemeLoadsDefaultsAndSaveWritesAllFiveKeys)
{
    const auto file = freshSettingsFile();
    file.replaceWithText("{\"theme\": \"solarized\"}");

    GlobalSettings settings;
    EXPECT_EQ(settings.theme, "solarized");
    EXPECT_FALSE(settings.onboardingCompleted);
    EXPECT_EQ(settings.sidebarSide, "right");
    EXPECT_EQ(settings.language, "en");
    EXPECT_EQ(settings.filterStateJson, "");

    // The value is itself JSON text, {"q":"a \"b\""}, so it is escaped a second time in the file:
    // each quote gains a backslash and each backslash is doubled, which turns \" into \\\".
    settings.filterStateJson = "{\"q\":\"a \\\"b\\\"\"}";
    settings.save();
    // The whole text is compared, so this pins the key order, the two-space indent, the CRLF line
    // ends and the missing final line break. Tokens, keepPitch, standaloneTempo and projectKey are
    // absent when they are at their defaults.
    EXPECT_EQ(rawText(file),
              "{\r\n  \"onboardingCompleted\": false,\r\n  \"sidebarSide\": \"right\","
              "\r\n  \"theme\": \"solarized\",\r\n  \"language\": \"en\",\r\n"
              "  \"filterStateJson\": \"{\\\"q\\\":\\\"a \\\\\\\"b\\\\\\\"\\\"}\"\r\n}");
    EXPECT_EQ(GlobalSettings().filterStateJson, settings.filterStateJson);
    // Written through a temporary file: nothing else is left in the folder.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories),
              1);
}

TEST(GlobalSettings, OnboardingFlagConversions)
{
    // The left side is raw JSON: "\"false\"" is the string false, while "false" is the boolean.
    // Strings are read by meaning, not by being non-empty, so the string false counts as off and
    // yes counts as on.
    const std::pair<const char*, bool> cases[] = {
        { "true", true },   { "\"true\"", true },   { "1", true },  { "\"yes\"", true },
        { "false", false }, { "\"false\"", false }, { "0", false }, { "\"\"", false },
    };
    const auto file = freshSettingsFile();
    for (const auto& [json, expected] : cases)
    {
        file.replaceWithText(juce::String("{\"onboardingCompleted\": ") + json + "}");
        EXPECT_EQ(GlobalSettings().onboardingCompleted, expected) << json;
    }
}

TEST(GlobalSettings, InvalidOrNonObjectFilesAreIgnoredThenReplaced)
{
    const auto file = freshSettingsFile();
    // The numbers once overflowed JUCE's parser (undefined behaviour, caught under UBSan); the
    // last has no digit after its '-', which the parser took for one.
    for (const char* text :
         { "{\"theme\": \"light\"", "not json at all", "[\"theme\", \"light\"]", "\"light\"", "",
           "[77777777777777777777]", "[1e33333333333]", "[-#00000000000000000000]" })
    {
        SCOPED_TRACE(text);
        file.replaceWithText(text);
        GlobalSettings settings;
        EXPECT_EQ(settings.theme, "dark");
        EXPECT_FALSE(settings.onboardingCompleted);
        // A refused load must not stop later saves: the new object can read "light" only if the
        // bad file was replaced.
        settings.theme = "light";
        settings.save();
        EXPECT_EQ(GlobalSettings().theme, "light");
    }
}

// toVar carries the tokens and always lists keepPitch and projectKey, unlike the file, which
// leaves tokens out and omits projectKey while it is empty. The names are compared in the order
// they were added, which JUCE's property set keeps.
TEST(GlobalSettings, ToVarHoldsAllNineKeysInOrder)
{
    freshSettingsFile();
    GlobalSettings settings;
    settings.accessToken = "a";
    settings.refreshToken = "r";
    const auto value = settings.toVar();
    const auto& props = value.getDynamicObject()->getProperties();
    juce::StringArray names;
    for (const auto& prop : props)
        names.add(prop.name.toString());
    EXPECT_EQ(names.joinIntoString(","),
              "onboardingCompleted,sidebarSide,theme,language,"
              "accessToken,refreshToken,filterStateJson,keepPitch,projectKey");
    EXPECT_EQ(value["accessToken"].toString(), "a");
    EXPECT_EQ(value["refreshToken"].toString(), "r");
}

TEST(GlobalSettings, TokensLiveInTheSecretServiceNeverInTheFileOrTheLog)
{
    const auto file = freshSettingsFile();
    LogCapture log;
    {
        GlobalSettings settings;
        // ASSERT rather than EXPECT: without a store the checks below would fail for a reason that
        // has nothing to do with them.
        ASSERT_TRUE(settings.isCredentialStoreAvailable())
            << "no Secret Service: run through tests/support/with-keyring.sh";
        settings.accessToken = "access-7f3a9c";
        settings.refreshToken = "refresh-b81d04";
        settings.theme = "light";
        settings.save();
    }

    GlobalSettings next;
    EXPECT_EQ(next.accessToken, "access-7f3a9c");
    EXPECT_EQ(next.refreshToken, "refresh-b81d04");
    EXPECT_EQ(next.theme, "light");
    EXPECT_FALSE(rawText(file).contains("access-7f3a9c"));
    EXPECT_FALSE(rawText(file).contains("Token"));

    // An empty token removes its entry; the other settings stay as they were.
    next.accessToken = {};
    next.refreshToken = {};
    next.save();
    // Asks the store directly, because a settings object shows an empty token both for a missing
    // entry and for one holding an empty string. Only notFound proves the entry is gone.
    const auto store = CredentialStore::createDefault(file);
    EXPECT_EQ(store->lookup("accessToken").status, CredentialStore::Status::notFound);
    EXPECT_EQ(store->lookup("refreshToken").status, CredentialStore::Status::notFound);
    GlobalSettings cleared;
    EXPECT_EQ(cleared.accessToken, "");
    EXPECT_EQ(cleared.refreshToken, "");
    EXPECT_EQ(cleared.theme, "light");

    EXPECT_FALSE(log.text().contains("access-7f3a9c"));
    EXPECT_FALSE(log.text().contains("refresh-b81d04"));
}

TEST(GlobalSettings, TheBridgeSaysTheStoreKeptTheTokens)
{
    const auto file = freshSettingsFile();
    // Both overrides must be in place before the processor is constructed.
    FreeTrackSeeder::setBundledDirForTesting(file.getSiblingFile("no-free-tracks"));
    TelemetryClient::setServiceBaseUrlForTesting("http://127.0.0.1:9");
    {
        CratewellProcessor processor;
        juce::SharedResourcePointer<PrefetchManager> prefetch;
        juce::StringArray sent;
        // Each event becomes one string, the name followed by its payload as single-line JSON, so
        // order, count and content are checked in one comparison.
        Bridge bridge(processor, *prefetch,
                      [&](const juce::String& name, const juce::var& payload)
                      { sent.add(name + " " + juce::JSON::toString(payload, true)); });
        bridge.handleSaveTokens(juce::JSON::parse(R"({"at":"at-kept","rt":"rt-kept"})"));
        // Empty tokens get the same answer as real ones: with a store at hand, clearing them also
        // counts as kept.
        bridge.handleSaveTokens(juce::JSON::parse(R"({"at":"","rt":""})"));
        EXPECT_EQ(sent, juce::StringArray(
                            { R"(tokensKept {"kept": true})", R"(tokensKept {"kept": true})" }));
    }
    FreeTrackSeeder::setBundledDirForTesting({});
    // The processor is gone by now, but its reports may still be on their way. They have to finish
    // before the address override is lifted, or they could go to the default service.
    EXPECT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
    TelemetryClient::setServiceBaseUrlForTesting({});
}

// Loading alone does the move: the tokens go into the store and the file is rewritten without
// them, with its other settings intact. A second object then has to get the tokens from the store,
// since the file no longer has them.
TEST(GlobalSettings, TokensOfAnEarlierFileMoveIntoTheStoreAndLeaveTheFileAtOnce)
{
    const auto file = freshSettingsFile();
    writeOldSettings(file, "old-access-1", "old-refresh-2");

    LogCapture log;
    GlobalSettings settings;
    EXPECT_EQ(settings.toVar()["accessToken"].toString(), "old-access-1");
    EXPECT_EQ(settings.toVar()["refreshToken"].toString(), "old-refresh-2");
    EXPECT_EQ(settings.theme, "light");
    EXPECT_EQ(settings.filterStateJson, "{\"bpm\":120}");

    // No save needed: the file no longer holds the secrets, everything else is kept.
    const auto text = rawText(file);
    EXPECT_FALSE(text.contains("old-access-1"));
    EXPECT_FALSE(text.contains("accessToken"));
    EXPECT_FALSE(text.contains("refreshToken"));
    GlobalSettings reloaded;
    EXPECT_EQ(reloaded.accessToken, "old-access-1");
    EXPECT_EQ(reloaded.refreshToken, "old-refresh-2");
    EXPECT_EQ(reloaded.language, "de");
    EXPECT_TRUE(reloaded.onboardingCompleted);
    EXPECT_FALSE(log.text().contains("old-access-1"));

    // A token the store already holds is newer than one still found in a file.
    writeOldSettings(file, "stale-access", "");
    // The file now offers "stale-access" and an empty refresh token. The stored pair wins on both,
    // so the empty value does not erase the stored refresh token, and the stale one is still
    // removed from the file.
    GlobalSettings again;
    EXPECT_EQ(again.accessToken, "old-access-1");
    EXPECT_EQ(again.refreshToken, "old-refresh-2");
    EXPECT_FALSE(rawText(file).contains("stale-access"));

    // The store's entries outlive these objects, so they are removed here, or a later test could
    // find them.
    again.accessToken = {};
    again.refreshToken = {};
    again.save();
}

TEST(GlobalSettings, KeepPitchIsOffUnlessTheFileSaysTrueAndIsRemembered)
{
    // Only the JSON boolean true turns this on. The string "true" and the number 1 count as off
    // here, although onboardingCompleted accepts both as on.
    const std::pair<const char*, bool> cases[] = {
        { "{}", false },
        { "{\"keepPitch\": false}", false },
        { "{\"keepPitch\": \"true\"}", false },
        { "{\"keepPitch\": 1}", false },
        { "{\"keepPitch\": true}", true },
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        freshSettingsFile().replaceWithText(text);
        EXPECT_EQ(GlobalSettings().keepPitch, expected);
    }

    freshSettingsFile();
    GlobalSettings settings;
    settings.keepPitch = true;
    settings.save();
    EXPECT_TRUE(GlobalSettings().keepPitch);
    EXPECT_TRUE(static_cast<bool>(GlobalSettings().toVar()["keepPitch"]));
    // Switching it off again has to reach the file too; a save that skipped false would leave the
    // earlier true in force.
    settings.keepPitch = false;
    settings.save();
    EXPECT_FALSE(GlobalSettings().keepPitch);
}

TEST(GlobalSettings, TheStandalonesTempoIsReadWhenPlayableAndWrittenOnlyAwayFromTheDefault)
{
    // A number is rounded to a whole tempo, so 133.4 gives 133, and 60 and 180 are both still
    // allowed. Outside that range the result is the default and not the nearest limit: 59 gives
    // 120, not 60. 1e999 is too large for a double and also gives 120, as do text and null.
    const std::pair<const char*, double> cases[] = {
        { "{}", 120.0 },
        { "{\"standaloneTempo\": 97}", 97.0 },
        { "{\"standaloneTempo\": 133.4}", 133.0 },
        { "{\"standaloneTempo\": 60}", 60.0 },
        { "{\"standaloneTempo\": 180}", 180.0 },
        { "{\"standaloneTempo\": 59}", 120.0 },
        { "{\"standaloneTempo\": 181}", 120.0 },
        { "{\"standaloneTempo\": 1e999}", 120.0 },
        { "{\"standaloneTempo\": \"97\"}", 120.0 },
        { "{\"standaloneTempo\": null}", 120.0 },
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        freshSettingsFile().replaceWithText(text);
        EXPECT_EQ(GlobalSettings().standaloneTempo, expected);
    }

    // A save at the default leaves the key out, so a file the clock never changed is the
    // same bytes as before the clock existed.
    const auto file = freshSettingsFile();
    GlobalSettings settings;
    settings.save();
    const auto untouched = rawText(file);
    EXPECT_FALSE(untouched.contains("standaloneTempo"));
    settings.standaloneTempo = 140.0;
    settings.save();
    EXPECT_TRUE(rawText(file).contains("\"standaloneTempo\": 140"));
    EXPECT_EQ(GlobalSettings().standaloneTempo, 140.0);
    // Going back to 120 must remove the key written for 140, not store 120, or the bytes would
    // differ from the first save.
    settings.standaloneTempo = 120.0;
    settings.save();
    EXPECT_EQ(rawText(file), untouched);
}

TEST(GlobalSettings, TheProjectKeyIsOnlyAKeyAndIsWrittenOnlyWhenSet)
{
    // Blanks around a key are trimmed, so " F# " gives "F#", but the rest must match as a whole:
    // "Em; rm" is not cut down to "Em". A value that is refused leaves the setting empty, which
    // means off.
    const std::pair<const char*, const char*> cases[] = {
        { "{}", "" },
        { "{\"projectKey\": \"Em\"}", "Em" },
        { "{\"projectKey\": \" F# \"}", "F#" },
        { "{\"projectKey\": \"H\"}", "" },      // no such key: off
        { "{\"projectKey\": 4}", "" },          // not text
        { "{\"projectKey\": \"Em; rm\"}", "" }, // not a key at all
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        freshSettingsFile().replaceWithText(text);
        EXPECT_EQ(GlobalSettings().projectKey, juce::String(expected));
    }

    const auto file = freshSettingsFile();
    GlobalSettings settings;
    settings.save();
    EXPECT_FALSE(rawText(file).contains("projectKey")); // untouched: the file as before
    settings.projectKey = "Bbm";
    settings.save();
    EXPECT_EQ(GlobalSettings().projectKey, "Bbm");
    EXPECT_EQ(GlobalSettings().toVar()["projectKey"].toString(), "Bbm");
    // An empty string is the unset state, so saving it takes the key out of the file again.
    settings.projectKey = {};
    settings.save();
    EXPECT_FALSE(rawText(file).contains("projectKey"));
}
