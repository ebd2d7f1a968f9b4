// The sweep of helper executables left in the temporary folder by a crashed host: only stale,
// unused files of the helper's name go.
#include "platform/StaleHelperSweep.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace
{
void makeOld(const juce::File& f)
{
    const utimbuf old{ std::time(nullptr) - 3600, std::time(nullptr) - 3600 };
    ASSERT_EQ(::utime(f.getFullPathName().toRawUTF8(), &old), 0);
}

TEST(StaleHelperSweep, RemovesOnlyOldUnusedHelperFiles)
{
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    ASSERT_TRUE(folder.createDirectory());

    const auto stale = folder.getChildFile("temp_1a2b3c4d_juce_linux_subprocess");
    const auto young = folder.getChildFile("temp_5e6f7a8b_juce_linux_subprocess");
    const auto running = folder.getChildFile("temp_9c0d1e2f_juce_linux_subprocess");
    const auto otherName = folder.getChildFile("temp_1a2b3c4d_something_else");
    const auto folderOfThatName = folder.getChildFile("temp_00000000_juce_linux_subprocess");
    for (const auto& f : { stale, young, otherName })
        ASSERT_TRUE(f.replaceWithText("x"));
    ASSERT_TRUE(folderOfThatName.createDirectory());
    // A helper still running from its file (a copy of sleep stands in for it).
    ASSERT_TRUE(juce::File("/bin/sleep").copyFileTo(running));
    ASSERT_TRUE(running.setExecutePermission(true));
    const pid_t child = ::fork();
    if (child == 0)
    {
        const char* path = running.getFullPathName().toRawUTF8();
        ::execl(path, path, "60", (char*)nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // It runs the file once /proc says so.
    const auto exeLink = juce::File("/proc/" + juce::String(child) + "/exe");
    for (int i = 0; i < 2000 && exeLink.getLinkedTarget() != running; ++i)
        juce::Thread::sleep(1);
    ASSERT_EQ(exeLink.getLinkedTarget(), running);
    for (const auto& f : { stale, running, otherName, folderOfThatName })
        makeOld(f);

    EXPECT_EQ(alc::sweepStaleHelperExecutables(folder, 60.0), 1);
    EXPECT_FALSE(stale.exists());
    EXPECT_TRUE(young.exists()) << "a helper being written now may be about to run";
    EXPECT_TRUE(running.exists()) << "a live helper's program";
    EXPECT_TRUE(otherName.exists());
    EXPECT_TRUE(folderOfThatName.isDirectory());

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Its process gone, the file is stale too.
    EXPECT_EQ(alc::sweepStaleHelperExecutables(folder, 60.0), 1);
    EXPECT_FALSE(running.exists());
}
} // namespace
