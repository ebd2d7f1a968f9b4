// The seeder on a thread of its own, cancelled from another while a third reads the cache it
// fills, as the processor's seeder thread, its destructor and the editor's endpoints do.
#include "CacheFixtures.h"
#include "cache/FreeTrackSeeder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace alc;
using namespace alc::test;

TEST(SeederCancel, ACancelFromAnotherThreadStopsTheWalkAndWithholdsTheSentinel)
{
    TrackCache::getCacheDir().deleteRecursively();
    const auto bundle = freshFolder("cancel-bundle");
    const auto clip = makeClipXml({ { "Samples/x.wav" } });
    for (int i = 0; i < 300; ++i)
    {
        const auto element = bundle.getChildFile("track-" + juce::String(i) + "/E");
        writeGzip(element.getChildFile("Loop_Am.alc"), clip);
        touch(element.getChildFile("Samples/x.wav"));
    }
    FreeTrackSeeder::setBundledDirForTesting(bundle);

    std::atomic<bool> cancel{ false };
    std::atomic<bool> result{ true };
    std::atomic<bool> finished{ false };
    std::thread seeder(
        [&]
        {
            result = FreeTrackSeeder::seedIfNeededCooperative(cancel);
            finished = true;
        });

    // Readers see whatever is on disk at the moment; they must never see a partial answer
    // that is not a list of plain track ids.
    std::thread reader(
        [&]
        {
            while (!finished)
                for (const auto& id : TrackCache::getCachedTrackIds())
                    EXPECT_TRUE(TrackCache::isValidTrackId(id));
        });

    while (TrackCache::getCachedTrackIds().size() < 3 && !finished)
        std::this_thread::yield();
    cancel = true;
    seeder.join();
    reader.join();

    EXPECT_FALSE(result.load());
    EXPECT_LT(TrackCache::getCachedTrackIds().size(), 300);
    EXPECT_FALSE(TrackCache::getCacheDir().getChildFile(".seed-version").exists());

    FreeTrackSeeder::setBundledDirForTesting({});
    TrackCache::getCacheDir().deleteRecursively();
}
