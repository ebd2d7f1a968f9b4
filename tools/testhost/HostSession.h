#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace quilo::host
{
/** The transport a test scripts block by block; handed to the plug-in as its play head. */
struct Transport
{
    bool playing = false;
    double bpm = 120.0;
    double ppq = 0.0;
    bool provideTempo = true;
};

struct ProcessStats
{
    int blocks = 0;
    juce::int64 frames = 0;
    float peak = 0.0f;
    int nonFinite = 0;  // NaN or Inf samples at the output
    int subnormals = 0; // subnormal samples at the output
};

enum class InputSignal
{
    silence,
    noise,
};

/** One instance of a VST3 plug-in loaded from its bundle. Message thread only, except that
    processBlocks calls the plug-in's process on the calling thread, as a host's audio thread
    would (one thread at a time; it owns transport while it runs), and that parameter values may
    be set and state saved or restored from any thread, as hosts do. */
class HostSession
{
public:
    /** Loads the first plug-in class found in the bundle. Returns null and fills error when the
        bundle cannot be scanned or instantiated. */
    static std::unique_ptr<HostSession> load(const juce::File& bundle, double sampleRate,
                                             int blockSize, juce::String& error);

    ~HostSession();

    const juce::PluginDescription& getDescription() const { return description; }
    juce::AudioPluginInstance& getPlugin() { return *instance; }

    /** A readable report of what the host found: identity, buses and parameters. */
    juce::String describe() const;

    void prepare(double sampleRate, int blockSize);

    /** Proposes a bus layout as a host does between sessions: processing stops, the layout is
        offered, and processing resumes with whatever layout the plug-in then has. Returns
        whether the plug-in accepted it. */
    bool proposeLayout(const juce::AudioProcessor::BusesLayout& layout);

    /** Runs numBlocks blocks of blockSize frames. Before each block, script (if given) may move
        the transport; after each block the transport advances by the block while playing. */
    ProcessStats processBlocks(int numBlocks, int blockSize, InputSignal input,
                               const std::function<void(Transport&, int block)>& script = {},
                               juce::AudioBuffer<float>* capture = nullptr);

    Transport transport;

    juce::MemoryBlock saveState();
    void restoreState(const juce::MemoryBlock& state);

    /** Sets a parameter by id as host automation would (value in its 0..1 form). */
    bool setParameter(const juce::String& paramId, float normalisedValue);
    float getParameter(const juce::String& paramId) const;

private:
    HostSession() = default;
    class PlayHead;

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<PlayHead> playHead;
    double currentRate = 0.0;
    int currentBlock = 0;
    juce::Random random{ 1234 };
};
} // namespace quilo::host
