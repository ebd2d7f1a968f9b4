// The processor driven like a host drives it: prepare, a scripted play head, blocks. Its output
// is the preview queued through its controller, locked to the transport.
#include "AudioTestSupport.h"
#include "audio/KeyMatch.h"
#include "audio/PreviewController.h"
#include "audio/StandaloneClock.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/HttpTestServer.h"
#include "support/VolumeParameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

using namespace alc;
using namespace alc::test;

namespace
{
constexpr double kRate = 44100.0;
// At 44100 Hz a block lasts about 11.6 ms. The test files are written at this same rate, so file
// frames and host frames have equal length.
constexpr int kBlock = 512;

/** Makes the next processor as the given wrapper would (the wrapper type is read when the
    processor is constructed). */
struct NextPluginType
{
    explicit NextPluginType(juce::AudioProcessor::WrapperType type)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(type);
    }
};

struct Host
{
    NextPluginType type;
    CratewellProcessor processor;
    ScriptedPlayHead head;
    juce::AudioBuffer<float> buffer{ 2, kBlock };
    juce::MidiBuffer midi;
    std::size_t allocations = 0;

    explicit Host(
        juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
        : type(wrapper)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        head.playing = true;
        processor.setPlayHead(&head);
        processor.prepareToPlay(kRate, kBlock);
        auto* volume = processor.getParameters().getParameter("volume");
        volume->setValueNotifyingHost(volume->convertTo0to1(1.0f));
    }

    const juce::AudioBuffer<float>& block()
    {
        // What a host leaves in the buffer (its input) never reaches the output.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, kBlock);
        {
            ScopedAllocationCounter counter;
            processor.processBlock(buffer, midi);
            allocations += counter.heapCalls();
        }
        head.advance(kBlock, kRate);
        return buffer;
    }

    void renderBlocks(int n)
    {
        for (int i = 0; i < n; ++i)
            block();
    }

    // Waits up to about 5 s. No block is processed meanwhile, so the transport stands still and a
    // finished load is heard only in blocks rendered afterwards.
    bool waitForJobs()
    {
        for (int i = 0; i < 1000; ++i)
        {
            if (processor.getPreviewController().getNumPoolJobs() == 0)
                return true;
            juce::Thread::sleep(5);
        }
        return false;
    }

    /** The index an index loop of cycle E should sound at frame i of the next block. */
    double expectedIndex(int i, juce::int64 E) const
    {
        // Frame i lies i * bpm / (60 * rate) beats after the block's start: at 120 BPM, frame 441
        // is 0.02 beats in. The loop fraction at that beat, times E, is the read position.
        const double p =
            AudioPlayer::ppqToLoopFraction(head.ppq + i * head.bpm / (60.0 * kRate)) * double(E);
        const auto i0 = static_cast<juce::int64>(p);
        const double w = p - std::floor(p);
        // Position 1000.25 gives 1000 + 0.25. At the loop's start the sample before the fraction
        // counts as E instead of 0, so position 0.25 with E = 705599 gives 705599.25.
        const double s0 = i0 == 0 ? double(E) : double(i0);
        return s0 + w;
    }
};

// The expected indices are worked out before block() is called, because that call advances the
// play head. Being one frame off changes the index by about 1, ten times the tolerance.
void expectLockedTo(Host& host, juce::int64 E)
{
    std::vector<double> expected;
    for (int i = 0; i < kBlock; ++i)
        expected.push_back(host.expectedIndex(i, E));
    const auto& out = host.block();
    for (int i = 1; i < kBlock; ++i)
        ASSERT_NEAR(out.getSample(0, i) / kIndexScale, expected[static_cast<size_t>(i)], 0.1)
            << "frame " << i << " for a loop of " << E;
}
} // namespace

TEST(ProcessorPreview, PlaysAQueuedLoopLockedToTheTransportAndFollowsATempoChange)
{
    TempFolder temp;
    writeWav(temp.file("r120.wav"), makeIndexLoop(loopFrames(kRate, 120)), kRate);
    writeWav(temp.file("r125.wav"), makeIndexLoop(loopFrames(kRate, 125)), kRate);
    const std::map<int, std::string> renders{
        { 120, temp.file("r120.wav").getFullPathName().toStdString() },
        { 125, temp.file("r125.wav").getFullPathName().toStdString() }
    };

    Host host;
    host.block(); // silence, and the transport is known to run
    EXPECT_EQ(host.buffer.getMagnitude(0, kBlock), 0.0f);

    auto& controller = host.processor.getPreviewController();
    controller.setCurrentTrackId("track-1");
    controller.addBackgroundJob([&controller, renders](std::function<bool()> isCancelled)
                                { controller.loadAndPlay(renders, 120, isCancelled, "track-1"); });
    ASSERT_TRUE(host.waitForJobs());
    ASSERT_TRUE(controller.isPlaying());
    host.renderBlocks(2);
    EXPECT_TRUE(controller.consumeFirstBlockNotification());
    // One less than 705600 frames, which is 16 s at 44100 Hz, or 32 beats at 120 BPM.
    expectLockedTo(host, 705599);

    // The host speeds up to 124 BPM: the editor's poll reloads, the render at 125 wins.
    host.head.bpm = 124.0;
    // The processor reads the tempo from the play head while processing, so a block has to run
    // before there is anything to consume.
    host.block();
    int bpm = 0;
    ASSERT_TRUE(controller.consumeBpmChanged(bpm));
    EXPECT_EQ(bpm, 124);
    ASSERT_TRUE(controller.consumeReloadForBpm(bpm));
    // The track id is taken on the message thread, when the job is queued.
    controller.addBackgroundJob(
        [&controller, bpm, trackId = controller.getCurrentTrackId()](std::function<bool()> c)
        { controller.reloadAtBpm(bpm, c, trackId); });
    ASSERT_TRUE(host.waitForJobs());
    // 80 ms is 3528 frames and eight blocks are 4096, so the next block holds the new loop alone.
    // Six blocks, 3072 frames, would still be inside the fade.
    host.renderBlocks(8); // the 80 ms swap crossfade
    expectLockedTo(host, loopFrames(kRate, 125) - 1);

    // Out of range: the preview stops and the page hears of the mismatch.
    host.head.bpm = 200.0;
    host.block();
    EXPECT_TRUE(controller.consumeBpmMismatch());
    host.renderBlocks(5);
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_TRUE(controller.consumeStopNotification());
    // The total covers the blocks that swapped loops and stopped playback as well as the steady
    // ones.
    EXPECT_EQ(host.allocations, 0u);
}

TEST(ProcessorPreview, InTheStandaloneASyncedPreviewFollowsItsOwnClock)
{
    TempFolder temp;
    writeWav(temp.file("r125.wav"), makeIndexLoop(loopFrames(kRate, 125)), kRate);
    const std::map<int, std::string> renders{
        { 125, temp.file("r125.wav").getFullPathName().toStdString() }
    };

    Host host(juce::AudioProcessor::wrapperType_Standalone);
    // The wrapper's own play head (the audio device's) never plays and has a tempo of its
    // own here: neither may reach the engine.
    host.head.playing = false;
    host.head.bpm = 90.0;
    auto* clock = host.processor.getStandaloneClock();
    ASSERT_NE(clock, nullptr);
    ASSERT_TRUE(clock->setTempo(125.0));
    clock->setPlaying(true);
    host.block();
    EXPECT_EQ(host.processor.getCurrentHostBpm(), 125);

    auto& controller = host.processor.getPreviewController();
    controller.setCurrentTrackId("track-1");
    controller.addBackgroundJob([&controller, renders](std::function<bool()> isCancelled)
                                { controller.loadAndPlay(renders, 125, isCancelled, "track-1"); });
    ASSERT_TRUE(host.waitForJobs());
    ASSERT_TRUE(controller.isPlaying());
    host.renderBlocks(2);

    // The expectation reads the scripted head: it is given the clock's next block.
    const auto followClock = [&]
    {
        const auto position = clock->getPosition();
        host.head.bpm = *position->getBpm();
        host.head.ppq = *position->getPpqPosition() + kBlock * host.head.bpm / (60.0 * kRate);
    };
    followClock();
    expectLockedTo(host, loopFrames(kRate, 125) - 1);

    // A tempo change on the clock: the loop stays on the grid, which goes on unbroken.
    ASSERT_TRUE(clock->setTempo(131.0));
    host.head.bpm = 90.0;
    host.block();
    int bpm = 0;
    ASSERT_TRUE(controller.consumeBpmChanged(bpm));
    EXPECT_EQ(bpm, 131);
    host.renderBlocks(3);
    followClock();
    expectLockedTo(host, loopFrames(kRate, 125) - 1);

    // Stopped: the synced preview stops as it does when a host's transport stops.
    clock->setPlaying(false);
    host.renderBlocks(20);
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_TRUE(controller.consumeStopNotification());
    EXPECT_EQ(host.buffer.getMagnitude(0, kBlock), 0.0f);
    EXPECT_EQ(host.allocations, 0u);
}

TEST(ProcessorPreview, InAHostTheHostsPlayHeadIsFollowedAndThereIsNoClock)
{
    for (const auto wrapper :
         { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        Host host(wrapper);
        EXPECT_EQ(host.processor.getStandaloneClock(), nullptr);
        host.head.bpm = 97.0;
        host.block();
        EXPECT_EQ(host.processor.getCurrentHostBpm(), 97);
    }
}

TEST(ProcessorPreview, TempoChangesWhilePlayingReloadInRangeAndStopOutside)
{
    TempFolder temp;
    writeWav(temp.file("r.wav"), makeIndexLoop(20000), kRate);
    const std::map<int, std::string> renders{
        { 120, temp.file("r.wav").getFullPathName().toStdString() }
    };

    // The range is tested on the rounded tempo, 60 to 180: 180.4 rounds to 180 and reloads, 180.5
    // to 181 and stops; 59.5 rounds to 60 and reloads, 59.4 to 59 and stops. With nothing playing,
    // 124 is reported as a change without a reload, and 200 still raises the mismatch.
    const struct
    {
        double bpm;
        bool playing;
        bool changed, reload, mismatch, stops;
    } cases[] = {
        { 180.4, true, true, true, false, false },   { 180.5, true, false, false, true, true },
        { 59.5, true, true, true, false, false },    { 59.4, true, false, false, true, true },
        { 124.0, false, true, false, false, false }, { 200.0, false, false, false, true, false },
        { 120.3, true, false, false, false, false }, // same rounded tempo: nothing
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bpm);
        // A new host per case keeps pending notifications and the last seen tempo from leaking
        // into the next. Its first block sets the tempo that the later change is measured against.
        Host host;
        host.block();
        auto& controller = host.processor.getPreviewController();
        if (c.playing)
        {
            // Loads on this thread, bypassing the controller's pool, so there is no job to wait
            // for.
            ASSERT_TRUE(host.processor.getAudioPlayer().loadAndPlay(renders, 120.0, {}));
            host.block();
        }
        host.head.bpm = c.bpm;
        host.renderBlocks(6);
        int bpm = 0;
        EXPECT_EQ(controller.consumeBpmChanged(bpm), c.changed);
        EXPECT_EQ(controller.consumeReloadForBpm(bpm), c.reload);
        if (c.reload)
        {
            // By now bpm holds the value from the reload consume, which ran after the one for the
            // change.
            EXPECT_EQ(bpm, static_cast<int>(std::round(c.bpm)));
        }
        EXPECT_EQ(controller.consumeBpmMismatch(), c.mismatch);
        EXPECT_EQ(controller.isPlaying(), c.playing && !c.stops);
    }
}

namespace
{
/** The editor on a processor, without a window: its handlers and its poll, the events it
    would send to the page recorded. */
struct Page
{
    // The tap keeps a pointer to this object, so a Page has to stay where it was built.
    explicit Page(CratewellProcessor& processor) : editor(processor)
    {
        editor.setEventTap([this](const juce::String& name, const juce::var&)
                           { events.add(name); });
    }

    void play(const std::string& urlTemplate, int bpm)
    {
        auto* payload = new juce::DynamicObject();
        payload->setProperty("urlTemplate", juce::String(urlTemplate));
        payload->setProperty("availableBpms", juce::Array<juce::var>{ bpm });
        payload->setProperty("trackId", "track-1");
        editor.getBridge().handlePlayElement(juce::var(payload));
    }

    CratewellEditor editor;
    juce::StringArray events;
};
} // namespace

TEST(ProcessorPreview, AStopWhileTheRenderDownloadsIsNotUndoneByTheLoad)
{
    TempFolder temp;
    ASSERT_TRUE(writeWav(temp.file("r.wav"), makeIndexLoop(20000), kRate));
    juce::MemoryBlock wav;
    ASSERT_TRUE(temp.file("r.wav").loadFileAsData(wav));

    HttpTestServer server;
    juce::WaitableEvent requested, release;
    server.route("/r120.wav",
                 [&](const RecordedRequest&)
                 {
                     requested.signal();
                     release.wait(10000);
                     HttpReply reply;
                     reply.body.assign(static_cast<const char*>(wav.getData()), wav.getSize());
                     reply.contentType = "audio/wav";
                     return reply;
                 });

    Host host;
    host.block();
    Page page(host.processor);
    page.play(server.url("/r{bpm}.wav"), 120);
    ASSERT_TRUE(requested.wait(10000));
    page.editor.getBridge()
        .handleStopPlayback(); // the user presses stop while the render downloads
    release.signal();
    ASSERT_TRUE(host.waitForJobs());

    host.renderBlocks(4);
    page.editor.pollProcessorState();
    EXPECT_FALSE(host.processor.getPreviewController().isPlaying());
    EXPECT_EQ(host.buffer.getMagnitude(0, kBlock), 0.0f);
    EXPECT_FALSE(page.events.contains("playbackStarted")) << page.events.joinIntoString(",");
    EXPECT_FALSE(page.events.contains("audioLoadFailed")) << "a superseded load fails silently";
}

TEST(ProcessorPreview, ATempoLeavingTheRangeStopsEvenWhenTheSamePollQueuesAReload)
{
    TempFolder temp;
    ASSERT_TRUE(writeWav(temp.file("r180.wav"), makeIndexLoop(20000), kRate));

    Host host;
    host.head.bpm = 179.0;
    host.block();
    Page page(host.processor);
    page.play(temp.file("r{bpm}.wav").getFullPathName().toStdString(), 180);
    ASSERT_TRUE(host.waitForJobs());
    host.renderBlocks(2);
    page.editor.pollProcessorState();
    ASSERT_TRUE(page.events.contains("playbackStarted")) << page.events.joinIntoString(",");
    // Clears the events of the opening play, so the checks below see only what the tempo changes
    // cause.
    page.events.clear();

    // 179 -> 180 -> 190 between two polls: a reload for 180, then the stop for 190.
    host.head.bpm = 180.0;
    host.block();
    host.head.bpm = 190.0;
    host.block();
    // One poll finds both the reload for 180 and the mismatch for 190, and the stop has to win.
    page.editor.pollProcessorState();
    EXPECT_TRUE(page.events.contains("bpmMismatch"));
    // The reload may finish after the stop. Waiting for it and then rendering eight blocks, longer
    // than the 80 ms crossfade, would expose a late swap that brought the sound back.
    ASSERT_TRUE(host.waitForJobs());

    host.renderBlocks(8);
    page.editor.pollProcessorState();
    EXPECT_FALSE(host.processor.getPreviewController().isPlaying());
    EXPECT_EQ(host.buffer.getMagnitude(0, kBlock), 0.0f);
    EXPECT_TRUE(page.events.contains("playbackStopped")) << page.events.joinIntoString(",");
    EXPECT_FALSE(page.events.contains("audioLoadFailed"));
    EXPECT_EQ(host.allocations, 0u);
}

namespace
{
/** A loop of two sines at 120 BPM written as a render; its peak for the level checks. */
struct SineRender
{
    SineRender()
    {
        const auto loop = makeSineLoop(loopFrames(kRate, 120), 2, 40);
        peak = loop.getMagnitude(0, loop.getNumSamples());
        writeWav(temp.file("r120.wav"), loop, kRate);
        renders[120] = temp.file("r120.wav").getFullPathName().toStdString();
    }
    TempFolder temp;
    std::map<int, std::string> renders;
    float peak = 0.0f;
};

/** Every output sample of the block is a number no louder than bound. */
void expectFiniteWithin(const juce::AudioBuffer<float>& out, float bound)
{
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float s = out.getSample(c, i);
            ASSERT_TRUE(std::isfinite(s)) << "channel " << c << " frame " << i;
            ASSERT_LE(std::abs(s), bound) << "channel " << c << " frame " << i;
        }
}
} // namespace

TEST(ProcessorPreview, AHostPositionOrTempoThatIsNotANumberNeverReachesTheOutput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* what;
        bool badPosition;
        double ppq, bpm;
        bool hostStops;
    } cases[] = {
        { "NaN position", true, nan, 120.0, false },
        { "infinite position", true, inf, 120.0, false },
        { "-infinite position", true, -inf, 120.0, false },
        { "far position", true, 1.0e300, 120.0, false },
        { "negative position", true, -7.3, 120.0, false },
        { "NaN tempo", false, 0.0, nan, false },
        { "infinite tempo", false, 0.0, inf, false },
        { "zero tempo", false, 0.0, 0.0, false },
        { "negative tempo", false, 0.0, -120.0, false },
        { "absurd tempo", false, 0.0, 1.0e9, false },
        { "stop at a NaN position", true, nan, 120.0, true },
        { "stop at NaN everything", true, nan, nan, true },
    };
    SineRender render;
    const double ppqPerBlock = kBlock * 2.0 / kRate; // at 120 BPM
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Host host;
        host.block();
        auto& controller = host.processor.getPreviewController();
        ASSERT_TRUE(host.processor.getAudioPlayer().loadAndPlay(render.renders, 120.0, {}));
        host.renderBlocks(4);
        double truePpq = host.head.ppq;

        host.head.bpm = c.bpm;
        host.head.playing = !c.hostStops;
        for (int i = 0; i < 12; ++i)
        {
            host.head.ppq = c.badPosition ? c.ppq : truePpq;
            expectFiniteWithin(host.block(), render.peak * 1.001f);
            truePpq += ppqPerBlock;
        }
        // A tempo that cannot be played is the last one that could: nothing changes for it.
        EXPECT_FALSE(controller.consumeBpmMismatch());
        EXPECT_EQ(host.processor.getCurrentHostBpm(), 120);
        if (!c.hostStops)
        {
            EXPECT_TRUE(controller.isPlaying());
        }

        host.head.ppq = truePpq;
        host.head.bpm = 120.0;
        host.head.playing = true;
        for (int i = 0; i < 12; ++i)
            expectFiniteWithin(host.block(), render.peak * 1.001f);
        EXPECT_EQ(host.allocations, 0u);
    }
}

TEST(ProcessorPreview, AfterReleaseTheOutputIsSilentUntilANewPlayAndNeverLouderThanTheVolume)
{
    SineRender render;
    for (const bool stoppedBeforeRelease : { true, false })
    {
        SCOPED_TRACE(stoppedBeforeRelease ? "stopped, then released within the stop fade"
                                          : "released while playing");
        Host host;
        host.head.playing = false;
        setVolume(host.processor, 0.1f);
        host.block();
        auto& player = host.processor.getAudioPlayer();
        auto& controller = host.processor.getPreviewController();
        ASSERT_TRUE(player.loadAndPlay(render.renders, 120.0, {}));
        host.renderBlocks(6);
        const float bound = 0.1f * render.peak * 1.001f;
        EXPECT_GT(host.buffer.getMagnitude(0, kBlock), 0.05f * render.peak);

        if (stoppedBeforeRelease)
        {
            controller.stop();
            host.block(); // the stop fade has begun
        }
        host.processor.releaseResources();
        host.processor.prepareToPlay(kRate, kBlock);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(host.block().getMagnitude(0, kBlock), 0.0f) << "block " << i;
        EXPECT_FALSE(controller.isPlaying());
        EXPECT_TRUE(controller.consumeStopNotification());

        // A new play starts at the user's volume, not at a default.
        ASSERT_TRUE(player.loadAndPlay(render.renders, 120.0, {}));
        for (int i = 0; i < 12; ++i)
            expectFiniteWithin(host.block(), bound);
        EXPECT_GT(host.buffer.getMagnitude(0, kBlock), 0.05f * render.peak);
        EXPECT_EQ(host.allocations, 0u);
    }
}

namespace
{
/** Renders served from a loopback server, one of them held back until released, so that
    whatever the test does lands while that render downloads. Each render is an index loop of
    its own sign, so the output names the render that plays. */
struct HeldRenders
{
    HeldRenders(int heldBpm, std::initializer_list<std::pair<int, bool>> bpmsAndNegative)
    {
        for (const auto& [bpm, negative] : bpmsAndNegative)
        {
            auto loop = makeIndexLoop(20000);
            if (negative)
                loop.applyGain(-1.0f);
            const auto file = temp.file("r" + juce::String(bpm) + ".wav");
            writeWav(file, loop, kRate);
            juce::MemoryBlock wav;
            file.loadFileAsData(wav);
            std::string body(static_cast<const char*>(wav.getData()), wav.getSize());
            const bool held = bpm == heldBpm;
            server.route("/r" + std::to_string(bpm) + ".wav",
                         [this, body, held](const RecordedRequest&)
                         {
                             if (held)
                             {
                                 requested.signal();
                                 released.wait(10000);
                             }
                             HttpReply reply;
                             reply.body = body;
                             reply.contentType = "audio/wav";
                             return reply;
                         });
        }
    }
    ~HeldRenders() { released.signal(); }

    void play(Page& page, std::initializer_list<int> bpms)
    {
        auto* payload = new juce::DynamicObject();
        payload->setProperty("urlTemplate", juce::String(server.url("/r{bpm}.wav")));
        juce::Array<juce::var> list;
        for (const int bpm : bpms)
            list.add(bpm);
        payload->setProperty("availableBpms", list);
        payload->setProperty("trackId", "track-2");
        page.editor.getBridge().handlePlayElement(juce::var(payload));
    }

    TempFolder temp;
    HttpTestServer server;
    juce::WaitableEvent requested, released;
};

/** The sign of what the host hears: +1 or -1 for the render playing, 0 for silence. */
int heardSign(Host& host)
{
    host.renderBlocks(12); // past any crossfade
    const auto& out = host.buffer;
    const float s = out.getSample(0, kBlock / 2);
    return s > 0.0f ? 1 : (s < 0.0f ? -1 : 0);
}
} // namespace

TEST(ProcessorPreview, ATempoChangeWhileThePlayRequestLoadsIsFollowedAndNeverStartsOutsideTheRange)
{
    const struct
    {
        const char* what;
        double startBpm, newBpm;
        int sign; // of the render that must play, 0: nothing may play
        bool mismatch;
    } cases[] = {
        { "90 -> 120 while the 90 render loads: the 120 render plays", 90.0, 120.0, -1, false },
        { "90 -> 92 chooses the same render: it plays on", 90.0, 92.0, 1, false },
        { "the tempo leaves the range: nothing starts", 90.0, 200.0, 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HeldRenders renders(90, { { 90, false }, { 120, true } });
        Host host;
        host.head.bpm = c.startBpm;
        host.block();
        Page page(host.processor);
        renders.play(page, { 90, 120 });
        ASSERT_TRUE(renders.requested.wait(10000));

        host.head.bpm = c.newBpm;
        host.block();
        page.editor.pollProcessorState();
        renders.released.signal();
        ASSERT_TRUE(host.waitForJobs());
        EXPECT_EQ(heardSign(host), c.sign);
        page.editor.pollProcessorState();
        EXPECT_EQ(page.events.contains("playbackStarted"), c.sign != 0)
            << page.events.joinIntoString(",");
        EXPECT_EQ(page.events.contains("bpmMismatch"), c.mismatch);
        EXPECT_FALSE(page.events.contains("audioLoadFailed"));
        EXPECT_EQ(host.allocations, 0u);
    }
}

TEST(ProcessorPreview, AReloadAskedWhileAnotherTrackLoadsLetsThatTrackPlayAtTheNewTempo)
{
    HeldRenders renders(120, { { 120, true }, { 125, true } });
    TempFolder temp;
    ASSERT_TRUE(writeWav(temp.file("playing.wav"), makeIndexLoop(20000), kRate));

    Host host;
    host.block();
    Page page(host.processor);
    page.play(temp.file("playing.wav").getFullPathName().toStdString(), 120);
    ASSERT_TRUE(host.waitForJobs());
    EXPECT_EQ(heardSign(host), 1);
    page.editor.pollProcessorState();
    page.events.clear();

    // The user picks another track; while its render downloads the host speeds up (the old
    // loop is still fading out, so the processor asks for a reload).
    renders.play(page, { 120, 125 });
    ASSERT_TRUE(renders.requested.wait(10000));
    host.head.bpm = 124.0;
    host.block();
    page.editor.pollProcessorState();
    renders.released.signal();
    ASSERT_TRUE(host.waitForJobs());

    EXPECT_EQ(heardSign(host), -1) << "the new track plays";
    page.editor.pollProcessorState();
    EXPECT_TRUE(page.events.contains("playbackStarted")) << page.events.joinIntoString(",");
    EXPECT_FALSE(page.events.contains("audioLoadFailed"));
    EXPECT_TRUE(renders.server.requestsFor("/r125.wav").size() == 1)
        << "the render for the new tempo was loaded";
}

TEST(ProcessorPreview, ABlockThatFindsTheLoopLockBusyIsNotReportedAsTheFirstBlock)
{
    TempFolder temp;
    ASSERT_TRUE(writeWav(temp.file("a.wav"), makeIndexLoop(20000), kRate));
    const std::map<int, std::string> renders{
        { 120, temp.file("a.wav").getFullPathName().toStdString() }
    };
    Host host;
    host.block();
    auto& player = host.processor.getAudioPlayer();
    auto& controller = host.processor.getPreviewController();

    // How often a load asks its cancel check; the last time is under the loop lock.
    int calls = 0;
    ASSERT_TRUE(player.loadAndPlay(renders, 120.0, [&] { return ++calls < 0; }));
    ASSERT_GT(calls, 0);
    host.renderBlocks(2);
    ASSERT_TRUE(controller.consumeFirstBlockNotification());

    // A second load holds the lock while the host renders: that block is silent, and must not
    // be the block that tells the page playback started.
    ASSERT_TRUE(player.loadAndPlay(renders, 120.0, {}));
    juce::WaitableEvent underLock, rendered;
    int seen = 0;
    std::thread worker(
        [&]
        {
            player.loadAndPlay(renders, 120.0,
                               [&]
                               {
                                   if (++seen == calls)
                                   {
                                       underLock.signal();
                                       rendered.wait(10000);
                                   }
                                   return false;
                               });
        });
    ASSERT_TRUE(underLock.wait(10000));
    const auto& silent = host.block();
    EXPECT_EQ(silent.getMagnitude(0, kBlock), 0.0f);
    EXPECT_FALSE(controller.consumeFirstBlockNotification()) << "reported for a silent block";
    rendered.signal();
    worker.join();
    host.block();
    EXPECT_TRUE(controller.consumeFirstBlockNotification());
}

namespace
{
/** Frequency of channel 0 from its rising zero crossings, interpolated between frames. */
double measuredHz(const std::vector<float>& x, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

double centsFrom440(double hz)
{
    return 1200.0 * std::log2(hz / 440.0);
}

/** The pitch heard over the next second (after the swap crossfades settled). */
double heardCents(Host& host)
{
    host.renderBlocks(20);
    std::vector<float> heard;
    for (int b = 0; b < 86; ++b)
    {
        const auto& out = host.block();
        heard.insert(heard.end(), out.getReadPointer(0), out.getReadPointer(0) + kBlock);
    }
    return centsFrom440(measuredHz(heard, kRate));
}
} // namespace

TEST(ProcessorPreview, KeepPitchPlaysARenderAtTheHostTempoInTuneAndFollowsATempoChange)
{
    // A 440 Hz tone rendered at 120 BPM, heard at host 124: sharp by the tempo ratio as it
    // always was, or in tune with the pitch kept; a tempo change stretches it again.
    TempFolder temp;
    writeWav(temp.file("r120.wav"), makeSineLoop(loopFrames(kRate, 120), 2, 7040), kRate);
    const std::map<int, std::string> renders{
        { 120, temp.file("r120.wav").getFullPathName().toStdString() }
    };
    const double varispeedCents = 1200.0 * std::log2(124.0 / 120.0);
    const struct
    {
        bool keepPitch;
        double cents124, cents118;
    } cases[] = { { false, varispeedCents, 1200.0 * std::log2(118.0 / 120.0) },
                  { true, 0.0, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.keepPitch ? "keep pitch" : "varispeed");
        Host host;
        host.head.bpm = 124.0;
        host.block();
        auto& controller = host.processor.getPreviewController();
        EXPECT_FALSE(controller.getKeepPitch()); // off unless asked for
        controller.setKeepPitch(c.keepPitch);
        controller.setCurrentTrackId("tone");
        controller.queueLoadAndPlay(renders, 124, "tone");
        ASSERT_TRUE(host.waitForJobs());
        ASSERT_TRUE(controller.isPlaying());
        EXPECT_NEAR(heardCents(host), c.cents124, 1.0);

        host.head.bpm = 118.0;
        host.block();
        int bpm = 0;
        ASSERT_TRUE(controller.consumeReloadForBpm(bpm));
        controller.queueReloadAtBpm(bpm);
        ASSERT_TRUE(host.waitForJobs());
        EXPECT_NEAR(heardCents(host), c.cents118, 1.0);
        EXPECT_EQ(host.allocations, 0u);
    }
}

TEST(ProcessorPreview, KeyMatchTransposesInTheStretchAndTheStretchFollowsTheExactTempo)
{
    // A 440 Hz tone in A minor rendered at 120 BPM, heard at host 124 in a project in B minor:
    // two semitones up (493.88 Hz) with the pitch kept, and on top of the tempo's own sharpening
    // without. A keyless element plays as it is; a move of the host within the same whole tempo
    // stretches again to the exact tempo; a key change while playing is heard at once.
    TempFolder temp;
    writeWav(temp.file("r120.wav"), makeSineLoop(loopFrames(kRate, 120), 2, 7040), kRate);
    const std::map<int, std::string> renders{
        { 120, temp.file("r120.wav").getFullPathName().toStdString() }
    };
    const auto aMinor = parseKey("Am");
    const double varispeed = 1200.0 * std::log2(124.0 / 120.0);
    const struct
    {
        const char* name;
        bool keepPitch;
        std::optional<MusicalKey> element;
        double cents;
    } cases[] = {
        { "pitch kept, Am in Bm", true, aMinor, 200.0 },
        { "varispeed, Am in Bm", false, aMinor, 200.0 + varispeed },
        { "pitch kept, keyless", true, std::nullopt, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Host host;
        host.head.bpm = 124.0;
        host.block();
        auto& controller = host.processor.getPreviewController();
        controller.setKeepPitch(c.keepPitch);
        controller.setProjectKey(parseKey("Bm"));
        controller.setCurrentTrackId("tone");
        controller.queueLoadAndPlay(renders, 124, "tone", c.element);
        ASSERT_TRUE(host.waitForJobs());
        ASSERT_TRUE(controller.isPlaying());
        EXPECT_NEAR(heardCents(host), c.cents, 1.0);
        if (!c.keepPitch || !c.element)
            continue;

        // 124.4 rounds to the same 124: the stretch follows it anyway (5.6 cents otherwise).
        host.head.bpm = 124.4;
        host.block();
        int bpm = 0;
        ASSERT_TRUE(controller.consumeReloadForBpm(bpm));
        EXPECT_EQ(bpm, 124);
        controller.queueReloadAtBpm(bpm);
        ASSERT_TRUE(host.waitForJobs());
        EXPECT_NEAR(heardCents(host), 200.0, 1.0);
        host.renderBlocks(2);
        EXPECT_FALSE(controller.consumeReloadForBpm(bpm)); // no second stretch for that tempo

        // C major is A minor's relative: no shift, asked for while it plays.
        controller.setProjectKey(parseKey("C"));
        EXPECT_EQ(controller.currentKeyShift(), 0);
        controller.queueReloadAtBpm(124);
        ASSERT_TRUE(host.waitForJobs());
        EXPECT_NEAR(heardCents(host), 0.0, 1.0);
        EXPECT_EQ(host.allocations, 0u);
    }
}

TEST(ProcessorPreview, WithThePitchKeptAFreeLoopGoesOnWhereItWasWhenItsStretchTakesOver)
{
    // Host stopped at 124 BPM: the 120 render plays free at once, and its stretch, made on the
    // worker while blocks play, takes over at the same place in the loop without a step.
    TempFolder temp;
    const auto tone = makeSineLoop(loopFrames(kRate, 120), 2, 7040);
    writeWav(temp.file("r120.wav"), tone, kRate);
    const std::map<int, std::string> renders{
        { 120, temp.file("r120.wav").getFullPathName().toStdString() }
    };
    float ownStep = 0.0f;
    for (int i = 1; i < tone.getNumSamples(); ++i)
        ownStep = std::max(ownStep, std::abs(tone.getSample(0, i) - tone.getSample(0, i - 1)));

    Host host;
    host.head.playing = false;
    host.head.bpm = 124.0;
    host.block();
    auto& controller = host.processor.getPreviewController();
    controller.setKeepPitch(true);
    controller.queueLoadAndPlay(renders, 124, "tone");

    double lastProgress = 0.0;
    float last = 0.0f, worstStep = 0.0f;
    int heardBlocks = 0;
    bool skipNextEdge = false;
    auto playAndCheck = [&]
    {
        const auto& out = host.block();
        // A block that finds the loop's lock held by the worker's swap is left silent (the
        // engine's rule, never waiting): with blocks rendered back to back, microseconds
        // apart, while the worker swaps, some land there. Their edges are not a transition
        // of the loops.
        if (heardBlocks > 0 && out.getMagnitude(0, 0, kBlock) <= 0.0f)
        {
            skipNextEdge = true;
            return;
        }
        for (int i = 0; i < kBlock; ++i)
        {
            if ((heardBlocks > 0 || i > 0) && !(i == 0 && skipNextEdge))
                worstStep = std::max(worstStep, std::abs(out.getSample(0, i) - last));
            last = out.getSample(0, i);
        }
        skipNextEdge = false;
        if (!controller.isPlaying())
            return;
        ++heardBlocks;
        // Circularly: the loop wraps while the worker stretches.
        const double progress = controller.getProgress();
        const double moved = std::fmod(progress - lastProgress + 1.5, 1.0) - 0.5;
        EXPECT_GE(moved, 0.0) << "the loop went back at block " << heardBlocks;
        lastProgress = progress;
    };
    for (int i = 0; i < 200000 && controller.getNumPoolJobs() > 0; ++i)
        playAndCheck();
    ASSERT_EQ(controller.getNumPoolJobs(), 0);
    for (int i = 0; i < 20; ++i)
        playAndCheck();
    // The pitch is read over about a second that does not cross the loop's seam: how far the
    // loop has come by now depends on how long the stretch took.
    for (int i = 0; i < 4000 && controller.getProgress() > 0.5; ++i)
        playAndCheck();
    EXPECT_LE(worstStep, 2.0f * ownStep);
    EXPECT_NEAR(heardCents(host), 0.0, 1.0); // the stretch took over
    EXPECT_EQ(host.allocations, 0u);
}
