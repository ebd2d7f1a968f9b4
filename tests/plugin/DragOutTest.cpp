// Which file a drag of a cached track takes, the pack check, and the owner of the threads that
// write the WAVs of loops.
#include "plugin/DragOut.h"
#include "cache/TrackCache.h"
#include "support/HostileNames.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace
{
using alc::TrackCache;

// Checks how a cached track becomes a file to drag, and how the threads that export loops end. The
// fixture tests wipe the track cache, plant small files in it, call the choosing and
// path-resolving functions, and compare the returned file and the captured log text. The log
// wording is part of the contract here, so rewording a message breaks a test. The last two tests
// work without the cache: one checks URI escaping, the other runs real exports against a local
// server that stalls.
juce::File put(const juce::String& relative)
{
    auto f = TrackCache::getCacheDir().getChildFile(relative);
    f.getParentDirectory().createDirectory();
    f.replaceWithText("x");
    return f;
}

// The directory that getCacheDir() returns is deleted whole before and after a test, so it must be
// one whose contents can go. Clearing it first keeps a leftover from an aborted run from
// satisfying a lookup.
class DragOutTest : public ::testing::Test
{
protected:
    void SetUp() override { TrackCache::getCacheDir().deleteRecursively(); }
    void TearDown() override { TrackCache::getCacheDir().deleteRecursively(); }
};
} // namespace

TEST_F(DragOutTest, PreferenceOrderAndPackForm)
{
    put("pref/Pack/Clip.alc");
    const auto preferred = put("pref/Chosen.alc");
    // Chosen.alc now has a Samples folder beside it that holds nothing, which is why the first row
    // expects a pack that is not intact.
    TrackCache::getTrackDir("pref").getChildFile("Samples").createDirectory(); // empty

    // B.als and A.alc share a folder, and the table expects the .als although A sorts first. The
    // kick.wav below makes this the one pack that counts as intact.
    const auto als = put("elem/Pack/B.als");
    put("elem/Pack/A.alc");
    put("elem/Pack/Samples/kick.wav");

    const auto nested = put("deep/A/B/N.alc");
    const auto loose = put("loose/track.alc");

    // The intact column is read only where pack is true; in the other rows its false is a filler.
    struct Case
    {
        const char* id;
        const char* preferred;
        juce::File expected;
        bool pack;
        bool intact;
        const char* line;
    } cases[] = {
        { "pref", "Chosen.alc", preferred, true, false, "[DRAG] preferred-filename hit: " },
        { "pref", "../loose/track.alc",
          TrackCache::getTrackDir("pref").getChildFile("Pack/Clip.alc"), true, false,
          "[DRAG] preferred-filename '../loose/track.alc' not in cache, falling back to default "
          "lookup" },
        { "elem", "", als, true, true, "[DRAG] element file: " },
        { "deep", "", nested, true, false, "[DRAG] loose-fallback resolved pack-format file: " },
        { "loose", "Missing.alc", loose, false, false, "[DRAG] loose file: " },
        { "unknown", "", {}, false, false, "[DRAG] element file: " },
        { "..", "", {}, false, false, "[DRAG] element file: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " / " + c.preferred);
        // The capture is made anew for a row because several rows expect the same text, and the
        // count of one must cover this row's call alone.
        alc::test::LogCapture log;
        const auto choice = alc::chooseCachedDragFile(c.id, c.preferred);
        EXPECT_EQ(choice.chosen, c.expected);
        EXPECT_EQ(choice.pack, c.pack);
        if (choice.pack)
        {
            EXPECT_EQ(alc::isPackIntact(choice.chosen), c.intact);
        }
        // The rows for "unknown" and ".." expect the element line as well, so it is logged even
        // when no file was found.
        EXPECT_EQ(log.linesContaining(c.line).size(), 1) << log.text();
    }
    EXPECT_TRUE(alc::chooseCachedDragFile("pref", "Chosen.alc")
                    .chosen.getFullPathName()
                    .endsWith("pref/Chosen.alc"));
}

TEST_F(DragOutTest, HostileIdsAndNamesChooseNothingOutsideTheCache)
{
    // A clip in the home folder is what "~" would reach, and "~root" would reach /root.
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const auto homeClip = home.getChildFile("Pack/home.alc");
    homeClip.getParentDirectory().createDirectory();
    homeClip.replaceWithText("x");
    const auto real = put("real/track.alc");

    for (const auto& bytes : alc::test::hostileNames())
    {
        SCOPED_TRACE(alc::test::shown(bytes));
        const auto name = alc::test::fromBytes(bytes);
        // The id is tried without and with a preferred name, because the two take different routes
        // through the lookup.
        EXPECT_EQ(alc::chooseCachedDragFile(name, "").chosen, juce::File());
        EXPECT_EQ(alc::chooseCachedDragFile(name, "home.alc").chosen, juce::File());
        // A hostile preferred name falls back to the track's own clip.
        EXPECT_EQ(alc::chooseCachedDragFile("real", name).chosen, real);
    }
    // The fixture clears only the cache, so the planted folder is removed here. It goes whole, so
    // the home folder must not hold a Pack folder worth keeping.
    home.getChildFile("Pack").deleteRecursively();
}

TEST_F(DragOutTest, DirectDragsStayInsideTheCache)
{
    const auto clip = put("real/Pack/Clip.alc");
    const auto outside =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("outside.alc");
    outside.replaceWithText("x");
    const auto link = TrackCache::getTrackDir("real").getChildFile("Pack/link.alc");
    // By its path the link lies inside the cache, but its target does not, so comparing path text
    // alone would accept it. Without the link its refusal would prove nothing, hence the assert.
    ASSERT_TRUE(outside.createSymbolicLink(link, true));

    EXPECT_EQ(alc::resolveDragPath(clip.getFullPathName()), clip);
    EXPECT_EQ(alc::resolveDragPath(clip.getParentDirectory().getFullPathName()),
              clip.getParentDirectory());

    alc::test::LogCapture log;
    // The last entry ends in bytes that are not valid UTF-8: F0 opens a four-byte sequence and 28
    // cannot continue it.
    const juce::String refused[] = {
        outside.getFullPathName(),
        link.getFullPathName(),
        "~/outside.alc",
        "~",
        TrackCache::getCacheDir().getFullPathName() + "/../../../outside.alc",
        "relative/path.alc",
        "",
        alc::test::fromBytes(TrackCache::getCacheDir().getFullPathName().toStdString() +
                             "/real/\xF0\x28"),
    };
    for (const auto& path : refused)
        EXPECT_EQ(alc::resolveDragPath(path), juce::File()) << path.substring(0, 80);
    // Eight paths give an empty File but just three log this line; the other five are turned down
    // without it.
    EXPECT_EQ(log.linesContaining("[DRAG] refused (outside the track cache): ").size(), 3)
        << log.text();
    outside.deleteFile();
}

TEST(DragOut, FileUriEscapesEverySegment)
{
    // A bare # would start a fragment and a bare % would read as an escape, so they become %23 and
    // %25. The slashes between segments stay.
    EXPECT_EQ(alc::toFileUri(juce::File("/tmp/Quilo Plugin/a#b%/Clip.alc")),
              "file:///tmp/Quilo%20Plugin/a%23b%25/Clip.alc");
}

TEST(DragAudioExports, EndTheirThreadsWithinTheBoundWhenARenderNeverArrives)
{
    // A service that answers a render's headers and then nothing for a minute: closing the
    // editor (the exports' owner going) must not wait for it.
    alc::test::LoopbackHttpServer server;
    // The <= gives kMaxRunning + 1 stalled routes, one for each pass of the loop below, including
    // the write that is refused.
    for (int i = 0; i <= alc::DragAudioExports::kMaxRunning; ++i)
        server.serveStall("/t" + std::to_string(i) + "/120.ogg", 60000, "never");
    std::atomic<int> done{ 0 }, failed{ 0 };
    juce::SpinLock whyLock;
    juce::String why;
    auto exports = std::make_unique<alc::DragAudioExports>();
    for (int i = 0; i < alc::DragAudioExports::kMaxRunning + 1; ++i)
    {
        alc::LoopWavRequest request;
        request.renders = { { 120,
                              server.url("/t" + juce::String(i) + "/120.ogg").toStdString() } };
        request.hearing = { 120.0, false, 0 };
        request.sampleRate = 48000.0;
        const auto id = "t" + juce::String(i);
        const auto target = exports->name(id, request, "Loop " + juce::String(i), "Am");
        EXPECT_EQ(target.getParentDirectory(), alc::DragAudioExports::folder());
        // write() gets only the id, as the request was handed over with name(), so name() has to
        // come first.
        const bool started = exports->write(
            id,
            [&](const juce::String&, const juce::File&, const juce::Result& r, double)
            {
                failed += r.failed() ? 1 : 0;
                ++done;
            });
        // Beyond the running bound a write is refused, and nothing is reported for it.
        EXPECT_EQ(started, i < alc::DragAudioExports::kMaxRunning) << i;
    }
    EXPECT_FALSE(exports->write("t0", [](auto&&...) {})) << "a name is written once";
    // (The second export may wait for the first's connection to the same service.)
    ASSERT_TRUE(server.waitForRequests(1, 10000)) << why.toStdString();

    // A request has reached the server by now, so the owner goes while a render is really
    // outstanding.
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    exports.reset();
    // The server stalls for 60000 ms, so staying under 4000 shows that the wait is cut short and
    // not sat out.
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - t0, 4000.0);
    // Nothing is pumped or awaited after the reset: the started exports must have reported, as
    // failures, before the destructor returns.
    EXPECT_EQ(done.load(), alc::DragAudioExports::kMaxRunning);
    EXPECT_EQ(failed.load(), alc::DragAudioExports::kMaxRunning) << why.toStdString();
    EXPECT_EQ(alc::DragAudioExports::folder().getNumberOfChildFiles(juce::File::findFiles, "*.wav"),
              0);
}
