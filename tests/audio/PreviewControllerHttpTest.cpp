// The controller's road with real downloads: superseded requests during a slow download, and the
// tempo path reloading the nearest render, from the network or from the own cache.
#include "AudioTestSupport.h"
#include "audio/PreviewController.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace alc;
using namespace alc::test;

namespace
{
// Gives up after 3000 polls 5 ms apart, roughly 15 s. An empty pool passes at once, so callers
// queue their job before they wait.
bool waitIdle(PreviewController& controller)
{
    for (int i = 0; i < 3000; ++i)
    {
        if (controller.getNumPoolJobs() == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The job runs after this function has returned, so it holds its own copies of the renders and the
// track id. The controller is held by reference and has to outlive the job, which is why the tests
// wait for an idle pool. Passing isCancelled on lets a newer request end a load already under way.
void queuePlay(PreviewController& controller, std::map<int, std::string> renders,
               const juce::String& trackId)
{
    controller.addBackgroundJob([&controller, renders, trackId](std::function<bool()> isCancelled)
                                { controller.loadAndPlay(renders, 120, isCancelled, trackId); });
}
} // namespace

TEST(PreviewControllerHttp, OnlyTheNewestOfThreeQuickRequestsPlays)
{
    HttpTestServer server;
    const auto body = oggBytes(makeSineLoop(44100, 2, 60), 44100.0);
    server.serveBody("/playing.ogg", body, "audio/ogg");
    // The slow body keeps the first load running while the next two requests are queued. Sent at
    // full speed, it could finish and play before anything superseded it.
    server.serveDrip("/first.ogg", body, 8192, 40); // several seconds for the whole body
    server.serveBody("/second.ogg", body, "audio/ogg");
    server.serveBody("/third.ogg", body, "audio/ogg");

    AudioPlayer player;
    player.prepare(44100.0, 512);
    PreviewController controller(player);
    const std::map<int, std::string> playing{ { 120, server.url("/playing.ogg") } };
    const std::map<int, std::string> third{ { 120, server.url("/third.ogg") } };
    queuePlay(controller, playing, "p");
    ASSERT_TRUE(waitIdle(controller));
    ASSERT_EQ(player.getCurrentRenders(), playing);

    // Watch what plays while the requests race: only the old loop, then the third.
    std::atomic<bool> watching{ true };
    // Only the watcher writes to this set until it is joined, so it needs no lock. Being a set, it
    // keeps one entry per distinct map however often that map is sampled.
    std::set<std::map<int, std::string>> seen;
    std::thread watcher(
        [&]
        {
            while (watching.load())
            {
                seen.insert(player.getCurrentRenders());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

    LogCapture log;
    queuePlay(controller, { { 120, server.url("/first.ogg") } }, "one");
    // The count is 2 because /playing.ogg was already requested once.
    ASSERT_TRUE(server.waitForRequests(2, 5000)); // the first download has started
    queuePlay(controller, { { 120, server.url("/second.ogg") } }, "two");
    queuePlay(controller, third, "three");
    ASSERT_TRUE(waitIdle(controller));
    watching = false;
    watcher.join();
    seen.insert(player.getCurrentRenders()); // the watcher may not have sampled the last swap

    EXPECT_EQ(server.requestsFor("/second.ogg").size(), 0u) << "the queued second never starts";
    // The first load may notice its cancellation during the download or just before the swap, so
    // the two counts may be 1 + 0 or 0 + 1. A sum of 2 would mean that another load had also
    // started and been cancelled.
    EXPECT_EQ(log.linesContaining("[HTTP] CANCELLED renderBpm=120").size() +
                  log.linesContaining("[PLAY-CHAIN] CANCELLED before swap").size(),
              1u)
        << log.text();
    EXPECT_EQ(player.getCurrentRenders(), third);
    EXPECT_EQ(seen, (std::set<std::map<int, std::string>>{ playing, third }));
    juce::String id;
    EXPECT_FALSE(controller.consumeLoadFailedNotification(id)) << "superseded loads fail silently";
}

TEST(PreviewControllerHttp, TempoChangesReloadTheNearestRenderWithACrossfade)
{
    HttpTestServer server;
    server.serveBody("/r120.ogg", oggBytes(makeSineLoop(30000, 2, 40), 44100.0), "audio/ogg");
    server.serveBody("/r125.ogg", oggBytes(makeSineLoop(28000, 2, 40), 44100.0), "audio/ogg");
    const std::map<int, std::string> renders{ { 120, server.url("/r120.ogg") },
                                              { 125, server.url("/r125.ogg") } };

    AudioPlayer player;
    player.prepare(44100.0, 512);
    PreviewController controller(player);
    queuePlay(controller, renders, "t");
    ASSERT_TRUE(waitIdle(controller));

    // The nearest render wins: 124 is 1 away from 125 and 4 from 120, while 122 is 2 away from 120
    // and 3 from 125. The order matters, since the second step starts from the 125 render and
    // returns to the 120 one that the opening play already fetched.
    const struct
    {
        int hostBpm;
        const char* path;
        bool fromCache;
    } steps[] = { { 124, "/r125.ogg", false }, { 122, "/r120.ogg", true } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.hostBpm);
        // A capture per step keeps the counts below at 1; one shared by both steps would hold two
        // crossfade lines by the second.
        LogCapture log;
        controller.addBackgroundJob([&controller, bpm = step.hostBpm](std::function<bool()> c)
                                    { controller.reloadAtBpm(bpm, c, "t"); });
        ASSERT_TRUE(waitIdle(controller));
        EXPECT_EQ(player.wasLastLoadCacheHit(), step.fromCache);
        // Holds for the cached step too: its single request is the one made by the opening play.
        EXPECT_EQ(server.requestsFor(step.path).size(), 1u);
        EXPECT_EQ(log.linesContaining("[CROSSFADE] swap while playing").size(), 1);
        EXPECT_EQ(log.linesContaining("[LOAD] file: " + juce::String(server.url(step.path))).size(),
                  1);
    }
}
