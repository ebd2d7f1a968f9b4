// The diagnostics log must stay bounded whatever the host does: a host that splits each period
// into small blocks, plays for hours, sends empty blocks, or makes the log's producers busy.
#include "AudioTestSupport.h"
#include "audio/PlaybackProbe.h"
#include "core/DiagnosticLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

using namespace alc;

namespace
{
double simulatedNow = 1000.0;
double simulatedClock()
{
    return simulatedNow;
}

/** Counts the lines every producer hands the process-wide log, by their tag. */
struct LineCounter
{
    LineCounter() { DiagnosticLog::getInstance().setProducerHookForTesting(&count, this); }
    ~LineCounter() { DiagnosticLog::getInstance().setProducerHookForTesting(nullptr, nullptr); }
    static void count(void* self, const char* text)
    {
        const std::string line(text);
        auto& counter = *static_cast<LineCounter*>(self);
        counter.lines[line.substr(0, line.find(']') + 1)]++;
        if (line.find("inf") != std::string::npos || line.find("nan") != std::string::npos)
            counter.nonFinite++;
    }
    int operator[](const char* tag) { return lines[tag]; }
    std::map<std::string, int> lines;
    int nonFinite = 0;
};

/** A host at 48 kHz whose period of 512 frames comes as eight 64-frame blocks in a row (and an
    empty block), playing a 375 Hz sine: every sample steps by up to 0.039, across block seams
    as inside blocks. */
struct SplittingHost
{
    static constexpr double kRate = 48000.0;
    static constexpr int kPeriod = 512;
    static constexpr int kBlock = 64;

    SplittingHost()
    {
        PlaybackProbe::setClockForTesting(&simulatedClock);
        probe.prepared(kPeriod);
        for (int h = 0; h < 2; ++h)
        {
            halves[h].setSize(2, kBlock);
            for (int i = 0; i < kBlock; ++i)
                halves[h].setSample(
                    0, i,
                    0.8f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi *
                                                       (h * kBlock + i) / (2.0 * kBlock))));
        }
        empty.setSize(2, 0);
    }
    ~SplittingHost() { PlaybackProbe::setClockForTesting(nullptr); }

    /** One period; lateSeconds delays it (a real dropout), clickAt shifts one block's level. */
    void period(double lateSeconds = 0.0, int clickAt = -1)
    {
        simulatedNow += lateSeconds;
        const PlaybackProbe::BlockState state{ 1.0, 0.8, 1.0, false, false, 0, true, 0, 0, false };
        for (int b = 0; b < kPeriod / kBlock; ++b)
        {
            simulatedNow += 5.0e-6; // the host renders its blocks one right after the other
            auto& block = halves[(blocks++) % 2];
            probe.checkBlockGap(kBlock, kRate);
            probe.transportState(false, true, 0.0, 120.0, 48000, kRate, kBlock);
            if (b == clickAt)
            {
                juce::AudioBuffer<float> clicked;
                clicked.makeCopyOf(block);
                for (int i = 0; i < kBlock; ++i) // a jump in level, as a swap without fade
                    clicked.setSample(0, i, clicked.getSample(0, i) + 0.5f);
                probe.checkOutput(clicked, kBlock, state);
            }
            else
            {
                probe.checkOutput(block, kBlock, state);
            }
        }
        probe.checkBlockGap(0, kRate);
        probe.checkOutput(empty, 0, state);
        simulatedNow += kPeriod / kRate - 8 * 5.0e-6;
    }

    PlaybackProbe probe;
    juce::AudioBuffer<float> halves[2], empty;
    long long blocks = 0;
};
} // namespace

TEST(LogBounds, AHostSplittingItsPeriodIntoSmallBlocksLogsOnlyRealEvents)
{
    LineCounter lines;
    SplittingHost host;
    // An hour of ordinary playback: no gap, no click, one note of the split.
    const int hour = static_cast<int>(3600.0 * SplittingHost::kRate / SplittingHost::kPeriod);
    for (int p = 0; p < hour; ++p)
        host.period();
    EXPECT_EQ(lines["[AUDIO_GAP]"], 0);
    EXPECT_EQ(lines["[CLICK-FOUND]"], 0);
    EXPECT_EQ(lines["[BUFFER_SPLIT]"], 1);
    EXPECT_EQ(lines.nonFinite, 0);

    // A period 40 ms late is a gap, a block shifted by 0.5 a click (its two seams within the
    // same two seconds): each once.
    host.period(0.040);
    host.period();
    EXPECT_EQ(lines["[AUDIO_GAP]"], 1);
    host.period(0.0, 3);
    EXPECT_EQ(lines["[CLICK-FOUND]"], 1);

    // A click at every seam for ten minutes: one line per two seconds at most.
    const int tenMinutes = hour / 6;
    for (int p = 0; p < tenMinutes; ++p)
        host.period(0.0, p % 8);
    EXPECT_LE(lines["[CLICK-FOUND]"], 1 + 600 / 2 + 1);
    EXPECT_GE(lines["[CLICK-FOUND]"], 600 / 2 - 1);
}

TEST(LogBounds, APlayerInAHostSplittingItsPeriodsLogsABoundedNumberOfLines)
{
    // The whole engine, synced to a playing host whose 512-frame periods come as eight
    // 64-frame blocks in a row, plays ordinary audio (two sines, steps up to 0.04) for three
    // simulated minutes.
    constexpr double kRate = 48000.0;
    test::TempFolder folder;
    const auto file = folder.file("loop.wav");
    ASSERT_TRUE(
        test::writeWav(file, test::makeSineLoop(test::loopFrames(kRate, 120), 2, 7040), kRate));
    PlaybackProbe::setClockForTesting(&simulatedClock);
    LineCounter lines;
    {
        AudioPlayer player;
        player.prepare(kRate, 512);
        player.setVolume(1.0f);
        test::OfflineRender render(player, kRate, 64);
        render.head.playing = true;
        render.head.bpm = 120.0;
        ASSERT_TRUE(
            player.loadAndPlay({ { 120, file.getFullPathName().toStdString() } }, 120.0, {}));
        const int periods = static_cast<int>(180.0 * kRate / 512);
        for (int p = 0; p < periods; ++p)
        {
            for (int b = 0; b < 8; ++b)
            {
                simulatedNow += 5.0e-6;
                render.block();
            }
            simulatedNow += 512 / kRate - 8 * 5.0e-6;
            if (p % 64 == 0)
                render.history.clear(); // three minutes of samples are not needed
        }
    }
    PlaybackProbe::setClockForTesting(nullptr);
    EXPECT_EQ(lines["[AUDIO_GAP]"], 0);
    EXPECT_EQ(lines["[CLICK-FOUND]"], 0);
    EXPECT_EQ(lines.nonFinite, 0);
    int total = 0;
    for (const auto& [tag, count] : lines.lines)
        total += count;
    // Loads, transport and mode changes, a sync note every two seconds, a seam note per loop.
    EXPECT_LT(total, 200) << "lines in three minutes";
    EXPECT_GT(lines["[SYNC_DIAG]"], 0); // it played, synced
}

TEST(LogBounds, ASessionAppendsAtMostItsLimitAndSaysSo)
{
    const auto folder = juce::File::createTempFile("log-cap");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("diagnostics.log");
    {
        DiagnosticLog log(file);
        const auto headed = file.getSize();
        char line[200];
        for (int i = 0; i < 200000; ++i) // about 3 times the limit
        {
            std::snprintf(line, sizeof line, "[CLICK-FOUND] stitch | line %d of a flood", i);
            log.enqueueForTesting(line);
            if (i % 200 == 199)
                log.flush();
        }
        log.flush();
        const auto written = file.getSize() - headed;
        EXPECT_LE(written, DiagnosticLog::kMaxSessionBytes);
        EXPECT_GT(written, DiagnosticLog::kMaxSessionBytes - 1024);
        EXPECT_EQ(log.getNumPending(), 0u); // dropped, not left in the ring
    }
    juce::StringArray lines;
    file.readLines(lines);
    int capLines = 0;
    for (const auto& l : lines)
        capLines += l.contains("[LOG] session limit of 8388608 bytes reached") ? 1 : 0;
    EXPECT_EQ(capLines, 1);
    EXPECT_TRUE(lines[lines.size() - 1].isEmpty() ||
                lines[lines.size() - 1].contains("[LOG] session limit"));
    folder.deleteRecursively();
}
