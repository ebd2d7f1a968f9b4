#include "HostSession.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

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

TEST(Vst3Host, OutputsSilenceFiniteAtEveryRateAndBlockSize)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto session = loadPlugin(rate, 1024);
        ASSERT_NE(session, nullptr);
        session->transport.playing = true;
        for (const int block : { 64, 128, 256, 333, 512, 1024 })
        {
            session->prepare(rate, block);
            const auto stats = session->processBlocks(20, block, InputSignal::noise);
            EXPECT_EQ(stats.peak, 0.0f) << rate << " Hz, " << block << " frames";
            EXPECT_EQ(stats.nonFinite, 0);
            EXPECT_EQ(stats.subnormals, 0);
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
