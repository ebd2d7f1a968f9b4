// The one checked writer, the one bounded reader and the tree removal: full disks, files that
// are not files, names that are not UTF-8.
#include "core/CheckedWriter.h"
#include "core/DirectoryWalk.h"
#include "core/RegularFileReader.h"
#include "core/Utf8.h"
#include "support/BoundedCall.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using alc::CheckedWriter;
using alc::FileBytes;
using alc::readRegularFile;
using alc::test::SmallDisk;

juce::File freshFolder(const char* name)
{
    auto folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(name);
    alc::removeTree(folder);
    folder.createDirectory();
    return folder;
}

std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block.toString().toStdString();
}

juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    alc::walkDirectory(folder.getFullPathName().toStdString(), false,
                       [&](const alc::WalkEntry& e)
                       {
                           names.add(alc::utf8::isValid(e.name) ? juce::String::fromUTF8(e.name)
                                                                : juce::String("<not utf-8>"));
                           return true;
                       });
    names.sort(false);
    return names;
}
} // namespace

TEST(CheckedWriter, AFullDiskKeepsTheGoodFileAndLeavesNoTemporaryFile)
{
    const auto folder = freshFolder("writer-disk");
    SmallDisk disk(folder, 256 * 1024);
    QUILO_SKIP_WITHOUT_DISK(disk);

    const auto target = folder.getChildFile("settings.json");
    const std::string good = "{\"theme\":\"dark\"}";
    ASSERT_TRUE(CheckedWriter::replaceWithData(target, good.data(), good.size()));
    ASSERT_TRUE(disk.leaveFree(8192));

    // Bigger than what is left: JUCE's replaceWithData renamed the cut file over the good one.
    const std::string big(100000, 'x');
    const auto result = CheckedWriter::replaceWithData(target, big.data(), big.size());
    EXPECT_TRUE(result.failed());
    EXPECT_TRUE(result.getErrorMessage().contains("No space left")) << result.getErrorMessage();
    EXPECT_EQ(bytesOf(target), good);
    EXPECT_EQ(namesIn(folder), (juce::StringArray{ ".filler", "settings.json" }));

    // What fits is written whole, over the old file.
    const std::string small(2000, 's');
    EXPECT_TRUE(CheckedWriter::replaceWithData(target, small.data(), small.size()));
    EXPECT_EQ(bytesOf(target), small);
    EXPECT_EQ(namesIn(folder), (juce::StringArray{ ".filler", "settings.json" }));
}

TEST(CheckedWriter, StreamedWritesLineEndsAndFailures)
{
    const auto folder = freshFolder("writer-cases");
    const auto target = folder.getChildFile("a.txt");

    // Line ends as the callers ask: lone line feeds become CR LF, CR LF stays one line end.
    ASSERT_TRUE(CheckedWriter::replaceWithText(target, "a\nb\r\nc", "\r\n"));
    EXPECT_EQ(bytesOf(target), "a\r\nb\r\nc");
    ASSERT_TRUE(CheckedWriter::replaceWithText(target, "a\r\nb\rc\n", "\n"));
    EXPECT_EQ(bytesOf(target), "a\nbc\n");
    ASSERT_TRUE(CheckedWriter::replaceWithText(target, juce::String::fromUTF8("\xc3\xa9\r\n")));
    EXPECT_EQ(bytesOf(target), "\xc3\xa9\r\n");

    {
        // Discarded (a cancelled copy): the target keeps its bytes, nothing is left beside it.
        CheckedWriter writer(target);
        ASSERT_FALSE(writer.failed());
        ASSERT_TRUE(writer.write("new", 3));
    }
    EXPECT_EQ(bytesOf(target), "\xc3\xa9\r\n");
    EXPECT_EQ(namesIn(folder), (juce::StringArray{ "a.txt" }));

    // A folder in the target's place, a missing folder, a name of 255 bytes.
    const auto inTheWay = folder.getChildFile("dir");
    inTheWay.createDirectory();
    EXPECT_TRUE(CheckedWriter::replaceWithData(inTheWay, "x", 1).failed());
    EXPECT_TRUE(inTheWay.isDirectory());
    EXPECT_TRUE(
        CheckedWriter::replaceWithData(folder.getChildFile("no/such.txt"), "x", 1).failed());
    const auto longName = folder.getChildFile(juce::String::repeatedString("n", 255));
    EXPECT_TRUE(CheckedWriter::replaceWithData(longName, "x", 1).wasOk());
    EXPECT_EQ(namesIn(folder).size(), 3);
}

TEST(CheckedWriter, TheDescriptorIsCloseOnExec)
{
    const auto folder = freshFolder("writer-cloexec");
    CheckedWriter writer(folder.getChildFile("f"));
    ASSERT_FALSE(writer.failed());
    // The only descriptor below /proc/self/fd that names the temporary file.
    bool found = false;
    alc::walkDirectory(std::string("/proc/self/fd"), false,
                       [&](const alc::WalkEntry& e)
                       {
                           char target[4096] = {};
                           const auto n = ::readlink(e.path.c_str(), target, sizeof(target) - 1);
                           if (n > 0 &&
                               std::string(target).find("/writer-cloexec/.f.") != std::string::npos)
                           {
                               found = true;
                               const int fd = std::stoi(e.name);
                               EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
                           }
                           return true;
                       });
    EXPECT_TRUE(found);
}

TEST(RegularFileReader, OnlyRegularFilesUpToTheCapAndNothingBlocks)
{
    const auto folder = freshFolder("reader-cases");
    const auto path = [&](const char* name)
    { return folder.getChildFile(name).getFullPathName().toStdString(); };
    folder.getChildFile("small.txt").replaceWithText("hello");
    folder.getChildFile("big.txt").replaceWithText(juce::String::repeatedString("b", 5000));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(folder.getChildFile("zero"), true));
    ASSERT_TRUE(
        folder.getChildFile("fifo").createSymbolicLink(folder.getChildFile("to-fifo"), true));
    folder.getChildFile("folder").createDirectory();

    struct Case
    {
        std::string path;
        FileBytes::Status status;
        std::string bytes;
    } cases[] = {
        { path("small.txt"), FileBytes::Status::ok, "hello" },
        { path("big.txt"), FileBytes::Status::tooLarge, "" },
        { path("missing"), FileBytes::Status::missing, "" },
        { path("fifo"), FileBytes::Status::notRegularFile, "" },
        { path("to-fifo"), FileBytes::Status::notRegularFile, "" },
        { path("zero"), FileBytes::Status::notRegularFile, "" },
        { path("folder"), FileBytes::Status::notRegularFile, "" },
        { "/dev/null", FileBytes::Status::notRegularFile, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        FileBytes read;
        const bool returned = alc::test::returnsWithin(
            std::chrono::seconds(10), [&] { read = readRegularFile(c.path, 4096); },
            [&]
            {
                // Releases a reader blocked on the pipe: a writer comes and goes.
                const int fd = ::open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            });
        EXPECT_TRUE(returned);
        EXPECT_EQ(read.status, c.status) << read.reason();
        EXPECT_EQ(read.text(), c.bytes);
    }

    // A file of /proc reports no size: read to its end all the same, and to the cap at most.
    const auto comm = readRegularFile(std::string("/proc/self/status"), 64 * 1024);
    ASSERT_TRUE(comm.ok()) << comm.reason();
    EXPECT_NE(comm.text().find("Name:"), std::string::npos);
    EXPECT_EQ(readRegularFile(std::string("/proc/self/status"), 16).status,
              FileBytes::Status::tooLarge);
}

TEST(RemoveTree, NamesThatAreNotUtf8AndLinksOut)
{
    const auto folder = freshFolder("remove-tree");
    const auto outside = freshFolder("remove-tree-outside");
    outside.getChildFile("keep.txt").replaceWithText("keep");

    const auto tree = folder.getChildFile("track");
    tree.getChildFile("Samples/deep").createDirectory();
    const auto treePath = tree.getFullPathName().toStdString();
    // A folder and a file whose names are not UTF-8: JUCE's iterator overflows on them.
    ASSERT_EQ(::mkdir((treePath + "/x\xff").c_str(), 0755), 0);
    ASSERT_TRUE(CheckedWriter::replaceWithData(tree.getChildFile("Samples/a.wav"), "a", 1));
    // A lead byte without its continuation: JUCE counts the name short and copies it whole.
    const int fd =
        ::open((treePath + "/x\xff/y\xe0 and forty more bytes after the cut sequence").c_str(),
               O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(outside.createSymbolicLink(tree.getChildFile("Samples/link"), true));

    // Emptying keeps the folder; removing takes it; the link's target is never entered.
    EXPECT_TRUE(alc::removeContents(tree.getChildFile("Samples").getFullPathName().toStdString()));
    EXPECT_TRUE(tree.getChildFile("Samples").isDirectory());
    EXPECT_TRUE(namesIn(tree.getChildFile("Samples")).isEmpty());
    EXPECT_TRUE(alc::removeTree(tree));
    EXPECT_FALSE(tree.exists());
    EXPECT_TRUE(alc::removeTree(tree)); // nothing there: nothing left to do
    EXPECT_EQ(bytesOf(outside.getChildFile("keep.txt")), "keep");
}
