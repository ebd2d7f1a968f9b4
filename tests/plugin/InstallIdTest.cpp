/*
 * Checks that loadOrCreateInstallId returns a well-formed lower-case UUID whatever it finds in the
 * folder it is given, and that the id is kept in plugin-install-id.txt when the folder can be
 * written. Each test works in a temporary folder of its own and judges the result by its shape, by
 * the file's text or by a second call.
 */
#include "plugin/InstallId.h"

#include "support/BoundedCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// createTempFile only picks an unused name, so the constructor makes the folder. The destructor
// deletes it with its contents, also when an ASSERT leaves the test early.
struct TempDir
{
    juce::File dir = juce::File::createTempFile("quilo-id-test");
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
};

bool isLowerDashedUuid(const juce::String& id)
{
    if (id.length() != 36 || !id.containsOnly("0123456789abcdef-"))
        return false;
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at these four positions.
    for (int dash : { 8, 13, 18, 23 })
        if (id[dash] != '-')
            return false;
    return true;
}
} // namespace

TEST(InstallId, AcceptsValidIdsAndReplacesEverythingElse)
{
    struct Case
    {
        const char* content;
        const char* expected; // nullptr: replaced by a new id
    };
    // An accepted id comes back trimmed, in lower case and without a byte order mark. That mark is
    // a separate literal because the hex escape would otherwise swallow the "0a1b" after it.
    const Case cases[] = {
        { "  0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D \r\n", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d" },
        { "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d" },
        { "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5", nullptr },  // 35 characters
        { "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g", nullptr }, // not hexadecimal
        { "0a1b2c3d 4e5f-6a7b-8c9d-0e1f2a3b4c5d", nullptr }, // inner blank
        { "", nullptr },
        { "\xEF\xBB\xBF"
          "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d",
          "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d" },
        { "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5\xe0", nullptr }, // a cut sequence
    };

    for (const auto& c : cases)
    {
        TempDir tmp;
        auto file = tmp.dir.getChildFile("plugin-install-id.txt");
        // Written as raw bytes so that the byte order mark and the lone \xe0 reach the file
        // unchanged.
        file.replaceWithData(c.content, std::strlen(c.content));
        const auto id = alc::loadOrCreateInstallId(tmp.dir);
        if (c.expected != nullptr)
        {
            EXPECT_EQ(id, c.expected);
        }
        else
        {
            EXPECT_TRUE(isLowerDashedUuid(id)) << id;
            EXPECT_EQ(file.loadFileAsString(), id) << "plain text, no line break";
        }
    }
}

TEST(InstallId, SurvivesAcrossCallsAndCreatesTheFolder)
{
    TempDir tmp;
    auto folder = tmp.dir.getChildFile("Cratewell");
    const auto first = alc::loadOrCreateInstallId(folder);
    EXPECT_TRUE(isLowerDashedUuid(first));
    EXPECT_EQ(alc::loadOrCreateInstallId(folder), first);
}

TEST(InstallId, UnwritableFolderStillGivesAWorkingId)
{
    TempDir tmp;
    // A regular file here stops the folder from being created, even for root, whom permission bits
    // would not stop.
    auto blocker = tmp.dir.getChildFile("Cratewell");
    blocker.replaceWithText("a file where the folder should be");
    const auto a = alc::loadOrCreateInstallId(blocker);
    const auto b = alc::loadOrCreateInstallId(blocker);
    EXPECT_TRUE(isLowerDashedUuid(a));
    EXPECT_NE(a, b) << "nothing persisted, so each instance generates its own";
}

TEST(InstallId, APipeInTheFilesPlaceNeitherBlocksNorCounts)
{
    TempDir tmp;
    const auto file = tmp.dir.getChildFile("plugin-install-id.txt");
    const auto path = file.getFullPathName().toStdString();
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    juce::String id;
    EXPECT_TRUE(alc::test::returnsWithin(
        std::chrono::seconds(10), [&] { id = alc::loadOrCreateInstallId(tmp.dir); },
        [&]
        {
            // Frees a reader stuck opening the pipe; without a reader this open fails at once
            // instead of waiting.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }));
    EXPECT_TRUE(isLowerDashedUuid(id));
    // The new id replaced the pipe with a regular file.
    EXPECT_EQ(file.loadFileAsString(), id);
}
