#pragma once

#include "audio/AudioPlayer.h"
#include "support/ScriptedPlayHead.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace alc::test
{
/** Samples of an index loop: frame k holds k * kIndexScale, exact in single precision for every
    frame of a 32-beat loop, so rendered output names the loop frame it came from. */
constexpr float kIndexScale = 1.0f / 1048576.0f;

juce::AudioBuffer<float> makeIndexLoop(int frames, int channels = 1);

/** A sum of two sines with whole cycles over `frames`, so the loop joins without a step. */
juce::AudioBuffer<float> makeSineLoop(int frames, int channels, int cycles, float amplitude = 0.5f);

/** Writes a real Ogg Vorbis file with the framework's writer. */
bool writeOgg(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

/** Writes a 32-bit float WAV file (lossless, for tests that read sample values back). */
bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

/** The bytes of a real Ogg Vorbis file holding audio. */
std::string oggBytes(const juce::AudioBuffer<float>& audio, double sampleRate);

/** Frames of a 32-beat loop at bpm and rate. */
inline int loopFrames(double sampleRate, int bpm)
{
    return static_cast<int>(sampleRate * (1920.0 / bpm));
}

/** Renders a player offline the way the processor drives it: cleared stereo blocks, a scripted
    play head that moves on while playing. */
class OfflineRender
{
public:
    OfflineRender(AudioPlayer& p, double sampleRate, int blockSize, int channels = 2);

    /** Renders one block and returns it (channel 0 also appended to `history`). */
    const juce::AudioBuffer<float>& block(bool withPlayHead = true);
    /** Renders count blocks, returns the channel-0 output of all of them. */
    std::vector<float> blocks(int count, bool withPlayHead = true);

    ScriptedPlayHead head;
    std::vector<float> history;
    /** Heap calls (allocations and frees) made inside processBlock over every block rendered
        so far. */
    std::size_t allocations = 0;
    juce::AudioBuffer<float> buffer;

private:
    AudioPlayer& player;
    double rate;
};

/** Largest |x[i+1] - x[i]| of a signal, treating it as a loop when wrap is set. */
float maxStep(const float* data, int frames, bool wrap);

/** A temporary folder removed with the object. */
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }
    juce::File folder;
};
} // namespace alc::test
