#include "HostSession.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <thread>
#include <vector>

using quilo::host::HostSession;
using quilo::host::InputSignal;

namespace
{
// ctest passes the freshly built bundle; by hand, run from the folder that holds it.
juce::File bundleUnderTest()
{
    if (const char* path = std::getenv("QUILO_TEST_BUNDLE"))
        return juce::File(juce::String::fromUTF8(path));
    return juce::File::getCurrentWorkingDirectory().getChildFile("Quilo Plugin.vst3");
}

std::unique_ptr<HostSession> loadPlugin(double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto session = HostSession::load(bundleUnderTest(), rate, block, error);
    EXPECT_NE(session, nullptr) << error;
    return session;
}

/** Runs the message loop until done() holds (JUCE's hosting code locks the message manager for
    state calls from other threads, so a waiting message thread must keep dispatching). */
template <typename Predicate> bool dispatchUntil(Predicate&& done)
{
    return alc::test::waitUntil(
        [&]
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            return done();
        });
}

/** The plug-in's own "volume" as it saves it (the hosted parameter reads the host's copy). */
float savedVolume(HostSession& session)
{
    const auto chunk = session.saveState();
    // JUCE's hosting wraps the component's chunk (ours) in an XML of its own.
    auto outer = juce::AudioProcessor::getXmlFromBinary(chunk.getData(), (int)chunk.getSize());
    if (outer == nullptr)
        return -1.0f;
    juce::MemoryBlock component;
    if (auto* e = outer->getChildByName("IComponent"))
        component.fromBase64Encoding(e->getAllSubText());
    auto ours =
        juce::AudioProcessor::getXmlFromBinary(component.getData(), (int)component.getSize());
    if (ours == nullptr)
        return -1.0f;
    for (auto* param : ours->getChildWithTagNameIterator("PARAM"))
        if (param->getStringAttribute("id") == "volume")
            return (float)param->getDoubleAttribute("value", -1.0);
    return -1.0f;
}

juce::File diagnosticsLog()
{
    return juce::File::getSpecialLocation(juce::File::userMusicDirectory)
        .getChildFile("Cratewell/diagnostics.log");
}
} // namespace

TEST(Vst3Host, ReportsTheDeclaredIdentity)
{
    auto session = loadPlugin();
    ASSERT_NE(session, nullptr);
    const auto& d = session->getDescription();
    EXPECT_EQ(d.name, "Quilo Plugin");
    EXPECT_EQ(d.manufacturerName, "Quilo");
    EXPECT_EQ(d.version, "1.0.18");
    EXPECT_EQ(d.category, "Fx");
    EXPECT_FALSE(d.isInstrument);

    auto& plugin = session->getPlugin();
    ASSERT_EQ(plugin.getBusCount(true), 1);
    ASSERT_EQ(plugin.getBusCount(false), 1);
    EXPECT_EQ(plugin.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(plugin.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE(plugin.acceptsMidi());

    // The VST3 wrapper adds its own bypass parameter; ours is "Volume".
    juce::StringArray names;
    for (auto* p : plugin.getParameters())
        names.add(p->getName(64));
    EXPECT_TRUE(names.contains("Volume")) << names.joinIntoString(", ");
    EXPECT_NEAR(session->getParameter("Volume"), 0.8f, 1.0e-6);
}

TEST(Vst3Host, SilenceInSilenceOutAtEveryRateAndBlockSize)
{
    // The output carries only the preview: with nothing playing it is exactly zero, whatever
    // the input, the rate or the block size, and never NaN, infinite or subnormal.
    const int blocks[] = { 1, 2, 3, 17, 64, 127, 128, 333, 512, 1000, 1024, 2049, 4095, 4096 };
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        auto session = loadPlugin(rate, 4096);
        ASSERT_NE(session, nullptr);
        session->transport.playing = true;
        for (const int block : blocks)
        {
            session->prepare(rate, block);
            for (const auto input : { InputSignal::silence, InputSignal::noise })
            {
                const auto stats =
                    session->processBlocks(juce::jmax(3, 8192 / block), block, input);
                EXPECT_EQ(stats.peak, 0.0f) << rate << " Hz, " << block << " frames";
                EXPECT_EQ(stats.nonFinite, 0) << rate << " Hz, " << block << " frames";
                EXPECT_EQ(stats.subnormals, 0) << rate << " Hz, " << block << " frames";
            }
        }

        // Hosts send any block up to the announced size, changing from block to block.
        session->prepare(rate, 4096);
        const int varying[] = { 4096, 1, 4095, 2, 333, 17, 4096, 64, 3, 1024 };
        for (const int block : varying)
        {
            const auto stats = session->processBlocks(1, block, InputSignal::noise);
            EXPECT_EQ(stats.peak, 0.0f) << rate << " Hz, varying block of " << block;
            EXPECT_EQ(stats.nonFinite + stats.subnormals, 0);
        }
    }
}

// Against the VST3 rules, some hosts send blocks longer than the maximum they announced. The
// wrapper's scratch buffers are sized for that maximum: such a block once overran them (noise
// input is copied into them), corrupting the heap.
TEST(Vst3Host, BlocksLongerThanAnnouncedAreProcessedSafely)
{
    auto session = loadPlugin(48000.0, 32);
    ASSERT_NE(session, nullptr);
    session->prepare(48000.0, 32);
    session->transport.playing = true;
    for (const int block : { 33, 100, 8192 })
    {
        const auto stats = session->processBlocks(3, block, InputSignal::noise);
        EXPECT_EQ(stats.frames, 3 * block);
        EXPECT_EQ(stats.peak, 0.0f) << block;
        EXPECT_EQ(stats.nonFinite, 0) << block;
    }
    // Still sound afterwards, at the announced size.
    const auto stats = session->processBlocks(4, 32, InputSignal::noise);
    EXPECT_EQ(stats.nonFinite, 0);
}

TEST(Vst3Host, BusLayoutsAreAcceptedOrRefusedConsistently)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set in, out;
    };
    const Case cases[] = {
        { "mono", Set::mono(), Set::mono() },
        { "mono in, stereo out", Set::mono(), Set::stereo() },
        { "stereo in, mono out", Set::stereo(), Set::mono() },
        { "no input", Set::disabled(), Set::stereo() },
        { "5.1", Set::create5point1(), Set::create5point1() },
        { "no output", Set::stereo(), Set::disabled() },
        { "stereo again", Set::stereo(), Set::stereo() },
    };

    auto session = loadPlugin();
    ASSERT_NE(session, nullptr);
    auto& plugin = session->getPlugin();
    session->transport.playing = true;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout proposed;
        proposed.inputBuses.add(c.in);
        proposed.outputBuses.add(c.out);
        const auto before = plugin.getBusesLayout();
        const bool accepted = session->proposeLayout(proposed);
        std::cout << "layout " << c.name << ": " << (accepted ? "accepted" : "refused") << "\n";

        // A refused layout leaves the one in use; an accepted one is the one in use. Either
        // way the plug-in processes at it.
        EXPECT_EQ(plugin.getBusesLayout(), accepted ? proposed : before) << c.name;
        EXPECT_EQ(plugin.getTotalNumOutputChannels(),
                  plugin.getBusesLayout().getMainOutputChannels())
            << c.name;
        const auto stats = session->processBlocks(8, 512, InputSignal::noise);
        EXPECT_EQ(stats.peak, 0.0f) << c.name;
        EXPECT_EQ(stats.nonFinite + stats.subnormals, 0) << c.name;
    }
    EXPECT_EQ(plugin.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(plugin.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    // More buses than the plug-in has cannot be had: refused, and the layout in use stays.
    juce::AudioProcessor::BusesLayout extraBus;
    extraBus.inputBuses.add(Set::stereo());
    extraBus.inputBuses.add(Set::stereo());
    extraBus.outputBuses.add(Set::stereo());
    const auto before = plugin.getBusesLayout();
    EXPECT_FALSE(session->proposeLayout(extraBus));
    EXPECT_EQ(plugin.getBusesLayout(), before);
    const auto stats = session->processBlocks(8, 512, InputSignal::noise);
    EXPECT_EQ(stats.peak, 0.0f);
    EXPECT_EQ(stats.nonFinite + stats.subnormals, 0);
}

TEST(Vst3Host, FuzzedParameterValuesStayInRange)
{
    // Hosts send what they like: values outside 0..1, infinite ones, storms of changes. The
    // plug-in keeps a finite volume in 0..1, the output stays finite and the state it saves
    // afterwards restores. (NaN is left out: a VST3 value is a number in 0..1 and JUCE's float
    // parameter passes a NaN through unchanged.)
    auto session = loadPlugin();
    ASSERT_NE(session, nullptr);
    auto& plugin = session->getPlugin();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = { 0.0f,     1.0f,  0.5f,           -1.0f, 2.0f,
                                  1.0e-30f, -0.0f, 1.0f - 1.0e-7f, inf,   -inf };
    juce::Random random(99);
    for (int i = 0; i < 200; ++i)
        values.push_back(random.nextFloat());

    for (auto* parameter : plugin.getParameters())
    {
        const auto name = parameter->getName(64);
        for (const float value : values)
        {
            parameter->setValueNotifyingHost(value);
            const auto stats = session->processBlocks(1, 64, InputSignal::noise);
            EXPECT_EQ(stats.nonFinite + stats.subnormals, 0) << name << " = " << value;
            const float volume = savedVolume(*session);
            EXPECT_TRUE(std::isfinite(volume) && volume >= 0.0f && volume <= 1.0f)
                << name << " = " << value << ": the plug-in keeps volume " << volume;
            (void)parameter->getCurrentValueAsText();
        }
        parameter->setValueNotifyingHost(parameter->getDefaultValue());
    }
    session->processBlocks(2, 64, InputSignal::silence);

    const auto saved = session->saveState();
    auto restored = loadPlugin();
    ASSERT_NE(restored, nullptr);
    restored->restoreState(saved);
    restored->processBlocks(1, 64, InputSignal::silence);
    EXPECT_EQ(restored->saveState(), saved);
}

TEST(Vst3Host, StateAndAutomationFromOtherThreadsWhileProcessing)
{
    // A host's audio thread processes while two automation threads move the volume and a
    // background thread saves and restores the state, as some hosts do for undo and autosave.
    auto session = loadPlugin();
    ASSERT_NE(session, nullptr);
    session->transport.playing = true;
    ASSERT_TRUE(session->setParameter("Volume", 0.4f));
    session->processBlocks(2, 256, InputSignal::silence);
    const auto reference = session->saveState();

    std::atomic<bool> done{ false };
    std::atomic<int> audioBlocks{ 0 }, bad{ 0 }, stateRounds{ 0 }, badStates{ 0 };
    std::thread audio(
        [&]
        {
            while (!done.load())
            {
                const auto stats = session->processBlocks(1, 256, InputSignal::noise);
                bad += stats.nonFinite + stats.subnormals + (stats.peak != 0.0f ? 1 : 0);
                ++audioBlocks;
            }
        });
    std::vector<std::thread> automation;
    for (int t = 0; t < 2; ++t)
        automation.emplace_back(
            [&, t]
            {
                juce::Random random(t + 1);
                while (!done.load())
                    session->setParameter("Volume", random.nextFloat());
            });
    std::thread state(
        [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                const auto chunk = session->saveState();
                if (chunk.getSize() == 0)
                    ++badStates;
                session->restoreState(i % 2 == 0 ? reference : chunk);
                ++stateRounds;
            }
        });

    std::atomic<bool> stateDone{ false };
    std::thread watcher(
        [&]
        {
            state.join();
            stateDone = true;
        });
    // Checked once every thread is joined: a failed assertion must not leave them running.
    const bool finished =
        dispatchUntil([&] { return stateDone.load() && audioBlocks.load() >= 200; });
    watcher.join();
    done.store(true);
    for (auto& t : automation)
        t.join();
    audio.join();
    ASSERT_TRUE(finished);

    EXPECT_EQ(stateRounds.load(), 200);
    EXPECT_EQ(badStates.load(), 0);
    EXPECT_EQ(bad.load(), 0);

    // Once the threads are gone (and their last changes delivered) a restore wins and saves
    // as it was loaded.
    session->processBlocks(2, 256, InputSignal::silence);
    session->restoreState(reference);
    session->processBlocks(2, 256, InputSignal::silence);
    EXPECT_NEAR(session->getParameter("Volume"), 0.4f, 1.0e-6);
    EXPECT_EQ(session->saveState(), reference);
}

TEST(Vst3Host, VolumeAutomationSurvivesAStateRoundTrip)
{
    juce::MemoryBlock saved;
    {
        auto session = loadPlugin();
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(session->setParameter("Volume", 0.25f));
        session->processBlocks(2, 512, InputSignal::silence); // deliver the change
        saved = session->saveState();
    }
    ASSERT_GT(saved.getSize(), 0u);

    auto restored = loadPlugin();
    ASSERT_NE(restored, nullptr);
    restored->restoreState(saved);
    restored->processBlocks(1, 512, InputSignal::silence);
    EXPECT_NEAR(restored->getParameter("Volume"), 0.25f, 1.0e-6);
    EXPECT_EQ(restored->saveState(), saved) << "state saves byte-identically after a restore";
}

TEST(Vst3Host, FollowsAScriptedTempoAndLogsIt)
{
    // In a separate host process: the plug-in's log reaches the file when the process exits.
    const char* host = std::getenv("QUILO_TESTHOST");
    ASSERT_NE(host, nullptr);
    const auto logFile = diagnosticsLog();
    logFile.deleteFile();

    juce::ChildProcess child;
    ASSERT_TRUE(child.start(juce::StringArray{ host, "process", bundleUnderTest().getFullPathName(),
                                               "--rate", "48000", "--block", "512", "--seconds",
                                               "2", "--playing", "--tempos", "120,128.4,200,90" }));
    const auto output = child.readAllProcessOutput();
    ASSERT_EQ(child.getExitCode(), 0u) << output;
    EXPECT_TRUE(output.contains("name: Quilo Plugin")) << output;

    const auto log = logFile.loadFileAsString();
    EXPECT_TRUE(log.contains("[SYSTEM] Plugin: Quilo Plugin v1.0.18")) << log;
    juce::StringArray bpmLines;
    for (const auto& line : juce::StringArray::fromLines(log))
        if (line.contains("[BPM] processBlock"))
            bpmLines.add(line.fromFirstOccurrenceOf("] ", false, false));
    EXPECT_EQ(bpmLines,
              juce::StringArray({ "[BPM] processBlock: host 120 -> 128, inRange=1, wasPlaying=0",
                                  "[BPM] processBlock: host 128 -> 200, inRange=0, wasPlaying=0",
                                  "[BPM] processBlock: host 200 -> 90, inRange=1, wasPlaying=0" }))
        << log;
}

namespace
{
// The plug-in's program list as the format's validator reads it: through the component's
// unit information, which the framework's hosting only consults when there is more than one
// program.
struct ProgramListReader final : juce::ExtensionsVisitor
{
    void visitVST3Client(const VST3Client& client) override
    {
        auto* component = client.getIComponentPtr();
        Steinberg::Vst::IUnitInfo* units = nullptr;
        if (component == nullptr ||
            component->queryInterface(Steinberg::Vst::IUnitInfo::iid,
                                      reinterpret_cast<void**>(&units)) != Steinberg::kResultOk ||
            units == nullptr)
            return;
        for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
        {
            Steinberg::Vst::ProgramListInfo info{};
            if (units->getProgramListInfo(list, info) != Steinberg::kResultOk)
                continue;
            for (Steinberg::int32 program = 0; program < info.programCount; ++program)
            {
                Steinberg::Vst::String128 name{};
                if (units->getProgramName(info.id, program, name) == Steinberg::kResultOk)
                    names.add(juce::String(juce::CharPointer_UTF16(
                        reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name))));
            }
        }
        units->release();
    }
    juce::StringArray names;
};
} // namespace

TEST(Vst3Host, TheProgramListsOneNamedProgram)
{
    auto session = loadPlugin();
    ASSERT_NE(session, nullptr);
    ProgramListReader reader;
    session->getPlugin().getExtensions(reader);
    ASSERT_EQ(reader.names.size(), 1) << "one program list with one program";
    EXPECT_EQ(reader.names[0], "Default") << "the format's validator fails a nameless program";
}

TEST(Vst3Host, EditorOpensAndClosesWhileProcessingAndAutomating)
{
    // The editor comes and goes on the message thread while the audio thread processes and two
    // other threads automate, as when a user opens the plug-in window during playback.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || juce::String(display) == ":4095")
        GTEST_SKIP() << "needs a display (the ctest runs it on a private Xvfb)";

    auto session = loadPlugin();
    ASSERT_NE(session, nullptr);
    session->transport.playing = true;
    const auto log = diagnosticsLog();

    std::atomic<bool> done{ false };
    std::atomic<int> bad{ 0 };
    std::thread audio(
        [&]
        {
            while (!done.load())
            {
                const auto stats = session->processBlocks(1, 256, InputSignal::noise);
                bad += stats.nonFinite + stats.subnormals + (stats.peak != 0.0f ? 1 : 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    std::vector<std::thread> automation;
    for (int t = 0; t < 2; ++t)
        automation.emplace_back(
            [&, t]
            {
                juce::Random random(t + 7);
                while (!done.load())
                {
                    session->setParameter("Volume", random.nextFloat());
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });

    // Stopped and joined however the test leaves: a failed assertion returns early.
    const auto stopThreads = [&]
    {
        done.store(true);
        for (auto& t : automation)
            if (t.joinable())
                t.join();
        if (audio.joinable())
            audio.join();
    };
    const struct OnExit
    {
        const decltype(stopThreads)& run;
        ~OnExit() { run(); }
    } onExit{ stopThreads };

    for (int round = 0; round < 5; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(
            session->getPlugin().createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->addToDesktop(0);
        editor->setVisible(true);
        // The editor creates its web view once its window is on screen and logs it; closing
        // flushes the log.
        const auto attachedLines = [&]
        {
            int n = 0;
            for (const auto& line : juce::StringArray::fromLines(log.loadFileAsString()))
                n += line.contains("[STARTUP] T1.5 webview_attached") ? 1 : 0;
            return n;
        };
        const int before = attachedLines();
        ASSERT_TRUE(dispatchUntil([&] { return editor->getNumChildComponents() > 0; }))
            << "round " << round;
        // Some processing and automation while the page loads.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        editor.reset();
        EXPECT_EQ(attachedLines(), before + 1) << "round " << round;
    }

    stopThreads();
    EXPECT_EQ(bad.load(), 0);
}
