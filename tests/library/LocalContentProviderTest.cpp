/*
 * Runs the provider against real files in temporary folders. One half covers the library scan,
 * which happens on the first request and is then kept for the life of that provider; the other
 * covers file loading. A load has three outcomes that callers must tell apart: no value for a
 * refused path, a value with an empty body for an empty or unreadable file, and a value with the
 * full content.
 */
#include "library/LocalContentProvider.h"
#include "LibraryFixture.h"
#include "library/LibraryScanner.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using alc::LocalContentProvider;
using alc::test::TempFolder;

namespace
{
// Setting the length with ftruncate gives a file of any size without writing its content. The size
// must be at least 1, because the last mark goes to offset size - 1. A failed ASSERT leaves this
// helper but not the test that called it.
void makeSparseFile(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    // Mark both ends, so a short or misplaced read shows.
    ASSERT_EQ(::pwrite(fd, "A", 1, 0), 1);
    ASSERT_EQ(::pwrite(fd, "Z", 1, size - 1), 1);
    ::close(fd);
}
} // namespace

TEST(LocalContentProvider, ScansOnceOnFirstDemand)
{
    TempFolder lib;
    LocalContentProvider provider(lib.path());
    EXPECT_EQ(provider.getRootPath(), lib.path());

    // Neither the constructor nor getRootPath scanned: a pack made now is seen.
    lib.mkdirs("First_120_1_0");
    const auto json = provider.getLibraryJson();
    EXPECT_NE(json.find("First_120_1_0"), std::string::npos);

    lib.mkdirs("Second_120_1_0");
    // The second folder is already on disk, so an unchanged answer proves the first scan is
    // reused.
    EXPECT_EQ(provider.getLibraryJson(), json);
    const auto& library = provider.getLibrary();
    EXPECT_EQ(&library, &provider.getLibrary());
    ASSERT_EQ(library.packs.size(), 1u);
    EXPECT_EQ(library.packs[0].id, "First_120_1_0");
    EXPECT_EQ(json, alc::LibraryScanner::toJson(library));

    // A new provider sees the change.
    EXPECT_EQ(LocalContentProvider(lib.path()).getLibrary().packs.size(), 2u);
}

TEST(LocalContentProvider, MissingLibraryScansEmpty)
{
    LocalContentProvider provider("/nonexistent/Cratewell/Library");
    EXPECT_TRUE(provider.getLibrary().packs.empty());
    EXPECT_EQ(provider.getLibrary().rootPath, "/nonexistent/Cratewell/Library");
}

TEST(LocalContentProvider, LoadsWholeFilesUpToTheLimit)
{
    TempFolder dir;
    const auto cover = dir.path("cover.JPG");
    juce::File(cover).replaceWithText("jpeg bytes");
    LocalContentProvider provider(dir.path());
    const auto image = provider.getCoverData(cover);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->mimeType, "image/jpeg");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->data.data()), image->data.size()),
              "jpeg bytes");

    const auto atLimit = dir.path("Loop_120.ogg");
    // 104857600 bytes is 100 * 1024 * 1024 and still loads; the refusal test below uses one byte
    // more, which pins the limit from both sides.
    makeSparseFile(atLimit, 104857600);
    const auto audio = provider.getAudioFileData(atLimit);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->mimeType, "audio/ogg");
    ASSERT_EQ(audio->data.size(), 104857600u);
    EXPECT_EQ(audio->data.front(), std::byte{ 'A' });
    EXPECT_EQ(audio->data.back(), std::byte{ 'Z' });

    const auto empty = dir.path("empty.wav");
    dir.touch("empty.wav");
    // An empty file is a success with no bytes, not a refusal.
    const auto none = LocalContentProvider::loadFileData(juce::File(empty));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->data.empty());
    EXPECT_EQ(none->mimeType, "application/octet-stream");
}

TEST(LocalContentProvider, RefusesWhatIsNoLoadableFile)
{
    TempFolder dir;
    const auto overLimit = dir.path("big.ogg");
    makeSparseFile(overLimit, 104857601);
    const auto pipe = dir.path("pipe.ogg");
    // Opening a pipe for reading normally blocks until a writer appears, and this one has none, so
    // a loader that did not turn it away first would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const auto folder = dir.mkdirs("folder.png");

    alc::test::LogCapture log;
    const std::string refused[] = { overLimit,           pipe, folder, dir.path("missing.png"), "",
                                    "relative/cover.png" };
    for (const auto& path : refused)
        EXPECT_FALSE(LocalContentProvider::loadFileData(path).has_value()) << path;
    // One log line is expected for each of the six paths, and just one of them gives the size as
    // its reason.
    EXPECT_EQ(log.linesContaining("[LIBRARY] loadFileData refused").size(), 6);
    EXPECT_EQ(log.linesContaining("size=104857601 above limit=104857600").size(), 1);
}

TEST(LocalContentProvider, UnreadableFileGivesAnEmptyBody)
{
    TempFolder dir;
    const auto path = dir.path("locked.png");
    juce::File(path).replaceWithText("secret");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const auto resource = [&]
    {
        // Mode 0 does not stop a process running as root, so the load happens inside this scope.
        // The lambda ends it before the checks and the folder cleanup run.
        alc::test::UnprivilegedScope user;
        return LocalContentProvider::loadFileData(path);
    }();
    // Unlike a refused path, a file that cannot be read still yields a value, with its type taken
    // from the name.
    ASSERT_TRUE(resource.has_value());
    EXPECT_TRUE(resource->data.empty());
    EXPECT_EQ(resource->mimeType, "image/png");
}
