// The track download worker against a loopback server: plain clips, archives, and archives
// and responses that must not end up as a cached track.
#include "plugin/DownloadWorker.h"
#include "LoopbackHttpServer.h"
#include "ZipFixture.h"
#include "cache/TrackCache.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
using alc::TrackCache;
using alc::test::LoopbackHttpServer;

using alc::test::makeZip;

juce::MemoryBlock text(const juce::String& s)
{
    return alc::test::bytes(s);
}

alc::TrackDownload jobFor(const juce::String& url, const juce::String& trackId,
                          const juce::String& fileName)
{
    // The track's folder is created up front, so tests can place older files in it before the
    // download starts.
    const auto dir = TrackCache::getTrackDir(trackId);
    dir.createDirectory();
    return { url, trackId, dir, dir.getChildFile(fileName) };
}

juce::StringArray filesBelow(const juce::File& folder)
{
    // Lists folders as well as files, by relative path, so an empty folder left behind is noticed
    // too. The sort is case-sensitive and puts capitals first, which is why "Pack" stands before
    // "older.txt" in the expected list.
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
    // Removes the whole folder above the cache, before and after each test, so leftovers of an
    // interrupted run cannot make a track look cached.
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
    // A clip that comes directly, not in an archive, must stay as it was sent, so no patching line
    // may appear.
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
    // An empty file at the place of an archive entry; create() also makes the folders above it.
    // The content check further down shows that it was replaced.
    job.trackDir.getChildFile("Pack/Groove_Am.alc").create();
    job.trackDir.getChildFile("older.txt").replaceWithText("kept");

    alc::test::LogCapture log;
    EXPECT_TRUE(alc::runTrackDownload(job));
    // Track.ZIP itself is not in the list, so the archive is gone after unpacking. Its capital
    // extension also shows that case does not matter when archives are recognised.
    EXPECT_EQ(filesBelow(job.trackDir),
              (juce::StringArray{ "Pack", "Pack/Groove_Am.alc", "Pack/Samples",
                                  "Pack/Samples/kick.wav", "Pack/Set.als", "older.txt" }));
    // The text is no gzip data, so the patcher is run on it and must leave it unchanged.
    EXPECT_EQ(job.trackDir.getChildFile("Pack/Groove_Am.alc").loadFileAsString(), "clip");
    EXPECT_TRUE(TrackCache::isCached("zipped"));
    // One line each for the .alc and the .als file; the sample is not patched.
    EXPECT_EQ(log.linesContaining("[CACHE] patching: ").size(), 2);
    EXPECT_EQ(log.linesContaining("[CACHE] extracted zip for: zipped").size(), 1);
    EXPECT_EQ(log.linesContaining("[CACHE] download ok: zipped").size(), 1);
    EXPECT_TRUE(filesBelow(alc::getDownloadStagingRoot()).isEmpty());
}

TEST_F(DownloadWorkerTest, RefusedDownloadsLeaveNoCachedTrack)
{
    // Seen from a track's folder, "../escaped.alc" would land exactly here.
    const auto outsideTarget = TrackCache::getCacheDir().getChildFile("escaped.alc");
    struct Case
    {
        const char* name;
        int status;
        juce::MemoryBlock body;
        const char* fileName;
        const char* expectedLine;
    };
    // The bad archives contain a valid clip wherever the refusal concerns a single entry, so a
    // worker that merely skipped that entry would fail the test. The last two cases are plain
    // clips: an error page and an empty answer.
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
        // The index comes from the address of the element, so the loop variable must stay a
        // reference. The ids run from "bad-0" to "bad-6", which gives each case its own folder and
        // route.
        const juce::String id = juce::String("bad-") + juce::String(&c - cases);
        server.route("/" + id, c.status, c.body);
        const auto job = jobFor(server.url("/" + id), id, c.fileName);

        // A new capture for each case, so the counts of exactly one line below are not mixed with
        // earlier cases.
        alc::test::LogCapture log;
        EXPECT_FALSE(alc::runTrackDownload(job));
        EXPECT_FALSE(TrackCache::isCached(id));
        // The folder was made by jobFor. It may remain, but nothing may be left in it, neither the
        // archive nor a part of its content.
        EXPECT_TRUE(filesBelow(job.trackDir).isEmpty())
            << filesBelow(job.trackDir).joinIntoString(",");
        EXPECT_FALSE(outsideTarget.exists());
        EXPECT_FALSE(juce::File("/tmp/quilo-escaped.alc").exists());
        EXPECT_TRUE(filesBelow(alc::getDownloadStagingRoot()).isEmpty());
        // In the empty-body case the expected text is the beginning of the final failure line, so
        // one and the same line can satisfy both checks.
        EXPECT_EQ(log.linesContaining(c.expectedLine).size(), 1) << log.text();
        EXPECT_EQ(log.linesContaining("[CACHE] download failed: " + id).size(), 1);
    }
}

TEST_F(DownloadWorkerTest, OnlyHttpUrlsAreFetched)
{
    // These addresses must be turned down by their scheme alone, before a connection is tried; the
    // log line names that reason.
    for (const juce::String url :
         { "file:///etc/passwd", "ftp://127.0.0.1/x", "javascript:alert(1)" })
    {
        alc::test::LogCapture log;
        EXPECT_FALSE(alc::runTrackDownload(jobFor(url, "scheme", "track.alc")));
        EXPECT_EQ(
            log.linesContaining("[CACHE] refused url (not http or https) trackId=scheme").size(),
            1);
        EXPECT_FALSE(TrackCache::getTrackDir("scheme").getChildFile("track.alc").exists());
    }

    // Nothing listens on the port of a closed listener.
    juce::StreamingSocket closed;
    // Port 0 lets the system pick a free port. Its number has to be read before the listener is
    // closed; afterwards a connection to it is refused.
    closed.createListener(0, "127.0.0.1");
    const int port = closed.getBoundPort();
    closed.close();
    alc::test::LogCapture log;
    EXPECT_FALSE(alc::runTrackDownload(
        jobFor("http://127.0.0.1:" + juce::String(port) + "/x", "down", "track.alc")));
    EXPECT_EQ(log.linesContaining("[CACHE] stream null connect_ms=").size(), 1);
}

// The worker's staging folder is removed whatever happens; the unpacker itself must still
// leave a refused archive's folder as it was given, since it is declared to.
TEST_F(DownloadWorkerTest, AnArchiveRefusedMidwayLeavesTheFolderEmpty)
{
    // A sibling of the cache folder, so TearDown removes it together with the rest.
    const auto dest = TrackCache::getCacheDir().getSiblingFile("unpacked");
    ASSERT_TRUE(dest.createDirectory());
    // The second entry cannot be written: the first made a folder of that name.
    const auto zip = makeZip({ { "a/b.alc", "clip" }, { "a", "file" } });

    juce::String reason;
    EXPECT_FALSE(alc::unpackZipStrictly(zip, dest, reason));
    // The unpacker also has to say why it refused.
    EXPECT_TRUE(reason.isNotEmpty());
    EXPECT_TRUE(filesBelow(dest).isEmpty()) << filesBelow(dest).joinIntoString(",");
}

TEST(PlainFileName, Table)
{
    // A leading dot is allowed, and so are capitals: a plain name needs no particular form beyond
    // staying within its folder.
    for (const char* ok : { "track.alc", "Track.ZIP", ".hidden" })
        EXPECT_TRUE(alc::isPlainFileName(ok)) << ok;
    // Refused are the empty name, the two dot names and names with a separator. The backslash
    // counts as one too, although Linux would accept it inside a file name.
    for (const char* bad : { "", ".", "..", "a/b.alc", "..\\x.alc", "/abs.alc" })
        EXPECT_FALSE(alc::isPlainFileName(bad)) << bad;
}
