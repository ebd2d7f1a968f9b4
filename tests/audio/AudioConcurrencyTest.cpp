// Threads meeting in the player: the audio thread renders while the worker swaps loops in, the
// message thread drains and polls, and stops and volume changes arrive from anywhere.
#include "AudioTestSupport.h"
#include "audio/PreviewController.h"
#include "support/AllocationCounter.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace alc;
using namespace alc::test;

TEST(AudioConcurrency, LoadsStopsAndPollsRaceTheAudioThread)
{
    TempFolder temp;
    std::vector<AudioPlayer::Renders> loops;
    for (int i = 0; i < 3; ++i)
    {
        const auto file = temp.file("loop" + juce::String(i) + ".wav");
        // One loop at another rate, so loads also run the resampler's helper thread.
        writeWav(file, makeSineLoop(20000 + 5000 * i, 2, 40 + i), i == 2 ? 48000.0 : 44100.0);
        loops.push_back({ { 120, file.getFullPathName().toStdString() } });
    }

    AudioPlayer player;
    player.prepare(44100.0, 256);
    PreviewController controller(player);
    std::atomic<bool> done{ false };
    std::atomic<std::size_t> audioAllocations{ 0 };
    std::atomic<int> badSamples{ 0 };

    std::thread audio(
        [&]
        {
            ScriptedPlayHead head;
            juce::AudioBuffer<float> buffer(2, 256);
            for (int block = 0; !done.load(); ++block)
            {
                head.playing = (block / 40) % 2 == 1; // the transport starts and stops
                buffer.clear();
                {
                    ScopedAllocationCounter counter;
                    player.processBlock(buffer, &head, head.bpm);
                    audioAllocations += counter.heapCalls();
                }
                head.advance(256, 44100.0);
                for (int i = 0; i < 256; ++i)
                    if (!std::isfinite(buffer.getSample(0, i)) ||
                        std::abs(buffer.getSample(0, i)) > 1.5f)
                        ++badSamples;
            }
        });
    std::thread other(
        [&]
        {
            for (int i = 0; !done.load(); ++i)
            {
                player.setVolume((i % 10) / 10.0f);
                if (i % 7 == 0)
                    controller.stop();
                std::this_thread::sleep_for(std::chrono::microseconds(700));
            }
        });

    // The worker: superseding jobs that each load one of the loops.
    int queued = 0;
    for (int round = 0; round < 60; ++round)
    {
        const auto renders = loops[static_cast<size_t>(round % 3)];
        controller.addBackgroundJob([&controller, renders](std::function<bool()> isCancelled)
                                    { controller.loadAndPlay(renders, 120, isCancelled, "t"); });
        ++queued;
        for (int poll = 0; poll < 4; ++poll)
        {
            controller.drainPendingDelete();
            juce::String id;
            int bpm = 0;
            controller.consumeFirstBlockNotification();
            controller.consumeStopNotification();
            controller.consumeLoadFailedNotification(id);
            controller.consumeBpmChanged(bpm);
            (void)controller.getWaveformPeaks();
            (void)controller.getProgress();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    controller.drainBackgroundJobs(5000);
    done.store(true);
    audio.join();
    other.join();

    EXPECT_EQ(audioAllocations.load(), 0u);
    EXPECT_EQ(badSamples.load(), 0);
    juce::String id;
    EXPECT_FALSE(controller.consumeLoadFailedNotification(id)) << "no load may fail: " << id;
    EXPECT_GT(queued, 0);
}

TEST(AudioConcurrency, SupersededJobsNeverStartOrStopEarly)
{
    AudioPlayer player;
    PreviewController controller(player);

    // The first job holds the pool's only thread until the gate opens, so the second job is
    // certainly still queued when the third supersedes it, however the threads are scheduled.
    std::atomic<bool> firstRunning{ false }, firstSawCancel{ false }, gateOpen{ false };
    std::atomic<bool> secondRan{ false };
    std::atomic<int> thirdRuns{ 0 };
    controller.addBackgroundJob(
        [&](std::function<bool()> isCancelled)
        {
            firstRunning = true;
            waitUntil(isCancelled);
            firstSawCancel = isCancelled();
            waitUntil([&] { return gateOpen.load(); });
        });
    ASSERT_TRUE(waitUntil([&] { return firstRunning.load(); }));

    controller.addBackgroundJob([&](std::function<bool()>) { secondRan = true; });
    ASSERT_TRUE(waitUntil([&] { return firstSawCancel.load(); }))
        << "a running job sees its cancel check turn true once it is superseded";
    controller.addBackgroundJob(
        [&](std::function<bool()> isCancelled)
        {
            if (!isCancelled())
                ++thirdRuns;
        });
    gateOpen = true;
    ASSERT_TRUE(waitUntil([&] { return controller.getNumPoolJobs() == 0; }));

    EXPECT_FALSE(secondRan.load()) << "a job superseded while queued never starts";
    EXPECT_EQ(thirdRuns.load(), 1);
}

TEST(AudioConcurrency, AStopAfterAPlayRequestAlwaysEndsPlayback)
{
    TempFolder temp;
    const auto file = temp.file("loop.wav");
    writeWav(file, makeSineLoop(30000, 2, 40), 44100.0);
    const AudioPlayer::Renders renders{ { 120, file.getFullPathName().toStdString() } };

    AudioPlayer player;
    player.prepare(44100.0, 256);
    PreviewController controller(player);
    std::atomic<bool> done{ false };
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            while (!done.load())
            {
                buffer.clear();
                player.processBlock(buffer, nullptr, 120.0);
                std::this_thread::yield();
            }
        });

    // The stop lands at every stage of the request: before the job starts, while the file is
    // decoded, around the swap. Whenever it comes after the request, nothing may play on.
    int stillPlaying = 0;
    for (int round = 0; round < 60; ++round)
    {
        controller.addBackgroundJob([&controller, renders](std::function<bool()> isCancelled)
                                    { controller.loadAndPlay(renders, 120, isCancelled, "t"); });
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 20)));
        controller.stop();
        for (int i = 0; i < 2500 && controller.getNumPoolJobs() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 2500 && player.isPlaying(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (player.isPlaying())
            ++stillPlaying;
        controller.stop(); // whatever the outcome, the next round starts from silence
        for (int i = 0; i < 2500 && player.isPlaying(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done.store(true);
    audio.join();

    EXPECT_EQ(stillPlaying, 0);
    juce::String id;
    EXPECT_FALSE(controller.consumeLoadFailedNotification(id))
        << "a superseded load fails silently";
}
