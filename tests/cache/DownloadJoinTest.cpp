// Two downloads of one track at once (a double click, the seeder at start): one transfer, one
// answer for both, against a loopback server.
#include "cache/DownloadWorker.h"
#include "cache/InFlightTracks.h"
#include "cache/TrackCache.h"
#include "cache/ZipFixture.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
using alc::TrackCache;
using alc::test::HttpReply;
using alc::test::LoopbackHttpServer;

alc::TrackDownload jobFor(const juce::String& url, const juce::String& trackId,
                          const juce::String& fileName)
{
    const auto dir = TrackCache::getTrackDir(trackId);
    dir.createDirectory();
    return { url, trackId, dir, dir.getChildFile(fileName) };
}

// The archive holds zero bytes, so the string is built from pointer and size; a bare char pointer
// would end at the first zero.
std::string zipOfOneClip()
{
    const auto zip = alc::test::makeZip({ { "Pack/Groove.alc", juce::String("clip") },
                                          { "Pack/Samples/kick.wav", juce::String("wav") } });
    return { static_cast<const char*>(zip.getData()), zip.getSize() };
}

/** The server's answer waits until the test opens the gate. */
struct Gate
{
    std::mutex mutex;
    std::condition_variable cv;
    // Stays true once set: a request that comes after release() passes at once, and the destructor
    // may call release() again without effect.
    bool open = false;

    ~Gate() { release(); } // a test that ends early never leaves the server's thread waiting

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

class DownloadJoinTest : public ::testing::Test
{
protected:
    // Clears the folder above the cache, so that anything a download leaves beside the cache goes
    // too.
    void SetUp() override { TrackCache::getCacheDir().getParentDirectory().deleteRecursively(); }
    void TearDown() override { TrackCache::getCacheDir().getParentDirectory().deleteRecursively(); }
};
} // namespace

TEST_F(DownloadJoinTest, ASecondRequestWhileTheFirstRunsJoinsItAndGetsTheSameAnswer)
{
    // Success and failure are both shared: a second caller must not turn the first one's 500 into
    // a try of its own.
    for (const int status : { 200, 500 })
    {
        SCOPED_TRACE(status);
        const juce::String id = "joined-" + juce::String(status);
        LoopbackHttpServer server;
        Gate gate;
        const auto body = zipOfOneClip();
        server.route("/t.zip",
                     [&](const alc::test::RecordedRequest&)
                     {
                         gate.wait();
                         HttpReply reply;
                         reply.status = status;
                         reply.body = body;
                         return reply;
                     });
        const auto job = jobFor(server.url("/t.zip"), id, "t.zip");

        alc::test::LogCapture log;
        // -1 stands for no answer yet, so a call that stored no result differs from one that
        // failed.
        std::atomic<int> results[2] = { { -1 }, { -1 } };
        std::thread first([&] { results[0] = alc::runTrackDownload(job) ? 1 : 0; });
        // The request at the server shows that the first call owns the transfer, and the closed
        // gate keeps it there; from here on the second call is sure to find it running.
        ASSERT_TRUE(alc::test::waitUntil([&] { return server.requestCount() == 1; }));
        std::thread second([&] { results[1] = alc::runTrackDownload(job) ? 1 : 0; });
        // Kept in a variable and judged after the joins: the gate has to open and both threads
        // have to end whatever the outcome here.
        const bool joined = alc::test::waitUntil(
            [&] {
                return log.linesContaining("download already in flight, joined: " + id).size() == 1;
            });
        gate.release();
        first.join();
        second.join();

        EXPECT_TRUE(joined);
        EXPECT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(results[0].load(), status == 200 ? 1 : 0);
        EXPECT_EQ(results[1].load(), results[0].load());
        // The claim must end with the transfer, after a failure too, or a later call for this
        // track would find it still in flight.
        EXPECT_FALSE(alc::InFlightTracks::isInFlight(id));
    }
}

TEST_F(DownloadJoinTest, DownloadsStartedTogetherNeverGiveTwoAnswers)
{
    LoopbackHttpServer server;
    server.route("/t.zip", 200,
                 []
                 {
                     const auto zip = zipOfOneClip();
                     return juce::MemoryBlock(zip.data(), zip.size());
                 }());
    for (int round = 0; round < 40; ++round)
    {
        // A new id for each round, so that no round finds the track of the one before.
        const juce::String id = "race-" + juce::String(round);
        const auto job = jobFor(server.url("/t.zip"), id, "t.zip");
        // Counts the threads that have arrived; both spin until it reads 2, so that the two calls
        // overlap as closely as possible.
        std::atomic<int> ready{ 0 };
        bool results[2] = { false, false };
        const auto run = [&](int which)
        {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield(); // both start together
            results[which] = alc::runTrackDownload(job);
        };
        std::thread other(run, 1);
        run(0);
        other.join();
        EXPECT_TRUE(results[0]) << round;
        EXPECT_TRUE(results[1]) << round;
        EXPECT_TRUE(TrackCache::isCached(id)) << round;
    }
}

TEST_F(DownloadJoinTest, AJoinedRequestWhoseOwnerStopsEndsAtOnceWithoutAnAnswer)
{
    LoopbackHttpServer server;
    Gate gate;
    const auto body = zipOfOneClip();
    server.route("/t.zip",
                 [&](const alc::test::RecordedRequest&)
                 {
                     gate.wait();
                     HttpReply reply;
                     reply.body = body;
                     return reply;
                 });
    const auto job = jobFor(server.url("/t.zip"), "stopped", "t.zip");
    std::atomic<bool> stopSecond{ true };
    bool first = false;
    std::thread lead([&] { first = alc::runTrackDownload(job); });
    // Without this wait the stopped call could come first, and there would be nothing to join.
    ASSERT_TRUE(alc::test::waitUntil([&] { return server.requestCount() == 1; }));
    // Runs on the test's own thread with the gate still shut: if the call waited for the transfer,
    // release() below would not be reached.
    EXPECT_FALSE(alc::runTrackDownload(job, stopSecond)); // stopped while waiting: no transfer
    gate.release();
    lead.join();
    EXPECT_TRUE(first);
    EXPECT_EQ(server.requestCount(), 1u);
}
