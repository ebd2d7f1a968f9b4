#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/LogCapture.h"
#include "support/ScriptedPlayHead.h"
#include "support/VolumeParameter.h"

#include <gtest/gtest.h>

namespace
{
struct Rendered
{
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    Rendered(int channels, int frames) : buffer(channels, frames) {}
};

float* fillWithNoise(juce::AudioBuffer<float>& buffer)
{
    juce::Random random(42);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer.getWritePointer(0);
}

} // namespace

using alc::test::setVolume;
using alc::test::volumeOf;

TEST(Processor, DeclaresItsIdentityAndVolumeParameter)
{
    CratewellProcessor p;
    EXPECT_EQ(p.getName(), "Quilo Plugin");
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Default") << "the program list's one program has a name";
    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    auto* volume =
        dynamic_cast<juce::AudioParameterFloat*>(p.getParameters().getParameter("volume"));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->getName(64), "Volume");
    EXPECT_EQ(volume->range.start, 0.0f);
    EXPECT_EQ(volume->range.end, 1.0f);
    EXPECT_FLOAT_EQ(volume->range.interval, 0.01f);
    EXPECT_FLOAT_EQ(volume->get(), 0.8f);
    EXPECT_EQ(volume->getVersionHint(), 1);
}

TEST(Processor, StateRoundTripsInTheFrameworkChunkForm)
{
    CratewellProcessor a;
    setVolume(a, 0.42f);
    juce::MemoryBlock chunk;
    a.getStateInformation(chunk);

    ASSERT_GT(chunk.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*>(chunk.getData());
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes), 0x21324356u);
    const auto textBytes = juce::ByteOrder::littleEndianInt(bytes + 4);
    EXPECT_EQ(chunk.getSize(), 8u + textBytes + 1u);
    const juce::String xml =
        juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + 8), (int)textBytes);
    EXPECT_TRUE(xml.startsWith("<?xml")) << xml;
    EXPECT_TRUE(xml.contains("<CratewellState")) << xml;
    EXPECT_TRUE(xml.contains("<PARAM id=\"volume\" value=\"0.41999")) << xml;

    CratewellProcessor b;
    b.setStateInformation(chunk.getData(), (int)chunk.getSize());
    EXPECT_NEAR(volumeOf(b), 0.42f, 1.0e-6);

    juce::MemoryBlock again;
    b.getStateInformation(again);
    EXPECT_EQ(again, chunk) << "restored state saves byte-identically";
}

TEST(Processor, BadStateChunksChangeNothing)
{
    CratewellProcessor good;
    juce::MemoryBlock valid;
    good.getStateInformation(valid);

    juce::MemoryBlock truncated(valid.getData(), valid.getSize() / 2);
    juce::MemoryBlock garbage(64);
    juce::Random(7).fillBitsRandomly(garbage.getData(), garbage.getSize());
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("OtherPluginState"), foreign);
    // The framework's header (magic, text length) around text that once hung JUCE's XML
    // parser, and around text that is not UTF-8 and ends in a lead byte (the parser read past
    // the end of it).
    const auto framed = [](std::string text)
    {
        juce::MemoryOutputStream out;
        out.writeInt(0x21324356);
        out.writeInt((int)text.size());
        out.write(text.data(), text.size());
        return juce::MemoryBlock(out.getData(), out.getDataSize());
    };
    auto instruction = framed("<P><?\?>0"); // "\?": a plain "??>" would read as a trigraph
    auto notUtf8 = framed("<P>\xf1");
    // Lead bytes without continuation bytes, which the framework's own UTF-8 check lets
    // through, and plain ASCII ending inside a character reference: both read past the text.
    auto leadBytesOnly = framed("<S></S" + std::string(16, '\xea') + "ate>");
    auto openReference = framed("<ate><P&&#&#x8E");

    for (const auto* chunk :
         { &truncated, &garbage, &foreign, &notUtf8, &instruction, &leadBytesOnly, &openReference })
    {
        CratewellProcessor p;
        setVolume(p, 0.3f);
        p.setStateInformation(chunk->getData(), (int)chunk->getSize());
        EXPECT_NEAR(volumeOf(p), 0.3f, 1.0e-6);
    }
    CratewellProcessor p;
    p.setStateInformation(nullptr, 0);
    EXPECT_NEAR(volumeOf(p), 0.8f, 1.0e-6);
}

TEST(Processor, StateChunksNestedTooDeeplyKeepTheCurrentStateAndAreLogged)
{
    // The framework's XML parser recursed once per element: 300 KB of "<a>" in a project's
    // chunk overflowed the host's stack while the project loaded.
    const auto framed = [](const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt(0x21324356);
        out.writeInt((int)text.size());
        out.write(text.data(), text.size());
        return juce::MemoryBlock(out.getData(), out.getDataSize());
    };
    const auto repeat = [](const char* piece, int times)
    {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    const auto param = std::string("<PARAM id=\"volume\" value=\"0.9\"/>");
    const juce::MemoryBlock chunks[] = {
        framed("<CratewellState>" + repeat("<a>", 100000)),
        // Well formed, one level past the bound, with a volume the restore would take.
        framed("<CratewellState>" + param + repeat("<a>", 256) + repeat("</a>", 256) +
               "</CratewellState>"),
    };
    for (const auto& chunk : chunks)
    {
        alc::test::LogCapture log;
        CratewellProcessor p;
        setVolume(p, 0.3f);
        p.setStateInformation(chunk.getData(), (int)chunk.getSize());
        EXPECT_NEAR(volumeOf(p), 0.3f, 1.0e-6);
        EXPECT_EQ(log.linesContaining("[PARSE] state chunk refused: nested deeper than 256 levels")
                      .size(),
                  1);
    }

    // At the bound the chunk is ours and restores.
    CratewellProcessor p;
    const auto atBound = framed("<CratewellState>" + param + repeat("<a>", 255) +
                                repeat("</a>", 255) + "</CratewellState>");
    p.setStateInformation(atBound.getData(), (int)atBound.getSize());
    EXPECT_NEAR(volumeOf(p), 0.9f, 1.0e-6);
}

TEST(Processor, StateValuesThatAreNotFiniteKeepTheCurrentVolume)
{
    // The framework's clamp lets NaN through and turns infinities into an end of the range.
    const struct
    {
        const char* value;
        float expected;
    } cases[] = { { "nan", 0.3f },
                  { "-nan", 0.3f },
                  { "inf", 0.3f },
                  { "-inf", 0.3f },
                  { "1e39", 0.3f },
                  { "0.55", 0.55f },
                  { "7", 1.0f },
                  // an exponent too large for an int
                  { "9e91999868869781", 0.3f } };
    for (const auto& c : cases)
    {
        const auto xml =
            juce::parseXML(juce::String("<CratewellState><PARAM id=\"volume\" value=\"") + c.value +
                           "\"/></CratewellState>");
        ASSERT_NE(xml, nullptr);
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary(*xml, chunk);

        CratewellProcessor p;
        setVolume(p, 0.3f);
        p.setStateInformation(chunk.getData(), (int)chunk.getSize());
        EXPECT_NEAR(volumeOf(p), c.expected, 1.0e-6) << c.value;
    }
}

TEST(Processor, StateWithARepeatedAttributeSavesTheValueInUse)
{
    const auto xml = juce::parseXML(
        "<CratewellState><PARAM id=\"volume\" value=\"0.2\" value=\"0.9\"/></CratewellState>");
    ASSERT_NE(xml, nullptr);
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary(*xml, chunk);

    CratewellProcessor a;
    a.setStateInformation(chunk.getData(), (int)chunk.getSize());
    juce::MemoryBlock saved;
    a.getStateInformation(saved);
    CratewellProcessor b;
    b.setStateInformation(saved.getData(), (int)saved.getSize());
    EXPECT_NEAR(volumeOf(b), volumeOf(a), 1.0e-6);
}

TEST(Processor, OutputIsSilenceWhateverTheInput)
{
    CratewellProcessor p;
    p.prepareToPlay(48000.0, 256);
    for (const int frames : { 1, 64, 256, 512 }) // 512: twice the announced block size
    {
        Rendered r(2, frames);
        fillWithNoise(r.buffer);
        p.processBlock(r.buffer, r.midi);
        EXPECT_EQ(r.buffer.getMagnitude(0, frames), 0.0f) << frames;
    }
}

TEST(Processor, OnlyTheStandaloneGoesWithoutAnInputBus)
{
    // The Standalone's window mutes an input and shows a bar about it whenever the plug-in
    // has both an input and an output; hosts keep the stereo effect layout.
    using W = juce::AudioProcessor::WrapperType;
    auto& loadedAs = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    const W saved = loadedAs;
    struct Case
    {
        W wrapper;
        int inputs;
    } cases[] = {
        { juce::AudioProcessor::wrapperType_Standalone, 0 },
        { juce::AudioProcessor::wrapperType_VST3, 2 },
        { juce::AudioProcessor::wrapperType_LV2, 2 },
    };
    for (const auto& c : cases)
    {
        loadedAs = c.wrapper;
        CratewellProcessor p;
        EXPECT_EQ(p.getMainBusNumInputChannels(), c.inputs) << static_cast<int>(c.wrapper);
        EXPECT_EQ(p.getMainBusNumOutputChannels(), 2);
        // Without an input the block still carries the preview's two channels, silent here.
        p.prepareToPlay(48000.0, 256);
        Rendered r(2, 256);
        fillWithNoise(r.buffer);
        p.processBlock(r.buffer, r.midi);
        EXPECT_EQ(r.buffer.getMagnitude(0, 256), 0.0f);
        p.releaseResources();
    }
    loadedAs = saved;
}

TEST(Processor, LogsTempoChangesRoundedHalfAwayFromZero)
{
    struct Step
    {
        double bpm;
        const char* expectedLine; // nullptr: no line
    };
    const Step steps[] = {
        { 120.4, nullptr },
        { 180.4, "[BPM] processBlock: host 120 -> 180, inRange=1, wasPlaying=0" },
        { 180.2, nullptr },
        { 180.5, "[BPM] processBlock: host 180 -> 181, inRange=0, wasPlaying=0" },
        { 59.5, "[BPM] processBlock: host 181 -> 60, inRange=1, wasPlaying=0" },
        { 59.49, "[BPM] processBlock: host 60 -> 59, inRange=0, wasPlaying=0" },
        { 60.0, "[BPM] processBlock: host 59 -> 60, inRange=1, wasPlaying=0" },
        { 60.0, nullptr },
    };

    CratewellProcessor p;
    alc::test::ScriptedPlayHead head;
    p.setPlayHead(&head);
    p.prepareToPlay(44100.0, 256);
    Rendered r(2, 256);

    for (const auto& step : steps)
    {
        alc::test::LogCapture capture;
        head.bpm = step.bpm;
        p.processBlock(r.buffer, r.midi);
        const auto lines = capture.linesContaining("[BPM] processBlock");
        if (step.expectedLine == nullptr)
            EXPECT_EQ(lines.size(), 0) << "bpm " << step.bpm << ": " << lines.joinIntoString("|");
        else
        {
            ASSERT_EQ(lines.size(), 1) << "bpm " << step.bpm;
            EXPECT_TRUE(lines[0].endsWith(step.expectedLine)) << lines[0];
        }
    }
    EXPECT_EQ(p.getCurrentHostBpm(), 60);
    p.setPlayHead(nullptr);
}

TEST(Processor, KeepsLastTempoWithoutPlayHeadOrTempo)
{
    CratewellProcessor p;
    p.prepareToPlay(44100.0, 128);
    Rendered r(2, 128);
    alc::test::LogCapture capture;

    p.processBlock(r.buffer, r.midi); // no play head at all
    alc::test::ScriptedPlayHead head;
    head.hasTempo = false;
    head.bpm = 90.0;
    p.setPlayHead(&head);
    p.processBlock(r.buffer, r.midi);
    head.hasPosition = false;
    p.processBlock(r.buffer, r.midi);

    EXPECT_EQ(p.getCurrentHostBpm(), 120);
    EXPECT_EQ(capture.linesContaining("[BPM]").size(), 0);
    p.setPlayHead(nullptr);
}

TEST(Processor, ProcessBlockDoesNotAllocate)
{
    CratewellProcessor p;
    alc::test::ScriptedPlayHead head;
    head.playing = true;
    p.setPlayHead(&head);
    p.prepareToPlay(48000.0, 512);
    Rendered r(2, 512);
    p.processBlock(r.buffer, r.midi); // first block: log line for nothing, warm-up

    {
        alc::test::ScopedAllocationCounter probe;    // the counter itself must see allocations
        auto* volatile probeAllocation = new int(1); // volatile: the pair must not be elided
        delete probeAllocation;
        ASSERT_EQ(probe.allocations(), 1u);
    }

    std::size_t allocations = 0;
    {
        alc::test::ScopedAllocationCounter counter;
        for (int block = 0; block < 200; ++block)
        {
            head.bpm = block % 50 == 0 ? 100.0 + block : head.bpm; // tempo changes log from here
            p.processBlock(r.buffer, r.midi);
            head.advance(512, 48000.0);
        }
        allocations = counter.heapCalls();
    }
    EXPECT_EQ(allocations, 0u);
    p.setPlayHead(nullptr);
}
