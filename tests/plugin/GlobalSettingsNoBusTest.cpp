// Runs inside tests/support/no-session-bus.sh: no session bus, so no credential store.
#include "SettingsFixtures.h"
#include "support/BoundedCall.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace alc;
using namespace alc::test;

// Two settings objects use one file in turn: the first sets the tokens and saves, the second shows
// what the file alone carries over. The theme makes the trip, so empty tokens in the second mean
// they were left out, not that the save failed.
TEST(GlobalSettingsWithoutStore, TokensStayInMemoryForTheSessionOnly)
{
    const auto file = freshSettingsFile();
    LogCapture log;
    {
        GlobalSettings settings;
        EXPECT_FALSE(settings.isCredentialStoreAvailable());
        settings.accessToken = "mem-access-55";
        settings.refreshToken = "mem-refresh-66";
        settings.theme = "light";
        settings.save();
        // Saving does not clear the tokens held in memory.
        EXPECT_EQ(settings.toVar()["accessToken"].toString(), "mem-access-55");
    }
    EXPECT_FALSE(rawText(file).contains("mem-access-55"));
    // The match is case-sensitive and covers both accessToken and refreshToken, so a key written
    // with an empty value would fail here too.
    EXPECT_FALSE(rawText(file).contains("Token"));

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

    // An explicit save drops the tokens from the file; from here they last only as long as this
    // object.
    settings.save();
    EXPECT_FALSE(rawText(file).contains("old-access-9"));
    EXPECT_EQ(settings.accessToken, "old-access-9");
}

TEST(GlobalSettingsFiles, AFullDiskKeepsTheGoodFileAndLogsTheFailure)
{
    const auto file = freshSettingsFile();
    SmallDisk disk(file.getParentDirectory(), 256 * 1024);
    QUILO_SKIP_WITHOUT_DISK(disk);
    {
        GlobalSettings settings(file);
        settings.theme = "dark";
        settings.save();
    }
    const auto good = rawText(file);
    ASSERT_TRUE(good.contains("dark"));
    ASSERT_TRUE(disk.leaveFree(8192));

    LogCapture log;
    {
        GlobalSettings settings(file);
        // 100,000 characters need at least 100,000 bytes, about twelve times the 8,192 left free,
        // so this write cannot fit while the small first one did.
        settings.filterStateJson = juce::String::repeatedString("f", 100000);
        settings.save();
    }
    EXPECT_EQ(rawText(file), good);
    EXPECT_EQ(log.linesContaining("[SETTINGS] settings.json write FAILED").size(), 1) << log.text();
    EXPECT_EQ(GlobalSettings(file).theme, "dark");
}

TEST(GlobalSettingsFiles, APipeOrADeviceInTheFilesPlaceIsRefusedWithoutBlocking)
{
    const auto file = freshSettingsFile();
    const auto path = file.getFullPathName().toStdString();
    // ASSERT_* returns only from the lambda it stands in, so a failed setup is recorded but the
    // loop still goes on.
    const std::function<void()> make[] = {
        [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
        [&] { ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(file, true)); },
    };
    for (const auto& makeIt : make)
    {
        // mkfifo fails on a path that already exists, so whatever the fixture or the previous
        // round left must go first.
        file.deleteFile();
        makeIt();
        LogCapture log;
        juce::String theme;
        // Opening a pipe to read waits for a writer, and /dev/zero never reaches an end, so a
        // plain load could hang on either one.
        const bool returned = alc::test::returnsWithin(
            std::chrono::seconds(10), [&] { theme = GlobalSettings(file).theme; },
            [&]
            {
                // Opening the write end frees a reader stuck in open(), and closing it gives that
                // reader end of file. With O_NONBLOCK this call cannot hang itself: with no reader
                // on the pipe it returns -1.
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            });
        EXPECT_TRUE(returned);
        EXPECT_EQ(theme, "dark"); // the default
        EXPECT_EQ(log.linesContaining("not a regular file").size(), 1) << log.text();
    }
    file.deleteFile();
}
