/*
 * Plays scripted sequences of preview events through an AudioPlayer and measures the largest
 * sample-to-sample step and the peak of what comes out. The constructor builds sine loops, serves
 * them over HTTP and loads each once, while deriving the step and peak that scenes are compared
 * with. Each run resets the player, the play head and the track, starts a loop, then alternates
 * between rendering and applying events. All output is appended to history, which is scanned only
 * after the last event, leaving out the joins listed in cuts.
 */
#include "TransitionScenes.h"

#include <algorithm>
#include <cmath>

namespace alc::test::scenes
{
// Positive values are seconds, but -1.0 is a count of blocks. The extern declaration carries no
// size, so kNumGaps must be kept equal to the number of entries.
const Gap kGaps[] = { { "same block", 0.0 },
                      { "one block apart", -1.0 },
                      { "25 ms apart (within the stop fade)", 0.025 },
                      { "60 ms apart (within the crossfade)", 0.06 } };

const char* nameOf(Event event)
{
    // Indexed by the enum's value, so the order must follow Event exactly.
    static const char* const names[] = { "play",         "same-render reload", "other-render swap",
                                         "stop",         "host start",         "host stop",
                                         "host jump",    "tempo in range",     "tempo out of range",
                                         "re-activation" };
    return names[static_cast<int>(event)];
}

namespace
{
constexpr double kMinBpm = 60.0, kMaxBpm = 180.0;

/** Two sines with whole cycles over the loop, so its ends join without a step. */
juce::AudioBuffer<float> sineLoop(int frames, double rate, double hz)
{
    juce::AudioBuffer<float> audio(2, frames);
    // At 44100 Hz the 125 BPM loop has 677376 frames, in which 440 Hz makes 6758.4 cycles;
    // rounding to 6758 shifts the pitch slightly but closes the loop.
    const int cycles = std::max(1, static_cast<int>(std::round(frames * hz / rate)));
    // The harmonic at 3w closes as well. The channel index serves as a phase, so left and right
    // differ, and the weights keep the samples within 0.5.
    const double w = juce::MathConstants<double>::twoPi * cycles / frames;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < frames; ++k)
            audio.setSample(
                c, k,
                0.5f * static_cast<float>(0.7 * std::sin(w * k + c) + 0.3 * std::sin(3.0 * w * k)));
    return audio;
}

// The step from the last frame back to the first is not measured; sineLoop's whole cycles make it
// an ordinary one.
float largestStep(const juce::AudioBuffer<float>& audio)
{
    float worst = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* d = audio.getReadPointer(c);
        for (int k = 1; k < audio.getNumSamples(); ++k)
            worst = std::max(worst, std::abs(d[k] - d[k - 1]));
    }
    return worst;
}

std::string wavBytes(const juce::AudioBuffer<float>& audio, double rate)
{
    // A raw pointer because the writer takes ownership of the stream and deletes it.
    juce::MemoryOutputStream* stream = new juce::MemoryOutputStream();
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream, rate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
        writer->flush();
        // Copied while the writer is still alive, since the stream goes with it, and after the
        // flush, which brings the header up to the length written.
        block = stream->getMemoryBlock();
    }
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}
} // namespace

SceneRunner::SceneRunner(double sampleRate, bool keepPitch, int semitones)
    : rate(sampleRate), baseShift(semitones), shift(semitones)
{
    player.setKeepPitch(keepPitch);
    const double hz[2] = { 440.0, 587.0 };
    for (int t = 0; t < 2; ++t)
        for (const int bpm : { 120, 125 })
        {
            // 1920 / bpm seconds is 32 beats: 16 s at 120 BPM and 15.36 s at 125.
            const auto loop = sineLoop(static_cast<int>(rate * 1920.0 / bpm), rate, hz[t]);
            loopStep = std::max(loopStep, largestStep(loop));
            peakOfLoops =
                std::max(peakOfLoops, kVolume * loop.getMagnitude(0, loop.getNumSamples()));
            const std::string path = "/t" + std::to_string(t) + "-" + std::to_string(bpm) + ".wav";
            server.serveBody(path, wavBytes(loop, rate), "audio/wav");
            tracks[t][bpm] = server.url(path);
        }
    // The fastest the scenes play a render: the 120 render at 124 BPM.
    loopStep *= kVolume * 124.0f / 120.0f;
    // A transposed loop's own steps grow with its frequency.
    if (semitones != 0)
        loopStep *= static_cast<float>(std::exp2(std::max(semitones, 0) / 12.0));
    player.setVolume(kVolume);
    player.prepare(rate, blockSize);
    // Each render is offered alone at its own tempo, so none of the four can be passed over in
    // favour of another.
    for (int t = 0; t < 2; ++t)
        for (const auto& [bpm, url] : tracks[t])
            player.loadAndPlay({ { bpm, url } }, bpm, {}); // fills the player's own cache
    player.release();
}

SceneRunner::~SceneRunner()
{
    player.release();
    player.drainPendingDelete();
}

int SceneRunner::nextBlockSize()
{
    if (blockSize > 0)
        return blockSize;
    // The unsigned overflow is well defined, and run resets the seed to 1, so each varying scene
    // gets the same sizes, beginning with 639. The low bits of such a generator repeat quickly,
    // hence the shift.
    varying = varying * 1103515245u + 12345u;
    return 1 + static_cast<int>((varying >> 8) % 1024u);
}

void SceneRunner::renderBlock()
{
    const int n = nextBlockSize();
    // The last argument reuses the memory already allocated; old samples may remain, so the buffer
    // is cleared next.
    buffer.setSize(2, n, false, false, true);
    buffer.clear();
    player.processBlock(buffer, &head, head.bpm);
    // Advanced only after the block, because the player must see the position of the block's first
    // frame.
    head.advance(n, rate);
    for (int c = 0; c < 2; ++c)
        history[c].insert(history[c].end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + n);
    player.drainPendingDelete();
}

// Rounds up to whole blocks: 25 ms at 44100 Hz is 1102 frames, which takes three blocks of 512.
void SceneRunner::renderFrames(long long frames)
{
    const auto start = static_cast<long long>(history[0].size());
    while (static_cast<long long>(history[0].size()) - start < frames)
        renderBlock();
}

bool SceneRunner::reload(double bpm)
{
    // As the preview controller's reload: only into a loop that plays, for its own renders.
    const auto renders = player.getCurrentRenders();
    if (renders.empty() || !player.isPlaying() || player.isStopping())
        return false;
    return player.loadAndPlay(renders, bpm, {}, AudioPlayer::Install::intoPlayingLoop, shift);
}

void SceneRunner::apply(Event event)
{
    switch (event)
    {
    case Event::play:
        if (head.bpm < kMinBpm || head.bpm > kMaxBpm)
            return; // the processor never starts a loop outside the range
        // The track flips on each play, so a second play goes back to the first track.
        player.stop();
        track = 1 - track;
        player.loadAndPlay(tracks[track], head.bpm, {}, AudioPlayer::Install::replacing, shift);
        return;
    case Event::sameReload:
        if (baseShift != 0)
            shift = shift == baseShift ? -3 : baseShift; // the project's key changes
        reload(head.bpm);
        return;
    case Event::otherSwap:
    {
        const auto renders = player.getCurrentRenders();
        const int playingRender = AudioPlayer::chooseRenderBpm(renders, head.bpm);
        // Only the tempo given to the load differs; head.bpm stays as it is, so the host's tempo
        // does not change with the swap.
        reload(playingRender == 120 ? 125.0 : 120.0);
        return;
    }
    case Event::stop:
        player.stop();
        return;
    case Event::hostStart:
        head.playing = true;
        return;
    case Event::hostStop:
        head.playing = false;
        return;
    case Event::hostJump:
        // Two jumps can take the position below zero: 17.3 - 2 * 15.37 = -13.44.
        head.ppq -= 15.37; // not a whole number of the sines' cycles: a real jump
        return;
    case Event::tempoIn:
        head.bpm = 124.0;
        reload(head.bpm);
        return;
    case Event::tempoOut:
        head.bpm = 200.0;
        player.stop();
        return;
    case Event::reactivate:
        // The size is the index of the first frame after the re-activation, and run's scan
        // compares frame i with i - 1. Both channels grow together, so one index serves both.
        cuts.push_back(history[0].size());
        player.release();
        player.prepare(rate, blockSize > 0 ? blockSize : 512);
        return;
    }
}

Figures SceneRunner::run(const Scene& scene)
{
    const double gap = kGaps[scene.gap].seconds;
    return run({ { scene.first, 0.0 }, { scene.second, gap } }, scene.blockSize);
}

Figures SceneRunner::run(const std::vector<Step>& steps, int sceneBlockSize)
{
    blockSize = sceneBlockSize;
    varying = 1;
    player.release();
    player.prepare(rate, blockSize > 0 ? blockSize : 512);
    player.setVolume(kVolume);
    for (auto& h : history)
        h.clear();
    cuts.clear();
    head = ScriptedPlayHead();
    head.bpm = 120.0;
    head.ppq = 17.3;
    // A hostStart anywhere in the scene makes the host begin stopped, otherwise that event would
    // change nothing.
    head.playing = std::none_of(steps.begin(), steps.end(),
                                [](const Step& s) { return s.event == Event::hostStart; });
    // apply flips track and shift, so without this reset a scene's result would depend on the
    // scenes run before it.
    track = 0;
    shift = baseShift;

    // As a host does, the player renders (silence) before the play: it knows the transport.
    renderBlock();
    player.loadAndPlay(tracks[track], head.bpm, {}, AudioPlayer::Install::replacing, shift);
    renderFrames(static_cast<long long>(0.15 * rate)); // past every fade of the start

    bool first = true;
    for (const auto& step : steps)
    {
        if (!first)
        {
            // -2 renders two blocks, whatever their size. The first step lands at once and its
            // delay is ignored.
            if (step.after < 0.0)
                for (int b = 0; b < static_cast<int>(-step.after); ++b)
                    renderBlock();
            else if (step.after > 0.0)
                renderFrames(static_cast<long long>(step.after * rate));
        }
        first = false;
        apply(step.event);
    }
    // Leaves time for the fades begun by the last event to be heard and measured.
    renderFrames(static_cast<long long>(0.3 * rate));

    Figures f;
    for (const auto& h : history)
        for (size_t i = 1; i < h.size(); ++i)
        {
            if (std::find(cuts.begin(), cuts.end(), i) != cuts.end())
                continue;
            const float step = std::abs(h[i] - h[i - 1]);
            // Strictly greater, so worstAt names the earliest of equal steps.
            if (step > f.worstStep)
            {
                f.worstStep = step;
                f.worstAt = static_cast<long long>(i);
            }
            f.peak = std::max(f.peak, std::abs(h[i]));
        }
    return f;
}
} // namespace alc::test::scenes
