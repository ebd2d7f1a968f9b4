// Offline rendering of the preview engine with a scripted host transport. The loops are index
// loops (each frame holds its own index) written as float WAV files, so the output names the
// loop frame it came from; the click test uses real Ogg Vorbis renders.
#include "AudioTestSupport.h"
#include "audio/PreviewController.h"
#include "core/DiagnosticLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace alc;
using namespace alc::test;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr float kVol = 0.8f; // the level prepare starts at, so no volume ramp interferes
constexpr juce::int64 kE120 = 705599;

struct Files
{
    TempFolder temp;
    std::string index120, negIndex120, shortIndex, sineA, sineB;

    Files()
    {
        const int frames = loopFrames(kRate, 120);
        auto index = makeIndexLoop(frames);
        writeWav(temp.file("index120.wav"), index, kRate);
        index.applyGain(-1.0f);
        writeWav(temp.file("neg120.wav"), index, kRate);
        writeWav(temp.file("short.wav"), makeIndexLoop(loopFrames(kRate, 1920)), kRate);
        writeOgg(temp.file("sineA.ogg"), makeSineLoop(frames, 2, 3520), kRate);
        writeOgg(temp.file("sineB.ogg"), makeSineLoop(frames, 2, 4400, 0.4f), kRate);
        index120 = temp.file("index120.wav").getFullPathName().toStdString();
        negIndex120 = temp.file("neg120.wav").getFullPathName().toStdString();
        shortIndex = temp.file("short.wav").getFullPathName().toStdString();
        sineA = temp.file("sineA.ogg").getFullPathName().toStdString();
        sineB = temp.file("sineB.ogg").getFullPathName().toStdString();
    }
};

Files& files()
{
    static Files f;
    return f;
}

/** The loop frame index an index loop sounds at integer position k (frame E replaces frame 0). */
double seamIndex(juce::int64 k, juce::int64 E)
{
    return k == 0 ? static_cast<double>(E) : static_cast<double>(k);
}

/** Index heard at fractional position p of an index loop (linear interpolation). */
double syncedIndex(double p, juce::int64 E)
{
    const auto i0 = static_cast<juce::int64>(p);
    const juce::int64 i1 = i0 + 1 >= E ? 0 : i0 + 1;
    const double w = p - std::floor(p);
    return seamIndex(i0, E) + (seamIndex(i1, E) - seamIndex(i0, E)) * w;
}

/** Loop index of an output sample of an index loop played at gain. */
double heard(float sample, float gain = kVol)
{
    return sample / (kIndexScale * gain);
}

class AudioRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        player.prepare(kRate, kBlock);
        player.setVolume(kVol);
    }
    void TearDown() override { EXPECT_EQ(render.allocations, 0u) << "processBlock allocated"; }

    bool load(const std::string& path, int bpm = 120)
    {
        return player.loadAndPlay({ { bpm, path } }, render.head.bpm, {});
    }

    AudioPlayer player;
    OfflineRender render{ player, kRate, kBlock };
};
} // namespace

TEST(AudioMapping, PpqToLoopFraction)
{
    const struct
    {
        double ppq, fraction;
    } cases[] = { { 0.0, 0.0 },         { 8.0, 0.25 },         { 32.0, 0.0 },
                  { 40.0, 0.25 },       { -4.0, 28.0 / 32.0 }, { -36.0, 28.0 / 32.0 },
                  { 31.5, 31.5 / 32.0 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(AudioPlayer::ppqToLoopFraction(c.ppq), c.fraction) << "ppq " << c.ppq;
}

TEST_F(AudioRender, SyncedOutputFollowsTheHostPositionFrameByFrame)
{
    render.head.playing = true;
    render.block(); // the player learns that the transport runs
    ASSERT_TRUE(load(files().index120));
    render.block(); // direct sync, fade-in

    const struct
    {
        double ppq, firstIndex;
    } cases[] = { { 8.0, 176399.75 },
                  { 32.0, double(kE120) },
                  { -4.0, 28.0 / 32.0 * kE120 },
                  { 100.25, AudioPlayer::ppqToLoopFraction(100.25) * kE120 } };
    const double ppqPerFrame = 120.0 / (60.0 * kRate);
    for (const auto& c : cases)
    {
        // Each case is a jump of the host, which the loop follows with a 10 ms crossfade: the
        // block after it plays the host's position exactly.
        render.head.ppq = c.ppq - kBlock * ppqPerFrame;
        render.block();
        ASSERT_NEAR(render.head.ppq, c.ppq, 1e-9);
        const auto& out = render.block();
        EXPECT_NEAR(heard(out.getSample(0, 0)), c.firstIndex, 0.02) << "ppq " << c.ppq;
        for (int i = 1; i < kBlock; ++i)
        {
            const double p = AudioPlayer::ppqToLoopFraction(c.ppq + i * ppqPerFrame) * kE120;
            ASSERT_NEAR(heard(out.getSample(0, i)), syncedIndex(p, kE120), 0.1)
                << "ppq " << c.ppq << " frame " << i;
            // A mono loop feeds every output channel.
            ASSERT_EQ(out.getSample(1, i), out.getSample(0, i));
        }
    }
}

TEST_F(AudioRender, AFasterHostSweepsTheLoopInThirtyTwoOfItsBeats)
{
    render.head.playing = true;
    render.head.bpm = 123.0;
    render.block();
    ASSERT_TRUE(load(files().index120));
    render.history.clear();

    // 32 beats at 123 BPM are 688390.2 frames, 2.5 % fewer than the render's 705600.
    const double framesPer32Beats = 32.0 * 60.0 / 123.0 * kRate;
    const int blocks = static_cast<int>(framesPer32Beats / kBlock) + 2;
    render.blocks(blocks);

    // Every frame at the position the host's beat gives it, 1.025 loop frames per output frame.
    const double ppqPerFrame = 123.0 / (60.0 * kRate);
    int wraps = 0;
    double wrapFrame = -1.0;
    for (size_t i = 1; i < render.history.size(); ++i)
    {
        const double p = AudioPlayer::ppqToLoopFraction((kBlock + double(i)) * ppqPerFrame) * kE120;
        if (heard(render.history[i]) < 100.0 && heard(render.history[i - 1]) >= 100.0)
        {
            ++wraps;
            wrapFrame = kBlock + double(i);
        }
        if (i >= 44 && p >= 1.0) // frames between E and 1 interpolate across the seam
        {
            ASSERT_NEAR(heard(render.history[i]), syncedIndex(p, kE120), 0.1) << "frame " << i;
        }
    }
    EXPECT_EQ(wraps, 1);
    EXPECT_NEAR(wrapFrame, framesPer32Beats, 2.0); // ppq 32 falls on the loop start
}

TEST_F(AudioRender, WithoutAPlayHeadTheLoopRunsFreeFromItsFirstFrame)
{
    ASSERT_TRUE(load(files().shortIndex, 1920)); // 44100 frames: E = 44099
    const juce::int64 E = 44099;
    render.blocks(100, false); // 51200 frames: one wrap

    for (size_t j = 44; j < render.history.size(); ++j) // after the 1 ms fade-in
        ASSERT_FLOAT_EQ(render.history[j],
                        static_cast<float>(seamIndex(static_cast<juce::int64>(j) % E, E)) *
                            kIndexScale * kVol)
            << "frame " << j;
    EXPECT_NEAR(player.getProgress(), double(51200 % E) / E, 1e-12);
}

TEST_F(AudioRender, LoadWhileStoppedFadesInOverOneMillisecond)
{
    ASSERT_TRUE(load(files().index120));
    const auto& out = render.block();
    const int fade = static_cast<int>(std::floor(kRate * 0.001)); // 44 frames
    for (int i = 1; i < 60; ++i)
    {
        const double x = std::min(1.0, (i + 1) / double(fade));
        EXPECT_NEAR(heard(out.getSample(0, i)), i * x, 1e-3) << "frame " << i;
    }
}

TEST_F(AudioRender, HostStartWhileFreeCrossfadesIntoSyncOneBlockLater)
{
    ASSERT_TRUE(load(files().index120));
    render.blocks(3); // free, playPos 1536

    LogCapture log;
    render.head.playing = true;
    render.head.ppq = 5.0;
    const auto& first = render.block(); // still free: the switch takes effect next block
    for (int i = 0; i < kBlock; i += 97)
        EXPECT_FLOAT_EQ(first.getSample(0, i), (1536 + i) * kIndexScale * kVol);

    const double ppq = render.head.ppq;
    const auto& second = render.block();
    const int L = static_cast<int>(0.08 * kRate);
    const double ppqPerFrame = 120.0 / (60.0 * kRate);
    for (int i = 0; i < kBlock; ++i)
    {
        const double angle = double(i) / L * juce::MathConstants<double>::halfPi;
        const double synced =
            syncedIndex(AudioPlayer::ppqToLoopFraction(ppq + i * ppqPerFrame) * kE120, kE120);
        const double freeVoice = 2048 + i; // continues where the free block ended
        ASSERT_NEAR(heard(second.getSample(0, i)),
                    synced * std::sin(angle) + freeVoice * std::cos(angle), 0.5)
            << "frame " << i;
    }

    render.blocks(7); // past the 80 ms crossfade: synced only
    const double ppqNow = render.head.ppq;
    const auto& settled = render.block();
    EXPECT_NEAR(
        heard(settled.getSample(0, 10)),
        syncedIndex(AudioPlayer::ppqToLoopFraction(ppqNow + 10 * ppqPerFrame) * kE120, kE120), 0.1);

    EXPECT_EQ(log.linesContaining("[MODE_SWITCH] free->synced").size(), 1);
    EXPECT_EQ(log.linesContaining("[MODE_SWITCH] FIRST_SYNCED_BUFFER").size(), 1);
    EXPECT_EQ(log.linesContaining("[MODE_SWITCH] DIRECT_SYNC").size(), 0);
}

TEST_F(AudioRender, LoadWhileHostPlaysSyncsDirectlyAndHostStopEndsThePreview)
{
    render.head.playing = true;
    render.head.ppq = 12.0;
    render.block();
    LogCapture log;
    ASSERT_TRUE(load(files().index120));
    const double ppq = render.head.ppq;
    const auto& first = render.block();
    const double ppqPerFrame = 120.0 / (60.0 * kRate);
    for (int i = 44; i < kBlock; ++i)
        ASSERT_NEAR(
            heard(first.getSample(0, i)),
            syncedIndex(AudioPlayer::ppqToLoopFraction(ppq + i * ppqPerFrame) * kE120, kE120), 0.1);
    EXPECT_EQ(log.linesContaining("[MODE_SWITCH] DIRECT_SYNC").size(), 1);
    EXPECT_EQ(log.linesContaining("[MODE_SWITCH] free->synced").size(), 0);
    render.blocks(3);

    // Host stops: the loop goes on free from the equivalent frame while it fades out.
    render.head.playing = false;
    const auto start =
        static_cast<juce::int64>(kE120 * AudioPlayer::ppqToLoopFraction(render.head.ppq));
    const auto& stopped = render.block();
    const int fade = static_cast<int>(std::floor(kRate * 0.05));
    for (int i = 0; i < kBlock; i += 31)
    {
        const double g = 1.0 - (i + 1) / double(fade);
        EXPECT_NEAR(stopped.getSample(0, i), (start + i) * kIndexScale * kVol * g, 1e-5);
    }
    EXPECT_TRUE(player.isPlaying()); // while the fade runs

    render.blocks(5);
    EXPECT_FALSE(player.isPlaying());
    PreviewController controller(player);
    EXPECT_TRUE(controller.consumeStopNotification());
    render.blocks(3);
    EXPECT_FALSE(controller.consumeStopNotification());
    EXPECT_EQ(log.linesContaining("[MODE_SWITCH] synced->free").size(), 1);

    // stop() while idle after playing: one more block at zero gain, one notification.
    player.stop();
    const auto& silent = render.block();
    EXPECT_EQ(silent.getMagnitude(0, kBlock), 0.0f);
    EXPECT_TRUE(controller.consumeStopNotification());
    render.block();
    EXPECT_FALSE(controller.consumeStopNotification());
}

TEST_F(AudioRender, SwapWhilePlayingCrossfadesFromTheOldLoopsPositionAndParksIt)
{
    ASSERT_TRUE(load(files().index120));
    render.blocks(3); // playPos 1536
    ASSERT_TRUE(load(files().negIndex120));
    const auto& out = render.block();
    const int L = static_cast<int>(std::floor(kRate * 0.08));
    for (int i = 0; i < kBlock; ++i)
    {
        const double x = (i + 1) / double(L);
        const double a = std::sin(x * juce::MathConstants<double>::halfPi);
        const double b = std::cos(x * juce::MathConstants<double>::halfPi);
        ASSERT_NEAR(heard(out.getSample(0, i)), -seamIndex(i, kE120) * a + (1536 + i) * b, 0.5)
            << "frame " << i;
    }
    EXPECT_FALSE(player.hasParkedLoop());
    render.blocks(7); // 8 * 512 > 3528: the crossfade is over
    EXPECT_TRUE(player.hasParkedLoop());
    player.drainPendingDelete();
    EXPECT_FALSE(player.hasParkedLoop());
    EXPECT_EQ(player.getAudioThreadReleaseCount(), 0);

    // Two swaps without a drain between them: the second swap takes the loop parked after the
    // first off the audio thread, which never frees one itself (the blocks count frees too).
    ASSERT_TRUE(load(files().index120));
    render.blocks(8);
    EXPECT_TRUE(player.hasParkedLoop());
    ASSERT_TRUE(load(files().negIndex120));
    render.blocks(8);
    EXPECT_TRUE(player.hasParkedLoop());
    EXPECT_EQ(player.getAudioThreadReleaseCount(), 0);
    EXPECT_EQ(render.allocations, 0u);
}

TEST_F(AudioRender, SwapsBetweenTwoBlocksBuildOnEachOtherAndAPrepareResetsThem)
{
    ASSERT_TRUE(load(files().index120));
    render.blocks(3);

    // Two swaps before the audio thread renders again: the second starts from the gains the
    // first handed over (a crossfade just begun), not from those the last block left.
    LogCapture log;
    ASSERT_TRUE(load(files().negIndex120));
    ASSERT_TRUE(load(files().index120));
    const auto probes = log.linesContaining("[CLICK-PROBE] pre-swap");
    ASSERT_EQ(probes.size(), 2);
    EXPECT_TRUE(probes[0].contains("gainCur=1.000 gainTgt=1.000 isSmoothing=0")) << probes[0];
    EXPECT_TRUE(probes[1].contains("gainCur=0.000 gainTgt=1.000 isSmoothing=1")) << probes[1];

    // A re-prepare before that block resets the gains the swaps handed over: the new loop
    // plays at full level from its first frame, with no crossfade.
    player.prepare(kRate, kBlock);
    const auto& out = render.block();
    for (int i = 0; i < kBlock; ++i)
        ASSERT_NEAR(heard(out.getSample(0, i)), seamIndex(i, kE120), 0.5) << "frame " << i;
    EXPECT_TRUE(player.hasParkedLoop());
}

TEST_F(AudioRender, NoClickAtSeamsSwapsModeChangesAndStops)
{
    const int frames = loopFrames(kRate, 120);
    const auto a = makeSineLoop(frames, 2, 3520);
    const auto b = makeSineLoop(frames, 2, 4400, 0.4f);
    // What the signal itself has: the largest step of one played cycle, frames 1..E with frame
    // E standing in for frame 0, so the seam's own one-frame skip counts as part of the signal.
    const int cycle = frames - 1;
    const float ownStep = kVol * std::max(maxStep(a.getReadPointer(0) + 1, cycle, true),
                                          maxStep(b.getReadPointer(0) + 1, cycle, true));

    ASSERT_TRUE(load(files().sineA));
    render.blocks(1390); // free, across the seam at frame 705599
    render.head.playing = true;
    render.head.ppq = 3.3;
    render.blocks(20); // free -> synced
    ASSERT_TRUE(load(files().sineB));
    render.blocks(20); // swap while synced
    render.head.playing = false;
    render.blocks(20); // host stop while synced: fade out
    ASSERT_TRUE(load(files().sineA));
    render.blocks(20); // load while stopped: fade in
    player.stop();
    render.blocks(2); // stop fade running ...
    ASSERT_TRUE(load(files().sineB));
    render.blocks(20); // ... when the next load lands (the play handler's order)
    ASSERT_TRUE(load(files().sineA));
    render.blocks(3); // a swap while free
    player.stop();
    render.blocks(20);

    const auto& h = render.history;
    float worst = 0.0f;
    size_t where = 0;
    for (size_t i = 1; i < h.size(); ++i)
        if (std::abs(h[i] - h[i - 1]) > worst)
        {
            worst = std::abs(h[i] - h[i - 1]);
            where = i;
        }
    // Equal-power crossfades of two voices may add up to sqrt(2) of one voice's step.
    EXPECT_LE(worst, 1.5f * ownStep) << "largest step at output frame " << where;
    EXPECT_FALSE(player.isPlaying());
}

namespace
{
// Calls stop() from inside a block: from the first log line of a tempo change, which a block
// writes after it has looked at the stop flag for the stop fade.
struct StopInsideTheBlock
{
    AudioPlayer* player;
    std::atomic<bool> armed{ true };

    static void hook(void* context, const char* text)
    {
        auto* self = static_cast<StopInsideTheBlock*>(context);
        if (std::strncmp(text, "[BPM] ", 6) == 0 && self->armed.exchange(false))
            self->player->stop();
    }
};
} // namespace

TEST_F(AudioRender, AStopLandingDuringABlockFadesOutFromTheNextBlock)
{
    ASSERT_TRUE(load(files().index120));
    render.blocks(4);

    StopInsideTheBlock stopper{ &player };
    auto& log = DiagnosticLog::getInstance();
    log.setProducerHookForTesting(&StopInsideTheBlock::hook, &stopper);
    render.head.bpm = 130.0;
    render.block();
    log.setProducerHookForTesting(nullptr, nullptr);
    ASSERT_FALSE(stopper.armed.load()) << "the stop did not land inside the block";

    EXPECT_TRUE(player.isPlaying()) << "the block that the stop landed in ended playback";
    const float lastBefore = render.history.back();
    render.block();
    const size_t next = render.history.size() - kBlock;
    // The fade starts at full level: the first frame after the stop continues the loop.
    EXPECT_NEAR(heard(render.history[next]), heard(lastBefore) + 1.0, 8.0);
    EXPECT_LT(std::abs(render.history.back()), std::abs(render.history[next]));

    render.blocks(5); // 50 ms at 44.1 kHz is 2205 frames, under five blocks
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(render.history.back(), 0.0f);
}

TEST_F(AudioRender, BlockSizeChangesAreLoggedOnceUntilTheExpectedSizeReturns)
{
    ASSERT_TRUE(load(files().shortIndex, 1920));
    render.blocks(2);
    LogCapture log;
    OfflineRender small(player, kRate, 256);
    small.blocks(3);
    render.block();
    small.blocks(2);
    EXPECT_EQ(log.linesContaining("[BUFFER_SPLIT] numSamples=256, expected=512").size(), 2);
    EXPECT_EQ(small.allocations, 0u);
}

TEST_F(AudioRender, ACoarseHostClockIsFollowedSmoothlyAndTheLoopStillLandsOnTheSyncRule)
{
    // A host that reports whole ticks (960 a beat: 25 frames at 120 BPM) and renders 64-frame
    // blocks. Recomputed from each report, the loop would jump by up to 25 frames a block.
    constexpr int kSmall = 64;
    const auto coarse = [](double ppq) { return std::floor(ppq * 960.0) / 960.0; };
    const double ppqPerFrame = 120.0 / (60.0 * kRate);

    for (const bool sine : { true, false })
    {
        SCOPED_TRACE(sine ? "steps of a sine loop" : "position of an index loop");
        AudioPlayer p;
        p.prepare(kRate, kSmall);
        p.setVolume(kVol);
        OfflineRender r(p, kRate, kSmall);
        r.head.playing = true;
        double truePpq = 7.3;
        r.head.ppq = coarse(truePpq);
        r.block();
        ASSERT_TRUE(p.loadAndPlay({ { 120, sine ? files().sineA : files().index120 } }, 120.0, {}));

        double boundarySum = 0.0, insideSum = 0.0;
        int boundaries = 0, insides = 0;
        double worstMiss = 0.0;
        for (int b = 0; b < 2000; ++b)
        {
            truePpq += kSmall * ppqPerFrame;
            r.head.ppq = coarse(truePpq);
            const double blockPpq = truePpq;
            const float before = r.history.back();
            const auto& out = r.block();
            r.head.ppq = truePpq; // advance() moved the coarse value on; keep the true one apart
            if (b < 20)
                continue; // past the fade-in
            if (sine)
            {
                boundarySum += std::abs(out.getSample(0, 0) - before);
                ++boundaries;
                for (int i = 1; i < kSmall; ++i)
                    insideSum += std::abs(out.getSample(0, i) - out.getSample(0, i - 1));
                insides += kSmall - 1;
            }
            else
            {
                // Where the sync rule puts the loop, against where it is heard (index frames).
                const double expected =
                    AudioPlayer::ppqToLoopFraction(blockPpq + 10 * ppqPerFrame) *
                    static_cast<double>(kE120);
                double miss = std::abs(heard(out.getSample(0, 10)) - expected);
                miss = std::min(miss, static_cast<double>(kE120) - miss);
                worstMiss = std::max(worstMiss, miss);
            }
        }
        if (sine)
        {
            const double ratio = (boundarySum / boundaries) / (insideSum / insides);
            EXPECT_LE(ratio, 1.2) << "average step at block boundaries against elsewhere";
        }
        else
        {
            EXPECT_LE(worstMiss, 0.001 * kRate) << "frames off the sync rule";
        }
        EXPECT_EQ(r.allocations, 0u);
    }
}

TEST_F(AudioRender, ALoopMadeBeforeTheHostChangedItsRateStaysLockedWithoutJumps)
{
    ASSERT_TRUE(load(files().index120)); // made at 44.1 kHz
    constexpr double kNewRate = 48000.0;
    player.prepare(kNewRate, kBlock);
    OfflineRender r(player, kNewRate, kBlock);
    r.head.playing = true;
    r.head.ppq = 4.0;
    r.blocks(30); // past the free-to-synced crossfade
    const size_t from = r.history.size();
    r.blocks(40);
    // Frame to frame the index moves on by 44100 / 48000 (the loop plays a little fast), and
    // never jumps at a block boundary.
    double worst = 0.0;
    for (size_t i = from + 1; i < r.history.size(); ++i)
    {
        double step = heard(r.history[i]) - heard(r.history[i - 1]);
        if (step < -0.5 * kE120)
            step += kE120; // the cycle wrapped
        worst = std::max(worst, std::abs(step - kRate / kNewRate));
    }
    EXPECT_LT(worst, 0.1) << "index steps off the host's pace"; // float rounding of the index
    EXPECT_EQ(r.allocations, 0u);
}
