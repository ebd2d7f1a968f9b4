// The controller's notifications and its failure reports.
#include "audio/PreviewController.h"
#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace alc;
using namespace alc::test;

namespace
{
// Allows 3000 sleeps of 2 ms, about 6 s. The count is read again at the end, so a job that
// finishes during the last sleep still passes.
bool waitIdle(PreviewController& controller)
{
    for (int i = 0; i < 3000 && controller.getNumPoolJobs() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return controller.getNumPoolJobs() == 0;
}
} // namespace

TEST(PreviewController, AFailedLoadReportsItsTrackIdOnce)
{
    AudioPlayer player;
    PreviewController controller(player);
    controller.addBackgroundJob(
        [&controller](std::function<bool()> isCancelled) {
            controller.loadAndPlay({ { 120, "/nowhere/at/all.ogg" } }, 120, isCancelled, "track-7");
        });
    ASSERT_TRUE(waitIdle(controller));

    juce::String id;
    ASSERT_TRUE(controller.consumeLoadFailedNotification(id));
    EXPECT_EQ(id, "track-7");
    // With "track-7" still in the variable, a second consume that wrote the same id again would go
    // unnoticed; a different text shows that a refused consume leaves its argument alone.
    id = "untouched";
    EXPECT_FALSE(controller.consumeLoadFailedNotification(id));
    EXPECT_EQ(id, "untouched");

    // A superseded failure and a reload before anything played report nothing.
    controller.loadAndPlay(
        { { 120, "/nowhere.ogg" } }, 120, [] { return true; }, "late");
    // Both calls run directly on this thread, so there is no job to wait for. The reload has
    // nothing to work from, because neither load in this test succeeded.
    controller.reloadAtBpm(124, {}, "none");
    EXPECT_FALSE(controller.consumeLoadFailedNotification(id));
    EXPECT_FALSE(player.isPlaying());
}

TEST(PreviewController, TempoNotificationsReportTheLatestValueOnce)
{
    AudioPlayer player;
    PreviewController controller(player);
    int bpm = -1;

    // The accepted tempos run from 1 to 999, so these are the values just outside each end, plus a
    // negative one. The -1 checked after the loop shows that none of the refused consumes wrote to
    // bpm.
    for (int ignored : { 0, -3, 1000 })
    {
        controller.notifyBpmChanged(ignored);
        EXPECT_FALSE(controller.consumeBpmChanged(bpm)) << ignored;
    }
    EXPECT_EQ(bpm, -1);
    for (int accepted : { 1, 999 })
    {
        controller.notifyBpmChanged(accepted);
        ASSERT_TRUE(controller.consumeBpmChanged(bpm));
        EXPECT_EQ(bpm, accepted);
    }

    // Pending values are not queued: 121 replaces 120, and one consume empties the slot.
    controller.notifyBpmChanged(120);
    controller.notifyBpmChanged(121);
    ASSERT_TRUE(controller.consumeBpmChanged(bpm));
    EXPECT_EQ(bpm, 121);
    EXPECT_FALSE(controller.consumeBpmChanged(bpm));

    controller.requestReloadForBpm(130);
    controller.requestReloadForBpm(131);
    ASSERT_TRUE(controller.consumeReloadForBpm(bpm));
    EXPECT_EQ(bpm, 131);
    EXPECT_FALSE(controller.consumeReloadForBpm(bpm));

    // A mismatch carries no value, so two before a consume merge into one.
    controller.notifyBpmMismatch();
    controller.notifyBpmMismatch();
    EXPECT_TRUE(controller.consumeBpmMismatch());
    EXPECT_FALSE(controller.consumeBpmMismatch());
}
