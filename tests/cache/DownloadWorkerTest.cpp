// The track download worker against a loopback server: plain clips, archives, and archives
// and responses that must not end up as a cached track.
#include "cache/DownloadWorker.h"
#include "cache/TrackCache.h"
#include "cache/ZipFixture.h"
#include "core/Utf8.h"
#include "support/HostileNames.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace
{
using alc::TrackCache;
using alc::test::LoopbackHttpServer;

using alc::test::makeZip;

juce::MemoryBlock text(const juce::String& s)
{
    return alc::test::bytes(s);
}

// The track's folder exists once this returns, so a test can put earlier files, links or a small
// disk there before it runs the job.
alc::TrackDownload jobFor(const juce::String& url, const juce::String& trackId,
                          const juce::String& fileName)
{
    const auto dir = TrackCache::getTrackDir(trackId);
    dir.createDirectory();
    return { url, trackId, dir, dir.getChildFile(fileName) };
}

// Files and folders at any depth, as paths relative to the folder. Sorted with regard to case,
// since the file system's order is not fixed: "Pack" comes before "older.txt". A folder that does
// not exist gives an empty list.
juce::StringArray filesBelow(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getRelativePathFrom(folder));
    names.sort(false);
    return names;
}

class DownloadWorkerTest : public ::testing::Test
{
protected:
    // Removing the cache's parent also removes what tests put beside the cache, such as the
    // "unpacked" folder below.
    void SetUp() override { TrackCache::getCacheDir().getParentDirectory().deleteRecursively(); }
    void TearDown() override { TrackCache::getCacheDir().getParentDirectory().deleteRecursively(); }
    LoopbackHttpServer server;
};
} // namespace

TEST_F(DownloadWorkerTest, PlainClipIsStoredUnchanged)
{
    server.route("/t.alc", 200, text("clip-bytes"));
    alc::test::LogCapture log;
    EXPECT_TRUE(alc::runTrackDownload(jobFor(server.url("/t.alc"), "plain", "track.alc")));
    EXPECT_EQ(TrackCache::getTrackDir("plain").getChildFile("track.alc").loadFileAsString(),
              "clip-bytes");
    EXPECT_TRUE(TrackCache::isCached("plain"));
    EXPECT_EQ(log.linesContaining("[CACHE] download ok: plain").size(), 1);
    EXPECT_EQ(log.linesContaining("[CACHE] complete connect_ms=").size(), 1);
    // The patching step belongs to archives here: a clip fetched as a single file is stored byte
    // for byte.
    EXPECT_TRUE(log.linesContaining("[CACHE] patching:").isEmpty());
}

TEST_F(DownloadWorkerTest, ZipIsUnpackedPatchedAndRemoved)
{
    server.route("/t.zip", 200,
                 makeZip({ { "Pack/Groove_Am.alc", "clip" },
                           { "Pack/Samples/kick.wav", "wav" },
                           { "Pack/Set.als", "set" } }));
    // A file of an earlier download of the same track is overwritten, others are kept.
    auto job = jobFor(server.url("/t.zip"), "zipped", "Track.ZIP");
    // create() makes the missing parent folder as well and leaves the file empty, so the "clip"
    // read back later can come only from the archive.
    job.trackDir.getChildFile("Pack/Groove_Am.alc").create();
    job.trackDir.getChildFile("older.txt").replaceWithText("kept");

    alc::test::LogCapture log;
    EXPECT_TRUE(alc::runTrackDownload(job));
    // The archive itself is not in the list, although its extension is in capitals: it is
    // recognised as a zip whatever the case, and does not stay in the track folder.
    EXPECT_EQ(filesBelow(job.trackDir),
              (juce::StringArray{ "Pack", "Pack/Groove_Am.alc", "Pack/Samples",
                                  "Pack/Samples/kick.wav", "Pack/Set.als", "older.txt" }));
    // These four bytes are not gzip data, so the patching step has nothing to rewrite and must
    // leave the file as it was.
    EXPECT_EQ(job.trackDir.getChildFile("Pack/Groove_Am.alc").loadFileAsString(), "clip");
    EXPECT_TRUE(TrackCache::isCached("zipped"));
    // Two lines for three unpacked files: the clip and the set are patched, the sample is not.
    EXPECT_EQ(log.linesContaining("[CACHE] patching: ").size(), 2);
    EXPECT_EQ(log.linesContaining("[CACHE] extracted zip for: zipped").size(), 1);
    EXPECT_EQ(log.linesContaining("[CACHE] download ok: zipped").size(), 1);
    EXPECT_TRUE(filesBelow(alc::getDownloadStagingRoot()).isEmpty());
}

TEST_F(DownloadWorkerTest, UnpackingReplacesLinksInTheTrackFolderRatherThanFollowingThem)
{
    const auto outside =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("outside-pack");
    outside.deleteRecursively();
    ASSERT_TRUE(outside.createDirectory());
    server.route("/t.zip", 200, makeZip({ { "Pack/Groove_Am.alc", "clip" } }));
    auto job = jobFor(server.url("/t.zip"), "linked", "t.zip");
    // Called on the link's target: the link is made at "Pack" inside the track folder and points
    // to the outside folder.
    ASSERT_TRUE(outside.createSymbolicLink(job.trackDir.getChildFile("Pack"), true));

    EXPECT_TRUE(alc::runTrackDownload(job));
    // The entry's folder "Pack" must become a real one. Had the link been followed, the clip would
    // lie in the outside folder, which is checked below.
    EXPECT_FALSE(job.trackDir.getChildFile("Pack").isSymbolicLink());
    EXPECT_TRUE(job.trackDir.getChildFile("Pack/Groove_Am.alc").existsAsFile());
    EXPECT_FALSE(outside.getChildFile("Groove_Am.alc").exists());
    outside.deleteRecursively();
}

TEST_F(DownloadWorkerTest, RefusedDownloadsLeaveNoCachedTrack)
{
    // Where "../escaped.alc" would land if it were resolved against the track's folder, which sits
    // directly in the cache folder.
    const auto outsideTarget = TrackCache::getCacheDir().getChildFile("escaped.alc");
    struct Case
    {
        const char* name;
        int status;
        juce::MemoryBlock body;
        const char* fileName;
        // Part of the log line that names the cause. It must appear once, so a case that fails for
        // some other reason does not pass.
        const char* expectedLine;
    };
    const Case cases[] = {
        { "only audio files", 200, makeZip({ { "Pack/Samples/kick.wav", "wav" } }), "t.zip",
          "[CACHE] zip extraction failed for: " },
        { "not a zip", 200, text("<html>hello</html>"), "t.zip",
          "[CACHE] zip extraction failed for: " },
        { "slip", 200, makeZip({ { "Pack/a.alc", "clip" }, { "../escaped.alc", "evil" } }), "t.zip",
          "[CACHE] zip refused: entry outside the folder" },
        { "absolute entry", 200,
          makeZip({ { "Pack/a.alc", "clip" }, { "/tmp/quilo-escaped.alc", "evil" } }), "t.zip",
          "[CACHE] zip refused: entry outside the folder" },
        { "symbolic link", 200,
          makeZip({ { "Pack/a.alc", "clip" }, { "Pack/Samples/link.wav", "->/etc/passwd" } }),
          "t.zip", "[CACHE] zip refused: symbolic link entry" },
        { "error page as clip", 404, text("<html>not found</html>"), "track.alc",
          "[CACHE] http status=404" },
        { "empty body", 200, {}, "track.alc", "[CACHE] download failed: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The id comes from the row's position in the table: the "slip" row, third from the top,
        // becomes "bad-2". Every row thus has its own route and track folder.
        const juce::String id = juce::String("bad-") + juce::String(&c - cases);
        server.route("/" + id, c.status, c.body);
        const auto job = jobFor(server.url("/" + id), id, c.fileName);

        alc::test::LogCapture log;
        EXPECT_FALSE(alc::runTrackDownload(job));
        EXPECT_FALSE(TrackCache::isCached(id));
        // The folder itself may stay, but must hold nothing: in the rows with one good and one bad
        // entry, the good "Pack/a.alc" is not kept either.
        EXPECT_TRUE(filesBelow(job.trackDir).isEmpty())
            << filesBelow(job.trackDir).joinIntoString(",");
        EXPECT_FALSE(outsideTarget.exists());
        EXPECT_FALSE(juce::File("/tmp/quilo-escaped.alc").exists());
        EXPECT_TRUE(filesBelow(alc::getDownloadStagingRoot()).isEmpty());
        EXPECT_EQ(log.linesContaining(c.expectedLine).size(), 1) << log.text();
        EXPECT_EQ(log.linesContaining("[CACHE] download failed: " + id).size(), 1);
    }
}

TEST_F(DownloadWorkerTest, OnlyHttpUrlsAreFetched)
{
    for (const juce::String url :
         { "file:///etc/passwd", "ftp://127.0.0.1/x", "javascript:alert(1)" })
    {
        // A capture for each URL: all three use the track id "scheme", so one shared log would
        // count the lines of earlier rounds too.
        alc::test::LogCapture log;
        EXPECT_FALSE(alc::runTrackDownload(jobFor(url, "scheme", "track.alc")));
        EXPECT_EQ(
            log.linesContaining("[CACHE] refused url (not http or https) trackId=scheme").size(),
            1);
        EXPECT_FALSE(TrackCache::getTrackDir("scheme").getChildFile("track.alc").exists());
    }

    // Nothing listens on the port of a closed listener.
    juce::StreamingSocket closed;
    // Port 0 lets the system choose a free port. Its number has to be read before close(), after
    // which a connection to it is refused.
    closed.createListener(0, "127.0.0.1");
    const int port = closed.getBoundPort();
    closed.close();
    alc::test::LogCapture log;
    EXPECT_FALSE(alc::runTrackDownload(
        jobFor("http://127.0.0.1:" + juce::String(port) + "/x", "down", "track.alc")));
    // A refused connection is logged as a stream that did not open, apart from the line for a
    // refused URL scheme.
    EXPECT_EQ(log.linesContaining("[CACHE] stream null connect_ms=").size(), 1);
}

// The worker's staging folder is removed whatever happens; the unpacker itself must still
// leave a refused archive's folder as it was given, since it is declared to.
TEST_F(DownloadWorkerTest, AnArchiveRefusedMidwayLeavesTheFolderEmpty)
{
    const auto dest = TrackCache::getCacheDir().getSiblingFile("unpacked");
    ASSERT_TRUE(dest.createDirectory());
    // The second entry cannot be written: the first made a folder of that name.
    const auto zip = makeZip({ { "a/b.alc", "clip" }, { "a", "file" } });

    juce::String reason;
    // "a/b.alc" is written first and creates the folder "a"; the file "a" then fails. The refusal
    // comes after a successful write, so the unpacker has to take back what it has already stored.
    EXPECT_FALSE(alc::unpackZipStrictly(zip, dest, reason));
    EXPECT_TRUE(reason.isNotEmpty());
    EXPECT_TRUE(filesBelow(dest).isEmpty()) << filesBelow(dest).joinIntoString(",");
}

TEST(PlainFileName, Table)
{
    for (const char* ok : { "track.alc", "Track.ZIP", ".hidden" })
        EXPECT_TRUE(alc::isPlainFileName(ok)) << ok;
    // A backslash is refused as well, although Linux allows it in a file name: the archive code
    // treats it as a separator.
    for (const char* bad : { "", ".", "..", "a/b.alc", "..\\x.alc", "/abs.alc" })
        EXPECT_FALSE(alc::isPlainFileName(bad)) << bad;
    // "~x" is the home folder of user x to JUCE's getChildFile.
    for (const auto& bad : alc::test::hostileNames())
        EXPECT_FALSE(alc::isPlainFileName(alc::test::fromBytes(bad))) << alc::test::shown(bad);
}

TEST_F(DownloadWorkerTest, TransfersCutShortAreNotStored)
{
    std::string body(200000, 'c');
    using Fault = alc::test::HttpReply::Fault;
    // The last two rows differ only in how the connection ends. With no length announced, a reset
    // means a cut body and an ordinary close means a whole one.
    struct Case
    {
        const char* name;
        bool sendLength;
        Fault fault;
        bool ok;
    } cases[] = {
        { "reset after 70000 of 200000 announced bytes", true, Fault::resetAfterBody, false },
        { "reset after 70000 bytes, no length announced", false, Fault::resetAfterBody, false },
        { "whole body, no length announced", false, Fault::none, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::String id = juce::String("cut-") + juce::String(&c - cases);
        alc::test::HttpReply reply;
        reply.body = body;
        reply.sendContentLength = c.sendLength;
        reply.fault = c.fault;
        // Less than the body's 200000 bytes, so a row with the reset loses the larger part of it.
        reply.resetAfterBytes = 70000;
        // In pieces, so that the stream has opened (on the first) when the reset comes.
        reply.dripBytes = c.fault == Fault::none ? 0 : 10000;
        // 70000 bytes in pieces of 10000 make seven pieces, so the reset comes about a second
        // after the first one.
        reply.dripIntervalMs = 150;
        server.route(("/" + id).toStdString(), reply);
        const auto job = jobFor(server.url("/" + id), id, "track.alc");

        alc::test::LogCapture log;
        EXPECT_EQ(alc::runTrackDownload(job), c.ok);
        EXPECT_EQ(TrackCache::isCached(id), c.ok);
        // Not even the part that did arrive may be left under the target's name, where it would
        // pass for a finished clip.
        EXPECT_EQ(job.target.existsAsFile(), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(job.target.getSize(), (juce::int64)body.size());
            continue;
        }
        // On a machine so busy that the whole body and the reset arrive before the stream has
        // opened, the stream fails to open instead: a failure as well.
        const bool opened = log.linesContaining("[CACHE] stream null").isEmpty();
        EXPECT_EQ(log.linesContaining("[CACHE] transfer cut short bytes=").size(), opened ? 1 : 0)
            << log.text();
        EXPECT_EQ(log.linesContaining("[CACHE] download failed: " + id).size(), 1);
    }
}

namespace
{
// The path is built from the source folder set at compile time, so the test finds its files from
// any working directory. An empty name gives the regressions folder itself.
juce::File regression(const juce::String& name)
{
    return juce::File(QUILO_SOURCE_DIR).getChildFile("tests/cache/regressions").getChildFile(name);
}

// A file that cannot be read gives an empty block, not an error.
juce::MemoryBlock contentsOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

/** The offset of the central directory entry of the archive's last entry. */
size_t lastCentralEntry(const juce::MemoryBlock& zip)
{
    // Searches from the end for the four signature bytes of a central directory header. The
    // directory follows the entries' data, so the first match from behind is the last entry's
    // header, and equal bytes inside the data are not reached. 0 means none was found.
    const auto* bytes = static_cast<const unsigned char*>(zip.getData());
    // The index is unsigned: i-- > 0 compares before it decrements, so offset 0 is still looked at
    // and the loop ends there without wrapping round.
    for (size_t i = zip.getSize() - 4; i-- > 0;)
        if (bytes[i] == 0x50 && bytes[i + 1] == 0x4B && bytes[i + 2] == 0x01 &&
            bytes[i + 3] == 0x02)
            return i;
    return 0;
}
} // namespace

TEST_F(DownloadWorkerTest, UnpackerRefusesHostileEntriesAndLeavesNothing)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // Pairs of a label for the trace and an archive. The names "a/b" and "a\b" are left out below
    // because inside an archive they are ordinary nested paths, which the unpacker accepts.
    std::vector<std::pair<std::string, juce::MemoryBlock>> archives;
    // The kept reproducers: names that crashed JUCE's path code or were left behind for good.
    for (const auto& file : regression("").findChildFiles(juce::File::findFiles, false, "*.zip"))
        archives.emplace_back(file.getFileName().toStdString(), contentsOf(file));
    // JUCE's zip writer repairs names that are not UTF-8: those come from the kept files.
    for (const auto& name : alc::test::hostileNames())
        if (!name.empty() && name != "a/b" && name != "a\\b" && alc::utf8::isValid(name))
            archives.emplace_back(alc::test::shown(name),
                                  makeZip({ { "Pack/a.alc", text("clip") },
                                            { alc::test::fromBytes(name), text("evil") } }));

    // An entry whose data ends before its stated size, after one that was written already.
    auto damaged = makeZip({ { "Pack/a.alc", text("clip") }, { "Pack/b.alc", text("clip") } });
    // Points into the block itself. The last header belongs to "Pack/b.alc", so "Pack/a.alc" is
    // intact and is written before the damage is met.
    auto* central = static_cast<unsigned char*>(damaged.getData()) + lastCentralEntry(damaged);
    // One byte is enough: the field is little-endian and 200 fits into its lowest byte, while the
    // other three are already 0 for a size of 4.
    central[24] = 200; // uncompressed size: 200 instead of 4 (stored entry)
    // The vector takes a copy, so the size has to be changed before this line.
    archives.emplace_back("damaged entry", damaged);

    for (const auto& [name, zip] : archives)
    {
        SCOPED_TRACE(name);
        const auto dest = alc::getDownloadStagingRoot().getChildFile("strict");
        // All archives unpack to the same folder name, so a leftover of one that failed must not
        // be counted against the next.
        dest.deleteRecursively();
        ASSERT_TRUE(dest.createDirectory());
        juce::String reason;
        EXPECT_FALSE(alc::unpackZipStrictly(zip, dest, reason));
        EXPECT_TRUE(reason.isNotEmpty());
        EXPECT_TRUE(filesBelow(dest).isEmpty()) << filesBelow(dest).joinIntoString(",");
        // Two places in the home folder where an entry that got out of the destination could land.
        EXPECT_FALSE(home.getChildFile("quilo-escaped.alc").exists());
        EXPECT_FALSE(home.getChildFile("x").exists());
        dest.deleteRecursively();
    }
}

TEST_F(DownloadWorkerTest, UnpackerKeepsOrdinaryNestedPaths)
{
    const auto dest = alc::getDownloadStagingRoot().getChildFile("plain");
    ASSERT_TRUE(dest.createDirectory());
    juce::String reason;
    // Four ways to write a path, all of which stay inside the folder: a folder entry, plain
    // slashes, backslashes, and "." or ".." parts that cancel out. A ".." is thus refused for
    // where it leads, not for being there.
    EXPECT_TRUE(alc::unpackZipStrictly(
        makeZip({ { "Pack/", text("/") }, // a folder entry (JUCE cannot store an empty one)
                  { "Pack/Groove_A#m.alc", text("clip") },
                  { "Pack\\Samples\\kick.wav", text("wav") },
                  { "./Pack/Samples/../Samples/snare.wav", text("snare") },
                  { "Pack/.hidden", text("h") } }),
        dest, reason))
        << reason;
    // One "Pack" and one "Samples" for all spellings: the backslash became a separator, and
    // "Samples/../Samples" made no second folder.
    EXPECT_EQ(filesBelow(dest),
              (juce::StringArray{ "Pack", "Pack/.hidden", "Pack/Groove_A#m.alc", "Pack/Samples",
                                  "Pack/Samples/kick.wav", "Pack/Samples/snare.wav" }));
    EXPECT_EQ(dest.getChildFile("Pack/Samples/snare.wav").loadFileAsString(), "snare");
}

TEST_F(DownloadWorkerTest, APlainDownloadOnAFullDiskFailsAndKeepsTheEarlierFile)
{
    std::string body(100000, 'c');
    server.route("/t.alc", 200, text(juce::String(body)));
    auto job = jobFor(server.url("/t.alc"), "full-disk", "track.alc");
    // The small disk takes the place of the track's folder, so the job has to exist first and the
    // earlier file has to be written after this.
    alc::test::SmallDisk disk(job.trackDir, 512 * 1024);
    QUILO_SKIP_WITHOUT_DISK(disk);
    job.target.replaceWithText("earlier");
    // Filled up only after "earlier" is stored. With 8192 bytes left, the 100000 bytes of the body
    // cannot fit.
    ASSERT_TRUE(disk.leaveFree(8192));

    alc::test::LogCapture log;
    EXPECT_FALSE(alc::runTrackDownload(job));
    // The old content is intact, which it could not be if the worker had opened the target and
    // written over it in place.
    EXPECT_EQ(job.target.loadFileAsString(), "earlier");
    EXPECT_EQ(log.linesContaining("[CACHE] write FAILED trackId=full-disk").size(), 1)
        << log.text();
    EXPECT_EQ(log.linesContaining("[CACHE] download failed: full-disk").size(), 1);
}

TEST_F(DownloadWorkerTest, FolderNamesThatAreNotUtf8NeitherCrashNorStopTheMerge)
{
    // The track folder holds a folder "Pack" with names that are not UTF-8; the archive brings
    // a file "Pack" in its place, so the old folder must go whole.
    server.route("/t.zip", 200, makeZip({ { "Pack", "file now" }, { "Groove_Am.alc", "clip" } }));
    auto job = jobFor(server.url("/t.zip"), "bytes", "t.zip");
    // Taken as raw bytes for the system calls below, because names that are not UTF-8 cannot be
    // passed through a juce::String unchanged.
    const auto pack = job.trackDir.getChildFile("Pack").getFullPathName().toStdString();
    ASSERT_EQ(::mkdir(pack.c_str(), 0755), 0);
    // A lead byte without its continuation decodes to 0, which ends JUCE's count of the bytes
    // needed, while its copy goes on to the real end: it runs past the buffer.
    ASSERT_EQ(::mkdir((pack + "/x\xff").c_str(), 0755), 0);
    // The space after \xe0 matters: a hex escape takes in all hex digits that follow, so a letter
    // from a to f there would change the byte.
    const std::string cut = "/y\xe0 and forty more bytes after the cut sequence";
    // The file lies inside the "x\xff" folder, so removing "Pack" has to descend through one bad
    // name to reach another.
    const int fd = ::open((pack + "/x\xff" + cut).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    EXPECT_TRUE(alc::runTrackDownload(job));
    // The old folder is gone with all it held, since a file could not take its name otherwise.
    EXPECT_EQ(job.trackDir.getChildFile("Pack").loadFileAsString(), "file now");
    EXPECT_EQ(job.trackDir.getChildFile("Groove_Am.alc").loadFileAsString(), "clip");
}

TEST_F(DownloadWorkerTest, ABodyOverTheCapIsRefusedAndNothingStored)
{
    // A quarter of the body that is sent: 262144 of 1048576 bytes. The job carries its own bound,
    // so the test needs no huge transfer.
    constexpr size_t cap = 256 * 1024;
    // With a length announced the excess is known from the headers; without one it shows only in
    // the bytes that arrive. Both ways must end in the same refusal.
    for (const bool announced : { true, false })
    {
        SCOPED_TRACE(announced ? "announced" : "until close");
        const juce::String id = announced ? "big-announced" : "big-unannounced";
        alc::test::HttpReply reply;
        reply.body = alc::test::randomBytes(4 * cap, 9);
        reply.sendContentLength = announced;
        server.route(("/" + id).toStdString(), reply);
        auto job = jobFor(server.url("/" + id), id, "track.alc");
        job.maxBodyBytes = cap;

        alc::test::LogCapture log;
        EXPECT_FALSE(alc::runTrackDownload(job));
        EXPECT_FALSE(job.target.exists());
        EXPECT_FALSE(TrackCache::isCached(id));
        EXPECT_EQ(
            log.linesContaining("[CACHE] download refused: body larger than 262144 bytes").size(),
            1)
            << log.text();
        EXPECT_EQ(log.linesContaining("[CACHE] download failed: " + id).size(), 1);
    }
}

TEST_F(DownloadWorkerTest, ArchivesAreBoundedByTheSizesTheirEntriesDeclare)
{
    // Overwrites the uncompressed size in a central directory header, lowest byte first: 10
    // becomes 0A 00 00 00, and 0xF0000000 becomes 00 00 00 F0. The entry's data stay as they are.
    const auto setDeclaredSize = [](juce::MemoryBlock& zip, size_t central, uint32_t size)
    {
        auto* p = static_cast<unsigned char*>(zip.getData()) + central + 24;
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<unsigned char>(size >> (8 * i));
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock zip;
        // Part of the reason expected, so that an archive refused for some other fault does not
        // pass.
        const char* reason;
    };
    std::vector<Case> cases;
    // Two entries declaring 3.75 GiB each: refused before the first byte is written.
    {
        auto zip = makeZip({ { "Pack/a.alc", text("clip") }, { "Pack/b.wav", text("wav") } });
        const auto last = lastCentralEntry(zip);
        // Each size fits into the 32-bit field, but the two add up to 7.5 GiB, so the sum has to
        // be kept in a wider type to be seen as too large.
        setDeclaredSize(zip, last, 0xF0000000u);
        const auto* bytes = static_cast<const unsigned char*>(zip.getData());
        // Goes on backwards from just below the last header, so the first match is the header of
        // the entry before it, "Pack/a.alc". The break keeps the search from going further.
        for (size_t i = last; i-- > 0;)
            if (bytes[i] == 0x50 && bytes[i + 1] == 0x4B && bytes[i + 2] == 0x01 &&
                bytes[i + 3] == 0x02)
            {
                setDeclaredSize(zip, i, 0xF0000000u);
                break;
            }
        cases.push_back({ "declared total over the bound", zip, "unpacks to more than" });
    }
    // An entry whose data runs on past the 10 bytes it declares.
    {
        auto zip = makeZip({ { "Pack/a.alc", text("clip") },
                             { "Pack/b.wav", text(juce::String::repeatedString("w", 5000)) } });
        // The entry really holds 5000 bytes. Trusting the declared 10 for the bound and then
        // writing on to the end would get round the limit.
        setDeclaredSize(zip, lastCentralEntry(zip), 10);
        cases.push_back({ "data past the declared size", zip, "runs past its 10 bytes" });
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto dest = alc::getDownloadStagingRoot().getChildFile("bounded");
        dest.deleteRecursively();
        ASSERT_TRUE(dest.createDirectory());
        juce::String reason;
        EXPECT_FALSE(alc::unpackZipStrictly(c.zip, dest, reason));
        EXPECT_TRUE(reason.contains(c.reason)) << reason;
        EXPECT_TRUE(filesBelow(dest).isEmpty()) << filesBelow(dest).joinIntoString(",");
        dest.deleteRecursively();
    }
}

TEST_F(DownloadWorkerTest, ARedownloadNeverLeavesTheTrackWithoutItsFiles)
{
    // The clip was a file and stays one; the samples' folder was a file of that name before.
    server.route(
        "/t.zip", 200,
        makeZip({ { "Pack/Groove.alc", "new clip" }, { "Pack/Samples/kick.wav", "wav" } }));
    auto job = jobFor(server.url("/t.zip"), "again", "t.zip");
    const auto clip = job.trackDir.getChildFile("Pack/Groove.alc");
    ASSERT_TRUE(job.trackDir.getChildFile("Pack").createDirectory());
    ASSERT_TRUE(clip.replaceWithText("old clip"));
    // The first round has to turn this file into a folder; the later rounds find the folder
    // already there. Both kinds of merge are thus run.
    ASSERT_TRUE(job.trackDir.getChildFile("Pack/Samples").replaceWithText("was a file"));

    std::atomic<bool> done{ false };
    std::atomic<int> missing{ 0 };
    // Looks for the clip without pause while the downloads run. It can miss a short gap between
    // two looks, hence the 30 rounds.
    std::thread watcher(
        [&]
        {
            while (!done.load())
                if (!clip.existsAsFile())
                    ++missing;
        });
    for (int round = 0; round < 30; ++round)
        EXPECT_TRUE(alc::runTrackDownload(job)) << round;
    done = true;
    watcher.join();

    // The clip must be replaced in one step: deleting the old file before putting the new one in
    // place would leave a moment without it.
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(clip.loadFileAsString(), "new clip");
    EXPECT_TRUE(job.trackDir.getChildFile("Pack/Samples/kick.wav").existsAsFile());
    EXPECT_TRUE(filesBelow(alc::getDownloadStagingRoot()).isEmpty());
}

TEST_F(DownloadWorkerTest, ArchivesOfTheLongestTrackIdsStageAndUnpack)
{
    server.route("/t.zip", 200, makeZip({ { "Pack/Groove.alc", "clip" } }));
    // An id is used as a folder name, and 255 bytes is the longest name common Linux file systems
    // allow. A staging name made by adding something to such an id could not be created.
    for (const int length : { 223, 255 })
    {
        const auto id = juce::String::repeatedString("i", length);
        EXPECT_TRUE(alc::runTrackDownload(jobFor(server.url("/t.zip"), id, "t.zip"))) << length;
        EXPECT_TRUE(TrackCache::isCached(id)) << length;
    }
}

TEST_F(DownloadWorkerTest, TheSweepRemovesOnlyStagingFoldersOfEndedRuns)
{
    const auto root = alc::getDownloadStagingRoot();
    // Staging folders are named "dl-", a process id, "-" and 32 hex digits; the sweep reads the
    // process id from the name.
    const juce::String hex = "0123456789abcdef0123456789abcdef";
    // This process's pid at a sweep means an earlier process with the same pid; pid 1 lives;
    // the largest pid the kernel can hand out is not running here.
    const auto ours = root.getChildFile("dl-" + juce::String((int)getpid()) + "-" + hex);
    const auto ended = root.getChildFile("dl-4194304-" + hex);
    const auto alive = root.getChildFile("dl-1-" + hex);
    // Each breaks the pattern in one way: too short an ending, no prefix at all, a process id that
    // is not a number. The sweep must leave such folders alone.
    const auto others = { root.getChildFile("dl-1-short"), root.getChildFile("mine"),
                          root.getChildFile("dl-x-" + hex) };
    for (const auto& folder : { ours, ended, alive })
        ASSERT_TRUE(folder.getChildFile("Pack").createDirectory());
    for (const auto& folder : others)
        ASSERT_TRUE(folder.createDirectory());

    alc::test::LogCapture log;
    alc::sweepDownloadStaging();
    EXPECT_FALSE(ours.exists());
    EXPECT_FALSE(ended.exists());
    EXPECT_TRUE(alive.isDirectory());
    for (const auto& folder : others)
        EXPECT_TRUE(folder.isDirectory()) << folder.getFileName();
    // One line for each folder removed: this process's id and the ended one.
    EXPECT_EQ(log.linesContaining("[CACHE] removing staging folder left by an earlier run").size(),
              2);
}

TEST_F(DownloadWorkerTest, AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeWriting)
{
    // A 1 MiB file system of its own (mounting needs root; elsewhere the case is skipped).
    const auto mountPoint = juce::File::createTempFile("small-disk");
    // createTempFile() only picks an unused name, so the folder to mount on has to be made here.
    ASSERT_TRUE(mountPoint.createDirectory());
    if (::mount("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
    {
        mountPoint.deleteRecursively();
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    // Undoes the mount on every way out, also when an ASSERT returns early. The file system has to
    // be detached before the folder under it can be deleted.
    struct Unmount
    {
        juce::File folder;
        ~Unmount()
        {
            ::umount(folder.getFullPathName().toRawUTF8());
            folder.deleteRecursively();
        }
    } unmount{ mountPoint };
    // 600 KiB of one byte repeated, compressed to a few KiB: fits the archive bound and the
    // disk alone, but not twice over.
    const auto big = juce::String::repeatedString("w", 600 * 1024);
    // The two samples need 1200 KiB together and the disk has 1024, so the check has to look at
    // the sum and not at one entry at a time.
    const auto zip = makeZip({ { "Pack/a.alc", text("clip") },
                               { "Pack/a.wav", text(big) },
                               { "Pack/b.wav", text(big) } });
    const auto dest = mountPoint.getChildFile("unpacked");
    ASSERT_TRUE(dest.createDirectory());
    juce::String reason;
    EXPECT_FALSE(alc::unpackZipStrictly(zip, dest, reason));
    // The refusal names the free space, which tells it apart from a write that failed halfway.
    EXPECT_TRUE(reason.contains("free")) << reason;
    EXPECT_TRUE(filesBelow(dest).isEmpty()) << filesBelow(dest).joinIntoString(",");
}
