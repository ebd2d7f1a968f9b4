/*
 * Hosts one VST3 plug-in and drives it block by block under a scripted transport. load finds and
 * instantiates the plug-in, attaches a play head and prepares it; the other methods rely on that
 * instance without checking for null. processBlocks lets a script change the transport, runs the
 * plug-in, measures its output and moves the position on, while the plug-in reads the same
 * transport through PlayHead. The rate and block size of the last prepare are kept, both to
 * advance the position and to prepare again after a layout change.
 */
#include "HostSession.h"

#include <cmath>

namespace quilo::host
{
// Refers to the session's transport instead of copying it, so a plug-in that asks during a block
// sees what the script set just before.
class HostSession::PlayHead : public juce::AudioPlayHead
{
public:
    explicit PlayHead(const Transport& t) : transport(t) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(transport.playing);
        // Without this the tempo stays unset in the PositionInfo, which lets a test act as a host
        // that reports none; position and metre are still given.
        if (transport.provideTempo)
            info.setBpm(transport.bpm);
        info.setPpqPosition(transport.ppq);
        info.setTimeSignature(TimeSignature{ 4, 4 });
        return info;
    }

private:
    const Transport& transport;
};

// On failure returns null with a message in error, and the half-built session is freed on the way
// out.
std::unique_ptr<HostSession> HostSession::load(const juce::File& bundle, double sampleRate,
                                               int blockSize, juce::String& error)
{
    std::unique_ptr<HostSession> session(new HostSession());
    session->formats.addFormat(new juce::VST3PluginFormat());
    auto* format = session->formats.getFormat(0);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile(found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    // If the bundle holds several plug-ins, the first one found is used.
    session->description = *found[0];
    session->instance =
        session->formats.createPluginInstance(session->description, sampleRate, blockSize, error);
    if (session->instance == nullptr)
    {
        if (error.isEmpty())
            error = "the plug-in could not be instantiated";
        return nullptr;
    }

    session->playHead = std::make_unique<PlayHead>(session->transport);
    // The plug-in gets a plain pointer while the session owns the play head, so the destructor
    // detaches it again.
    session->instance->setPlayHead(session->playHead.get());
    session->prepare(sampleRate, blockSize);
    return session;
}

HostSession::~HostSession()
{
    // The instance is null when load gave up before creating it.
    if (instance != nullptr)
    {
        instance->releaseResources();
        instance->setPlayHead(nullptr);
    }
}

void HostSession::prepare(double sampleRate, int blockSize)
{
    // A rate above zero means the plug-in was prepared before, so its resources are released
    // before it is prepared anew.
    if (currentRate > 0.0)
        instance->releaseResources();

    currentRate = sampleRate;
    currentBlock = blockSize;
    instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
    instance->prepareToPlay(sampleRate, blockSize);
}

bool HostSession::proposeLayout(const juce::AudioProcessor::BusesLayout& layout)
{
    // Buses may only change while the plug-in is not prepared. It is prepared again whether or not
    // it accepted the layout, with the stored rate and block size, so prepare must have run
    // earlier.
    instance->releaseResources();
    const bool accepted = instance->setBusesLayout(layout);
    instance->setRateAndBufferSizeDetails(currentRate, currentBlock);
    instance->prepareToPlay(currentRate, currentBlock);
    return accepted;
}

// Position and sample rate carry over between calls, so many calls of one block continue the
// timeline just as one long call does. The plug-in was prepared for currentBlock frames, so keep
// blockSize within that.
ProcessStats HostSession::processBlocks(int numBlocks, int blockSize, InputSignal input,
                                        const std::function<void(Transport&, int)>& script,
                                        juce::AudioBuffer<float>* capture)
{
    ProcessStats stats;
    // processBlock works in place, with inputs and outputs sharing channels, so the buffer needs
    // the larger count: 2 in and 4 out take 4.
    const int channels =
        juce::jmax(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;

    if (capture != nullptr)
        capture->setSize(instance->getTotalNumOutputChannels(), numBlocks * blockSize);

    for (int block = 0; block < numBlocks; ++block)
    {
        if (script)
            script(transport, block);

        // The buffer still holds the previous block's output, which would otherwise be fed back as
        // input.
        buffer.clear();
        // nextFloat gives 0 up to but not including 1, which is stretched to the range from -1 to
        // 1.
        if (input == InputSignal::noise)
            for (int ch = 0; ch < instance->getTotalNumInputChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);

        instance->processBlock(buffer, midi);
        // The plug-in may have left MIDI output here; it must not return as input with the next
        // block.
        midi.clear();

        for (int ch = 0; ch < instance->getTotalNumOutputChannels(); ++ch)
        {
            const float* data = buffer.getReadPointer(ch);
            for (int i = 0; i < blockSize; ++i)
            {
                const float s = data[i];
                // Non-finite and subnormal samples are counted apart and kept out of the peak, so
                // a NaN cannot spoil the maximum and a block of nothing but subnormals has a peak
                // of 0.
                if (!std::isfinite(s))
                    ++stats.nonFinite;
                else if (std::fpclassify(s) == FP_SUBNORMAL)
                    ++stats.subnormals;
                else
                    stats.peak = juce::jmax(stats.peak, std::abs(s));
            }
            if (capture != nullptr)
                capture->copyFrom(ch, block * blockSize, buffer, ch, 0, blockSize);
        }

        // Moved on after the block, so the plug-in sees the position of the block's first frame.
        // 512 frames at 48000 Hz and 120 BPM add 512 / 48000 * 2 = 0.0213 quarter notes.
        if (transport.playing)
            transport.ppq += blockSize / currentRate * transport.bpm / 60.0;

        ++stats.blocks;
        stats.frames += blockSize;
    }
    return stats;
}

juce::MemoryBlock HostSession::saveState()
{
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    return state;
}

void HostSession::restoreState(const juce::MemoryBlock& state)
{
    instance->setStateInformation(state.getData(), (int)state.getSize());
}

// Matches the ID exactly or the name regardless of case. Both are tried on one parameter before
// the next, so the first parameter that fits either way wins.
static juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin,
                                                    const juce::String& paramId)
{
    for (auto* p : plugin.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            if (withId->getParameterID() == paramId)
                return p;
        if (p->getName(256).equalsIgnoreCase(paramId))
            return p;
    }
    return nullptr;
}

bool HostSession::setParameter(const juce::String& paramId, float normalisedValue)
{
    if (auto* p = findParameter(*instance, paramId))
    {
        // The gesture calls bracket the change the way a user's move of a control does. The value
        // is expected in the range 0 to 1; an unknown parameter changes nothing and returns false.
        p->beginChangeGesture();
        p->setValueNotifyingHost(normalisedValue);
        p->endChangeGesture();
        return true;
    }
    return false;
}

float HostSession::getParameter(const juce::String& paramId) const
{
    if (auto* p = findParameter(*instance, paramId))
        return p->getValue();
    // Lies outside the normalised range of 0 to 1, so callers can tell a missing parameter from a
    // real value.
    return -1.0f;
}

juce::String HostSession::describe() const
{
    juce::String out;
    out << "name: " << description.name << "\n";
    out << "vendor: " << description.manufacturerName << "\n";
    out << "version: " << description.version << "\n";
    out << "format: " << description.pluginFormatName << "\n";
    out << "category: " << description.category << "\n";
    out << "is instrument: " << (description.isInstrument ? "yes" : "no") << "\n";
    out << "accepts midi: " << (instance->acceptsMidi() ? "yes" : "no") << "\n";
    for (const bool isInput : { true, false })
    {
        const int buses = instance->getBusCount(isInput);
        out << (isInput ? "input buses: " : "output buses: ") << buses << "\n";
        for (int b = 0; b < buses; ++b)
        {
            auto* bus = instance->getBus(isInput, b);
            out << "  " << bus->getName() << ": " << bus->getNumberOfChannels() << " channels ("
                << bus->getCurrentLayout().getDescription() << ")\n";
        }
    }
    out << "parameters: " << instance->getParameters().size() << "\n";
    for (auto* p : instance->getParameters())
    {
        // Stays empty for a parameter that offers no ID; its name is still printed.
        juce::String id;
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            id = withId->getParameterID();
        out << "  " << id << " \"" << p->getName(64) << "\" default=" << p->getDefaultValue()
            << " value=" << p->getValue() << " text=" << p->getCurrentValueAsText()
            << " automatable=" << (p->isAutomatable() ? "yes" : "no") << "\n";
    }
    return out;
}
} // namespace quilo::host
