#pragma once

// The preview's transitions rendered offline, every pair of events at several distances, block
// sizes and rates, and measured the way an ear judges them: the largest sample-to-sample step
// against the loop's own. Shared by the transition matrix test and the benchmark that prints
// its table. Test thread only.
#include "audio/AudioPlayer.h"
#include "support/HttpTestServer.h"
#include "support/ScriptedPlayHead.h"

#include <memory>
#include <string>
#include <vector>

namespace alc::test::scenes
{
enum class Event
{
    play,       // the play handler: stop, then the other track's load lands
    sameReload, // a reload that chooses the render already playing
    otherSwap,  // a reload into another render of the track
    stop,
    hostStart,
    hostStop,
    hostJump,   // a loop region's end: the host position goes back about 15 beats
    tempoIn,    // 120 -> 124 BPM, and the reload the processor asks for
    tempoOut,   // -> 200 BPM: the processor stops the preview
    reactivate, // the host releases and prepares again
};
constexpr int kNumEvents = 10;
const char* nameOf(Event event);

/** How far apart the second event lands after the first. */
struct Gap
{
    const char* name;
    double seconds; // 0: in the same block; < 0: one block later
};
extern const Gap kGaps[];
constexpr int kNumGaps = 4;

struct Scene
{
    Event first, second;
    int gap;       // index into kGaps
    int blockSize; // 0: sizes that vary from block to block (1..1024)
};

/** One event of a longer scene and how long after the previous one it lands (seconds; 0: in
    the same block, < 0: that many blocks later). */
struct Step
{
    Event event;
    double after;
};

struct Figures
{
    float worstStep = 0.0f;
    float peak = 0.0f;
    long long worstAt = 0; // output frame of the worst step
};

/** One player at one rate, its loops served from a loopback server (the player's own cache
    then serves every later load without a decode). */
class SceneRunner
{
public:
    /** keepPitch: loads stretch a render that is not at the host's tempo (AudioPlayer).
        semitones: every load is transposed by it (key match), and a same-tempo reload stands
        for a change of the project's key while playing (the shift flips between it and -3). */
    explicit SceneRunner(double sampleRate, bool keepPitch = false, int semitones = 0);
    ~SceneRunner();

    Figures run(const Scene& scene);
    /** A scene of any number of events; the loop plays (host running unless the scene starts
        the host) before the first. */
    Figures run(const std::vector<Step>& steps, int blockSize);
    /** The peak of the loops themselves, at the scenes' volume. */
    float loopPeak() const noexcept { return peakOfLoops; }

    /** The largest step the loops have of their own as played (the fastest playback ratio
        of the scenes counted), at the scenes' volume. */
    float ownStep() const noexcept { return loopStep; }
    static constexpr float kVolume = 1.0f;

private:
    void apply(Event event);
    void renderFrames(long long frames);
    void renderBlock();
    int nextBlockSize();
    bool reload(double bpm);

    double rate;
    HttpTestServer server;
    AudioPlayer::Renders tracks[2];
    AudioPlayer player;
    ScriptedPlayHead head;
    juce::AudioBuffer<float> buffer;
    std::vector<float> history[2];
    /** Where the host re-activated the player: no audio flows between release and prepare,
        so the step across such a place is no step anyone hears. */
    std::vector<size_t> cuts;
    int blockSize = 512;
    int track = 0;
    int baseShift = 0;
    int shift = 0;
    unsigned varying = 1;
    float loopStep = 0.0f;
    float peakOfLoops = 0.0f;
};
} // namespace alc::test::scenes
