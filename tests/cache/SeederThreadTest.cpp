// The processor's seeder thread: a fresh home gets the free tracks that the build generates
// seeded and patched by the first processor, and a processor destroyed mid-seed stops it.
#include "CacheFixtures.h"
#include "FreeTrackGenerator.h"
#include "cache/FreeTrackSeeder.h"
#include "plugin/PluginProcessor.h"
#include "support/LogCapture.h"
#include "telemetry/TelemetryClient.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace alc;
using namespace alc::test;

namespace
{
bool waitForLibrary(const CratewellProcessor& processor, int timeoutMs)
{
    const auto deadline =
        juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!processor.isLibraryReady())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep(5);
    }
    return true;
}

class SeederThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TrackCache::getCacheDir().deleteRecursively();
        // Each processor sends its reports; keep them on this machine (nothing listens there).
        TelemetryClient::setServiceBaseUrlForTesting("http://127.0.0.1:9");
    }
    void TearDown() override
    {
        EXPECT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
        TelemetryClient::setServiceBaseUrlForTesting({});
        FreeTrackSeeder::setBundledDirForTesting({});
        TrackCache::getCacheDir().deleteRecursively();
    }
};
} // namespace

TEST_F(SeederThreadTest, FirstProcessorSeedsAndPatchesTheGeneratedFreeTracks)
{
    const auto bundle = freshFolder("generated-free-tracks");
    ASSERT_TRUE(freetracks::generateFreeTracks(bundle));
    FreeTrackSeeder::setBundledDirForTesting(bundle);

    LogCapture log;
    {
        CratewellProcessor processor;
        ASSERT_TRUE(waitForLibrary(processor, 20000));
    }
    EXPECT_EQ(log.linesContaining("[STARTUP] seed_started rel_to_proc_ctor_ms=").size(), 1);
    const auto completed = log.linesContaining("[STARTUP] seed_completed");
    ASSERT_EQ(completed.size(), 1);
    EXPECT_TRUE(completed[0].endsWith("ok=1")) << completed[0];

    auto ids = TrackCache::getCachedTrackIds();
    ids.sort(false);
    ASSERT_EQ(ids.size(), 2);
    juce::Array<int> keys;
    for (const auto& id : ids)
    {
        SCOPED_TRACE(id);
        keys.addArray(TrackCache::getCachedTonalityKeys(id));
        const auto clip = TrackCache::getCachedFile(id);
        ASSERT_TRUE(clip.existsAsFile());
        auto xml = juce::parseXML(juce::String::fromUTF8(readGzip(clip).c_str()));
        ASSERT_NE(xml, nullptr);
        auto* fileRef = xml->getChildByName("AudioClip")
                            ->getChildByName("SampleRef")
                            ->getChildByName("FileRef");
        ASSERT_NE(fileRef, nullptr);
        EXPECT_EQ(fileRef->getChildByName("RelativePathType")->getStringAttribute("Value"), "0");
        const auto sample =
            juce::File(fileRef->getChildByName("Path")->getStringAttribute("Value"));
        EXPECT_TRUE(sample.existsAsFile()) << sample.getFullPathName();
        EXPECT_TRUE(sample.isAChildOf(TrackCache::getTrackDir(id)));
        EXPECT_EQ(clip.getParentDirectory().getChildFile(
                      fileRef->getChildByName("RelativePath")->getStringAttribute("Value")),
                  sample);
        // The sample is real audio.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(sample));
        ASSERT_NE(reader, nullptr);
        EXPECT_GT(reader->lengthInSamples, 44100);
    }
    keys.sort();
    EXPECT_EQ(keys, juce::Array<int>({ 1, 5 }));
    EXPECT_EQ(TrackCache::getCacheDir().getChildFile(".seed-version").loadFileAsString(),
              FreeTrackSeeder::getSeedVersion());

    // The next processor finds the sentinel current and does nothing.
    log.mark();
    {
        CratewellProcessor processor;
        ASSERT_TRUE(waitForLibrary(processor, 20000));
    }
    EXPECT_EQ(log.linesContaining("[SEED]").size(), 0);
    EXPECT_EQ(log.linesContaining("ok=1").size(), 1);
}

TEST_F(SeederThreadTest, DestroyingTheProcessorMidSeedStopsTheSeederQuickly)
{
    // Enough tracks that seeding is still going when the processor goes away.
    const auto bundle = freshFolder("many-free-tracks");
    const juce::String clipText = makeClipXml({ { "Samples/x.wav" } });
    for (int i = 0; i < 400; ++i)
    {
        const auto element = bundle.getChildFile("track-" + juce::String(i) + "/E");
        writeGzip(element.getChildFile("Loop.alc"), clipText.toStdString());
        touch(element.getChildFile("Samples/x.wav"), juce::String::repeatedString("a", 4096));
    }
    FreeTrackSeeder::setBundledDirForTesting(bundle);

    double destroyMs = 0.0;
    {
        CratewellProcessor processor;
        juce::Thread::sleep(30);
        const double start = juce::Time::getMillisecondCounterHiRes();
        // (destructor runs at the end of this scope)
        destroyMs = -start;
    }
    destroyMs += juce::Time::getMillisecondCounterHiRes();
    EXPECT_LT(destroyMs, 5000.0);

    // The log's ring holds far fewer lines than such a run writes while nobody flushes it, so
    // the outcome is read from the disk: the walk stopped early and withheld the sentinel.
    EXPECT_LT(TrackCache::getCachedTrackIds().size(), 400);
    EXPECT_FALSE(TrackCache::getCacheDir().getChildFile(".seed-version").exists());
}

namespace
{
/** A free track with one large file, copied from a "disk" that the test controls through the
    seeder's chunk hook: slow (every chunk takes a little while) or hung (no chunk arrives until
    the test brings the disk back). */
struct SlowDiskTrack
{
    static constexpr int kBytes = 16 * 1024 * 1024; // 64 chunks of the seeder's copy

    juce::File bundle = freshFolder("slow-free-tracks");
    std::atomic<int> chunksRead{ 0 };
    std::mutex lock;
    std::condition_variable back;
    bool diskBack = false;

    explicit SlowDiskTrack(bool hung)
    {
        const auto file = bundle.getChildFile("slow-track/E/Samples/big.wav");
        file.getParentDirectory().createDirectory();
        const std::string bytes(kBytes, 'a');
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        FreeTrackSeeder::setBundledDirForTesting(bundle);
        FreeTrackSeeder::setChunkReadHookForTesting(
            [this, hung]
            {
                ++chunksRead;
                if (!hung)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return;
                }
                std::unique_lock<std::mutex> guard(lock);
                back.wait(guard, [this] { return diskBack; });
            });
    }
    ~SlowDiskTrack()
    {
        bringDiskBack();
        FreeTrackSeeder::setChunkReadHookForTesting({});
    }
    void bringDiskBack()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            diskBack = true;
        }
        back.notify_all();
    }
};

double destroyWhileSeeding(const std::function<bool()>& seederIsCopying)
{
    auto processor = std::make_unique<CratewellProcessor>();
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (!seederIsCopying() && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(seederIsCopying()) << "the seeder never reached the copy";
    const double start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

// A seeder copying from a slow disk sees the stop request between two chunks: the processor
// goes at once, nothing is killed, and no half-copied track stays in the cache.
TEST_F(SeederThreadTest, ASlowCopyStopsBetweenChunksWhenTheProcessorGoes)
{
    SlowDiskTrack track(false);
    const double ms = destroyWhileSeeding([&] { return track.chunksRead >= 2; });

    EXPECT_LT(ms, 4000.0); // well inside the 5 s bound: a cooperative stop, not a time-out
    EXPECT_LT(track.chunksRead.load(), SlowDiskTrack::kBytes / (256 * 1024));
    EXPECT_FALSE(TrackCache::getTrackDir("slow-track").exists());
    EXPECT_FALSE(TrackCache::getCacheDir().getChildFile(".seed-version").exists());
}

// A seeder stuck in a read that does not return is waited for within the bound, then left
// to finish by itself: it must not touch the destroyed processor when it finally does.
TEST_F(SeederThreadTest, ASeederStuckOnAHungDiskIsWaitedForWithinTheBoundAndNeverKilled)
{
    SlowDiskTrack track(true);
    LogCapture log;
    const double ms = destroyWhileSeeding([&] { return track.chunksRead >= 1; });
    EXPECT_GE(ms, 4900.0);
    EXPECT_LT(ms, 15000.0);
    EXPECT_EQ(log.linesContaining("[SEED] seeder still running").size(), 1);

    // The disk comes back: the stray seeder ends on its own and reports, with no processor.
    track.bringDiskBack();
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (log.linesContaining("[STARTUP] seed_completed").isEmpty() &&
           juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(10);
    EXPECT_EQ(log.linesContaining("[STARTUP] seed_completed").size(), 1);
}
