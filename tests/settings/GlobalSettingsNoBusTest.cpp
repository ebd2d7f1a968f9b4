// Runs inside tests/settings/no-session-bus.sh: no session bus, so no credential store.
#include "SettingsFixtures.h"

#include <gtest/gtest.h>

using namespace alc;
using namespace alc::test;

TEST(GlobalSettingsWithoutStore, TokensStayInMemoryForTheSessionOnly)
{
    const auto file = freshSettingsFile();
    LogCapture log;
    {
        GlobalSettings settings;
        EXPECT_FALSE(settings.isCredentialStoreAvailable());
        // Without a store the tokens live only in this object: toVar still returns them after the
        // save, while the file gets the other settings.
        settings.accessToken = "mem-access-55";
        settings.refreshToken = "mem-refresh-66";
        settings.theme = "light";
        settings.save();
        EXPECT_EQ(settings.toVar()["accessToken"].toString(), "mem-access-55");
    }
    EXPECT_FALSE(rawText(file).contains("mem-access-55"));
    // Matches both accessToken and refreshToken, so not even a key with an empty value may be
    // written.
    EXPECT_FALSE(rawText(file).contains("Token"));

    // A new instance has just the file to read from, so the theme comes back and the tokens do
    // not.
    GlobalSettings next;
    EXPECT_EQ(next.accessToken, "");
    EXPECT_EQ(next.refreshToken, "");
    EXPECT_EQ(next.theme, "light");
    EXPECT_FALSE(log.text().contains("mem-access-55"));
    EXPECT_FALSE(log.text().contains("mem-refresh-66"));
}

TEST(GlobalSettingsWithoutStore, AnEarlierFileKeepsItsTokensUntilTheNextSave)
{
    const auto file = freshSettingsFile();
    writeOldSettings(file, "old-access-9", "old-refresh-8");
    const auto before = rawText(file);

    GlobalSettings settings;
    EXPECT_EQ(settings.accessToken, "old-access-9");
    EXPECT_EQ(settings.refreshToken, "old-refresh-8");
    // Nowhere to move them: the file is not touched on load (nothing is lost).
    EXPECT_EQ(rawText(file), before);

    // The save rewrites the file without tokens. With no store they now exist only in this object
    // and are gone once it is destroyed.
    settings.save();
    EXPECT_FALSE(rawText(file).contains("old-access-9"));
    EXPECT_EQ(settings.accessToken, "old-access-9");
}
