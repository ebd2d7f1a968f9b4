// The processor's state restore on arbitrary chunks: the first byte picks whether the rest is
// the whole chunk or only the XML text inside the framework's chunk header.
//
// Invariants: every parameter stays finite and in its range, a chunk that is not ours changes
// nothing, and the state saved after a restore parses back into the same values.
#include "FuzzSupport.h"

#include "plugin/ProcessorState.h"

#include <cmath>
#include <cstdio>

using fuzz::require;

namespace
{
// Just enough of a processor to own the parameters.
struct StateHolder final : juce::AudioProcessor
{
    // The third argument becomes the type of the state tree, which the target later reads back and
    // passes to parseChunk.
    StateHolder()
        : parameters(*this, nullptr, "CratewellState", alc::processorState::createParameterLayout())
    {
    }

    const juce::String getName() const override { return "fuzz"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    // Left empty because the target calls the processorState functions directly, so no chunk
    // passes through these two overrides.
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};

StateHolder& holder()
{
    // Built on the first call and kept for the whole process, so parameter values carry over from
    // one input to the next unless they are reset.
    static StateHolder instance;
    return instance;
}

// Returns the normalised values in parameter order, so two snapshots can be compared with ==, and
// checks ranges on the way: each snapshot is also a test of the range invariant.
juce::Array<float> valuesOf(StateHolder& h)
{
    juce::Array<float> values;
    for (auto* parameter : h.getParameters())
    {
        const auto normalised = parameter->getValue();
        require(std::isfinite(normalised) && normalised >= 0.0f && normalised <= 1.0f,
                "a parameter is finite and in range");
        values.add(normalised);
    }
    // getValue is normalised, while the raw value is in the parameter's own units. An id listed
    // here must exist in the layout, since the pointer is dereferenced unchecked, and its range
    // must be 0 to 1.
    for (const auto* id : { "volume" })
    {
        const auto raw = h.parameters.getRawParameterValue(id)->load();
        require(std::isfinite(raw) && raw >= 0.0f && raw <= 1.0f, "volume finite and in range");
    }
    return values;
}

// Follows the layout of copyXmlToBinary: two 4-byte integers, the text, then a zero byte that the
// length leaves out. Five bytes of text give a 14-byte chunk with length 5.
juce::MemoryBlock chunkAround(const std::uint8_t* text, std::size_t size)
{
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt((int)size);
    out.write(text, size);
    out.writeByte(0);
    return out.getMemoryBlock();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(true);
    // Builds the processor after the framework is set up and before the first input.
    holder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    auto& h = holder();
    // Starts each input from the defaults, so a failure does not depend on the values an earlier
    // input restored.
    for (auto* parameter : h.getParameters())
        parameter->setValueNotifyingHost(parameter->getDefaultValue());
    const auto before = valuesOf(h);

    // A first byte of 3 is odd and wraps the rest in a header; 2 passes the rest on unchanged. A
    // one-byte input gives an empty chunk or a bare header with length 0.
    const auto chunk = (data[0] & 1) != 0 ? chunkAround(data + 1, size - 1)
                                          : juce::MemoryBlock(data + 1, size - 1);
    const auto type = h.parameters.state.getType();
    const auto tree = alc::processorState::parseChunk(chunk.getData(), (int)chunk.getSize(), type);
    if (!tree.isValid())
    {
        // Nothing has been restored on this path, so this shows that parsing alone leaves the
        // parameters as they were.
        require(valuesOf(h) == before, "a chunk that is not ours changes nothing");
        return 0;
    }
    alc::processorState::restoreParameters(h.parameters, tree);
    const auto restored = valuesOf(h);

    juce::MemoryBlock saved;
    // copyState first flushes the current parameter values into the tree, so the XML holds what
    // was just restored.
    const auto xml = h.parameters.copyState().createXml();
    require(xml != nullptr, "the state turns into XML");
    juce::AudioProcessor::copyXmlToBinary(*xml, saved);
    const auto reread =
        alc::processorState::parseChunk(saved.getData(), (int)saved.getSize(), type);
    require(reread.isValid(), "the state saved after a restore parses");

    alc::processorState::restoreParameters(h.parameters, reread);
    const auto again = valuesOf(h);
    // The comparison is exact, so even a rounding difference from the trip through text fails.
    // Nine significant digits are enough to tell any two floats apart in the output.
    if (again != restored)
        std::fprintf(stderr, "restored %.9g, saved %s, restored again %.9g\n", restored[0],
                     xml->toString().toRawUTF8(), again[0]);
    require(again == restored, "the saved state restores the same values");
    return 0;
}
