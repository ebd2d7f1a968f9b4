/*
 * Runs the free-track seeder synchronously against a small bundle built on disk, then judges each
 * run by its return value, its "[SEED]" log lines and what lies in the cache. The fixture wipes
 * the cache and points the seeder at an empty bundle folder; a test fills that folder, opens a log
 * capture and only then starts the run. The sentinel file in the cache ties the cases together: a
 * run that finds it current does nothing, a run that completes writes it, and a failed, skipped or
 * cancelled track withholds it so that a later run tries again.
 */
#include "CacheFixtures.h"
#include "cache/FreeTrackSeeder.h"
#include "cache/InFlightTracks.h"
#include "core/BuildInfo.h"
#include "support/BoundedCall.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace alc;
using namespace alc::test;

namespace
{
class SeederTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A sentinel left by an earlier test would make the seeder return at once, so the cache
        // goes before anything else is set up.
        TrackCache::getCacheDir().deleteRecursively();
        bundle = freshFolder("bundle");
        FreeTrackSeeder::setBundledDirForTesting(bundle);
    }
    void TearDown() override
    {
        // The override is static and outlives the fixture; an empty File puts back the default
        // lookup beside the executable.
        FreeTrackSeeder::setBundledDirForTesting({});
        TrackCache::getCacheDir().deleteRecursively();
    }

    // A free track as it ships: <id>/<element>/<clip>.alc with its sample in Samples/.
    void addTrack(const juce::String& id, const juce::String& clipName = "Loop_Am.alc")
    {
        // The clip refers to Samples/Old/<id>.wav while the sample lies in Samples/<id>.wav, so
        // the reference is stale on purpose: only a patched clip can name the real file.
        const auto element = bundle.getChildFile(id).getChildFile("Element");
        writeGzip(element.getChildFile(clipName),
                  makeClipXml({ { "Samples/Old/" + id + ".wav" } }));
        touch(element.getChildFile("Samples/" + id + ".wav"));
    }

    // Holds the seed version of the last complete run as plain text, in the cache root beside the
    // track folders.
    static juce::File sentinel() { return TrackCache::getCacheDir().getChildFile(".seed-version"); }

    // Cuts whatever the logger puts before the tag, so that tests can compare whole lines and
    // their positions instead of searching for fragments.
    static juce::StringArray seedLines(LogCapture& log)
    {
        juce::StringArray lines;
        for (const auto& line : log.linesContaining("[SEED]"))
            lines.add(line.fromFirstOccurrenceOf("[SEED]", true, false));
        return lines;
    }

    juce::File bundle;
};

// The dash is spelled as UTF-8 bytes and wrapped in CharPointer_UTF8 because a plain char literal
// given to juce::String is expected to be ASCII.
const juce::String kDone = juce::CharPointer_UTF8("[SEED] done \xe2\x80\x94 ");
} // namespace

// The version has the form "0badc0de+dirty=false". Both the hash and the dirty flag take part, so
// a change in either makes an existing sentinel outdated.
TEST_F(SeederTest, SeedVersionComesFromTheBuild)
{
    EXPECT_EQ(FreeTrackSeeder::getSeedVersion(), juce::String(build::kBuildHash) + "+dirty=" +
                                                     (build::kBuildDirty ? "true" : "false"));
}

// Two tracks give six lines: one "checking", two "seeded", two "patching" and one "done". Only the
// first and last positions are fixed; the tracks may come in either order, so their lines are
// looked up by content.
TEST_F(SeederTest, FirstRunCopiesAndPatchesThenTheSecondRunIsSilent)
{
    addTrack("one");
    addTrack("two");

    LogCapture log;
    EXPECT_TRUE(FreeTrackSeeder::seedIfNeeded());

    auto lines = seedLines(log);
    EXPECT_EQ(lines[0], "[SEED] checking: " + bundle.getFullPathName());
    EXPECT_EQ(lines.size(), 6) << lines.joinIntoString("\n");
    EXPECT_EQ(lines.indexOf("[SEED] seeded: one") >= 0 && lines.indexOf("[SEED] seeded: two") >= 0,
              true);
    // This search would also count lines that end in "(cached)", the mark of a track that was
    // patched without being copied, so the next check rules those out.
    EXPECT_EQ(log.linesContaining("[SEED] patching ALC: Loop_Am.alc").size(), 2);
    EXPECT_EQ(lines.indexOf("[SEED] patching ALC: Loop_Am.alc (cached)"), -1);
    EXPECT_EQ(lines[5], kDone + "seeded=2 patched=2 failed=0");
    EXPECT_EQ(sentinel().loadFileAsString(), FreeTrackSeeder::getSeedVersion());

    for (const juce::String id : { "one", "two" })
    {
        const auto clip = TrackCache::getCachedFile(id);
        ASSERT_TRUE(clip.existsAsFile()) << id;
        const auto text = juce::String(readGzip(clip));
        // After patching, the relative path starts at the clip's own folder, the absolute path
        // points into the cache and the path type is 0, whereas the bundle's clip keeps its 3.
        EXPECT_TRUE(text.contains("<RelativePath Value=\"Samples/" + id + ".wav\" />"));
        EXPECT_TRUE(text.contains("<Path Value=\"" +
                                  clip.getSiblingFile("Samples/" + id + ".wav").getFullPathName()));
        EXPECT_TRUE(text.contains("<RelativePathType Value=\"0\" />"));
        // The bundle itself is never patched.
        EXPECT_TRUE(juce::String(readGzip(bundle.getChildFile(id + "/Element/Loop_Am.alc")))
                        .contains("Value=\"3\""));
    }

    // Everything logged so far belongs to the first run; after the mark, a current sentinel must
    // leave the log empty, without even a "checking" line.
    log.mark();
    EXPECT_TRUE(FreeTrackSeeder::seedIfNeeded());
    EXPECT_EQ(log.text(), "");
}

// White space after the version is ignored when the sentinel is compared. The track staying
// uncached proves that the run was skipped, since the return value is true either way.
TEST_F(SeederTest, SentinelWithTrailingLineEndCountsAsCurrent)
{
    addTrack("one");
    // SetUp removed the cache folder, and the sentinel cannot be written before its folder exists.
    sentinel().getParentDirectory().createDirectory();
    sentinel().replaceWithText(FreeTrackSeeder::getSeedVersion() + " \r\n");

    LogCapture log;
    EXPECT_TRUE(FreeTrackSeeder::seedIfNeeded());
    EXPECT_EQ(log.linesContaining("[SEED]").size(), 0);
    EXPECT_FALSE(TrackCache::isCached("one"));
}

// An outdated sentinel sends cached tracks through the patcher again but not through the copy,
// hence seeded=0 and patched=2. Patching must be repeatable: clips that already point into the
// cache are reported as unmodified and keep their exact bytes, and the sentinel then moves to the
// current version.
TEST_F(SeederTest, AnotherBuildRepatchesCachedTracksWithoutCopying)
{
    addTrack("one");
    addTrack("two");
    ASSERT_TRUE(FreeTrackSeeder::seedIfNeeded());
    const auto patchedBytes = bytesOf(TrackCache::getCachedFile("one"));
    sentinel().replaceWithText("0badc0de+dirty=false");

    LogCapture log;
    EXPECT_TRUE(FreeTrackSeeder::seedIfNeeded());
    EXPECT_EQ(log.linesContaining("[SEED] seeded: ").size(), 0);
    EXPECT_EQ(log.linesContaining("[SEED] patching ALC: Loop_Am.alc (cached)").size(), 2);
    EXPECT_EQ(log.linesContaining(kDone + "seeded=0 patched=2 failed=0").size(), 1);
    EXPECT_EQ(log.linesContaining("[PATCH] modified=no").size(), 2);
    EXPECT_EQ(bytesOf(TrackCache::getCachedFile("one")), patchedBytes);
    EXPECT_EQ(sentinel().loadFileAsString(), FreeTrackSeeder::getSeedVersion());
}

// One bad track does not end the walk: the other two are still copied and patched, giving seeded=2
// and failed=1. The run as a whole returns false and leaves no sentinel.
TEST_F(SeederTest, OneCopyFailureAmongThreeWithholdsTheSentinel)
{
    addTrack("a");
    addTrack("b");
    addTrack("c");
    // In the cache, "b"'s element folder is taken by a file, so its copy cannot complete.
    touch(TrackCache::getTrackDir("b").getChildFile("Element"));

    LogCapture log;
    EXPECT_FALSE(FreeTrackSeeder::seedIfNeeded());
    EXPECT_EQ(log.linesContaining("[SEED] copy failed: b").size(), 1);
    EXPECT_EQ(log.linesContaining("[SEED] seeded: ").size(), 2);
    EXPECT_EQ(log.linesContaining(kDone + "seeded=2 patched=2 failed=1").size(), 1);
    EXPECT_EQ(log
                  .linesContaining(juce::String(juce::CharPointer_UTF8(
                      "[SEED] 1 failures \xe2\x80\x94 sentinel withheld, will retry next launch")))
                  .size(),
              1);
    EXPECT_FALSE(sentinel().exists());
    EXPECT_TRUE(TrackCache::isCached("a"));
    EXPECT_TRUE(TrackCache::isCached("c"));
}

TEST_F(SeederTest, UnwritableCacheFailsEveryTrackAndWritesNothingElsewhere)
{
    addTrack("a");
    const auto root = TrackCache::getCacheDir();
    // With a file where the cache root belongs, no track folder can be created. The checks below
    // make sure that the file keeps its content and that the track does not land beside it
    // instead.
    touch(root, "not a folder");

    LogCapture log;
    EXPECT_FALSE(FreeTrackSeeder::seedIfNeeded());
    EXPECT_EQ(log.linesContaining("[SEED] mkdir failed: a").size(), 1);
    EXPECT_EQ(root.loadFileAsString(), "not a folder");
    EXPECT_FALSE(root.getSiblingFile("a").exists());
}

// The flag is looked at before a track is touched, so not even the track's folder appears. A
// cancelled run ends with its own line in place of the "done" summary and returns false.
TEST_F(SeederTest, CancelBeforeTheRun)
{
    addTrack("one");
    const std::atomic<bool> cancel{ true };

    LogCapture log;
    EXPECT_FALSE(FreeTrackSeeder::seedIfNeededCooperative(cancel));
    const auto lines = seedLines(log);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("[SEED] checking: "));
    EXPECT_EQ(lines[1], "[SEED] cancelled mid-seed");
    EXPECT_FALSE(sentinel().exists());
    EXPECT_FALSE(TrackCache::getTrackDir("one").exists());

    // With nothing to walk, a cancelled flag never gets looked at.
    bundle.getChildFile("one").deleteRecursively();
    EXPECT_TRUE(FreeTrackSeeder::seedIfNeededCooperative(cancel));
    EXPECT_EQ(sentinel().loadFileAsString(), FreeTrackSeeder::getSeedVersion());
}

TEST_F(SeederTest, EdgeLayouts)
{
    // A track without any clip file is still copied, and not patched.
    touch(bundle.getChildFile("no-clip/Samples/x.wav"));
    // A loose file in the free-tracks folder is no track.
    touch(bundle.getChildFile("README.txt"));

    LogCapture log;
    EXPECT_TRUE(FreeTrackSeeder::seedIfNeeded());
    EXPECT_EQ(log.linesContaining("[SEED] seeded: no-clip").size(), 1);
    EXPECT_EQ(log.linesContaining("[SEED] patching ALC").size(), 0);
    EXPECT_EQ(log.linesContaining(kDone + "seeded=1 patched=0 failed=0").size(), 1);
    EXPECT_TRUE(TrackCache::getTrackDir("no-clip").getChildFile("Samples/x.wav").existsAsFile());
    EXPECT_FALSE(TrackCache::getCacheDir().getChildFile("README.txt").exists());
}

// Both cases return true, but only an existing folder counts as a completed seeding. A missing one
// leaves no sentinel, so free tracks that turn up later are still seeded.
TEST_F(SeederTest, EmptyOrMissingFreeTracksFolder)
{
    LogCapture log;
    EXPECT_TRUE(FreeTrackSeeder::seedIfNeeded()); // empty: no done line, sentinel written
    EXPECT_EQ(log.linesContaining(kDone).size(), 0);
    EXPECT_EQ(sentinel().loadFileAsString(), FreeTrackSeeder::getSeedVersion());

    // The sentinel from the first half has to go, or the seeder would find it current and never
    // get as far as the missing folder.
    sentinel().deleteFile();
    FreeTrackSeeder::setBundledDirForTesting(bundle.getChildFile("missing"));
    log.mark();
    EXPECT_TRUE(FreeTrackSeeder::seedIfNeeded());
    EXPECT_EQ(log.linesContaining("[SEED]").size(), 0);
    EXPECT_FALSE(sentinel().exists());
}

TEST_F(SeederTest, WithoutABundleTheFolderBesideTheExecutableIsUsed)
{
    FreeTrackSeeder::setBundledDirForTesting({});
    // A test executable is neither inside a VST3 bundle nor shipped with free tracks.
    EXPECT_EQ(FreeTrackSeeder::getBundledDir(),
              juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                  .getSiblingFile("free-tracks"));
}

TEST_F(SeederTest, FreeTracksWithUnusableNamesWriteNothingOutsideTheCache)
{
    // "~" is the home folder to JUCE, and a file "~x" inside a track would be user x's home
    // (or, for no such user, a path relative to the working folder).
    // Made from full paths: the fixture's getChildFile would read "~" the same way.
    const auto tilde = bundle.getFullPathName() + "/~/Element/";
    writeGzip(juce::File(tilde + "Loop_Am.alc"), makeClipXml({ { "Samples/t.wav" } }));
    touch(juce::File(tilde + "Samples/t.wav"));
    addTrack("ok");
    // A single file name that cannot be used fails the whole copy of "ok", although its clip and
    // sample are ordinary.
    touch(juce::File(bundle.getChildFile("ok/Element").getFullPathName() + "/~x"));
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const auto workingCopy = juce::File::getCurrentWorkingDirectory().getChildFile("~x");

    LogCapture log;
    EXPECT_FALSE(FreeTrackSeeder::seedIfNeeded());
    EXPECT_EQ(log.linesContaining("[SEED] mkdir failed: ~").size(), 1) << log.text();
    EXPECT_EQ(log.linesContaining("[SEED] copy failed: ok").size(), 1);
    EXPECT_FALSE(home.getChildFile("Element").exists());
    EXPECT_FALSE(workingCopy.exists());
    EXPECT_FALSE(sentinel().exists());
}

TEST_F(SeederTest, AFullDiskFailsTheCopyAndLeavesNoCutFile)
{
    // 200 KB of incompressible sample: more than the disk has left.
    addTrack("big");
    // The fixed seed gives the same bytes on each run.
    juce::Random random(3);
    juce::MemoryBlock sample(200000);
    random.fillBitsRandomly(sample.getData(), sample.getSize());
    bundle.getChildFile("big/Element/Samples/big.wav")
        .replaceWithData(sample.getData(), sample.getSize());

    const auto track = TrackCache::getCacheDir().getChildFile("big");
    SmallDisk disk(track, 512 * 1024);
    QUILO_SKIP_WITHOUT_DISK(disk);
    // Only 64 KB stay free for a sample of 200,000 bytes, so the write starts and then runs out of
    // room. The part already written must be removed, or a later run could take it for a whole
    // sample.
    ASSERT_TRUE(disk.leaveFree(64 * 1024));

    LogCapture log;
    EXPECT_FALSE(FreeTrackSeeder::seedIfNeeded());
    EXPECT_EQ(log.linesContaining("[SEED] write FAILED").size(), 1) << log.text();
    EXPECT_EQ(log.linesContaining("[SEED] copy failed: big").size(), 1);
    EXPECT_FALSE(track.getChildFile("Element/Samples/big.wav").exists());
    EXPECT_FALSE(sentinel().exists());
}

// Opening a pipe for reading normally waits for a writer, which would hang the seeder for good. It
// has to notice that the sentinel is no regular file, treat it as absent, seed as usual and put an
// ordinary file in its place.
TEST_F(SeederTest, APipeInTheSentinelsPlaceNeitherBlocksNorCounts)
{
    addTrack("t1");
    ASSERT_TRUE(TrackCache::getCacheDir().createDirectory());
    const auto path = sentinel().getFullPathName().toStdString();
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);

    LogCapture log;
    bool result = false;
    EXPECT_TRUE(alc::test::returnsWithin(
        std::chrono::seconds(10), [&] { result = FreeTrackSeeder::seedIfNeeded(); },
        [&]
        {
            // Frees a reader stuck on the pipe: opening and closing the write end gives it an end
            // of file. With O_NONBLOCK the open fails at once when nobody is reading, so this
            // cannot hang either.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }));
    EXPECT_TRUE(result);
    EXPECT_EQ(log.linesContaining("[SEED] sentinel refused (not a regular file)").size(), 1);
    EXPECT_EQ(log.linesContaining("[SEED] seeded: t1").size(), 1);
    EXPECT_EQ(sentinel().loadFileAsString(), FreeTrackSeeder::getSeedVersion());
}

TEST_F(SeederTest, ATrackBeingDownloadedIsLeftToTheDownload)
{
    addTrack("busy");
    addTrack("free");
    LogCapture log;
    {
        // The claim lives until the end of this block and therefore covers the whole run. A
        // skipped track makes the run return false just as a failed one does.
        const auto download = InFlightTracks::tryClaim("busy"); // as a download holds it
        ASSERT_NE(download, nullptr);
        EXPECT_FALSE(FreeTrackSeeder::seedIfNeeded());
    }
    EXPECT_EQ(log.linesContaining("[SEED] skipped (download in flight): busy").size(), 1);
    EXPECT_FALSE(TrackCache::getTrackDir("busy").exists());
    EXPECT_TRUE(TrackCache::isCached("free"));
    EXPECT_FALSE(sentinel().exists()); // the next start looks again
    // No claim on a seeded track may outlast the run.
    EXPECT_FALSE(InFlightTracks::isInFlight("free"));
}
