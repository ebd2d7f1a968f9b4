#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace alc
{

using LinearSmoothed = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;

/** The two gains a swap sets: the crossfade from the outgoing loop and the stop fade. */
struct LoopGains
{
    LinearSmoothed crossfade;
    LinearSmoothed stopFade;
};

/**
    What the preview worker and the audio thread tell each other about a swap, guarded by the
    player's buffer lock. The audio thread publishes its gains at the end of every block it
    renders; a swap starts from them (or from the swap still waiting to be taken up), and hands
    its result over; the audio thread takes it over at the top of its next block. So the worker
    never touches the audio thread's own smoothers, and a swap behaves exactly as if it had
    set them.
*/
struct SwapHandover
{
    /** Audio thread: the gains as the last rendered block left them. */
    LoopGains published;
    float lastBlockCrossfade = 1.0f;
    bool lastBlockCrossfadeRamping = false;

    /** Host thread in prepare: frames of a stop fade at the host's rate. */
    int stopFadeFrames = 0;

    /** Worker: the gains the next block starts from, and where the outgoing loop goes on. */
    bool gainsPending = false;
    LoopGains gains;
    bool fadeOutPosPending = false;
    juce::int64 fadeOutPos = 0;

    /** Worker: a swap is handed over and no block has taken it up yet, so the loop it installed
        has never been heard. A swap that finds one pending replaces that loop and keeps the loop
        heard as the outgoing one. */
    bool swapPending = false;
    /** Worker: a swap released the outgoing loop of an earlier swap; a voice still reading it
        must stop before the next block reads anything. */
    bool outgoingReleased = false;

    /** Audio thread: the frame of the current loop that the next block would play (its free
        counter, or the frame its synced position maps to), where an outgoing loop goes on. */
    juce::int64 currentNextFrame = 0;

    /** The gains a swap starts from: those still waiting, or those the last block left. */
    const LoopGains& gainsToStartFrom() const noexcept { return gainsPending ? gains : published; }
};

/** Playback state that only the audio thread touches. prepare resets it, which the host never
    runs during a block. */
struct RenderState
{
    LinearSmoothed volumeGain;
    LoopGains gains;

    bool isSynced = false;
    /** A free-to-synced crossfade was set up and starts with the first synced block. */
    bool firstSyncedPending = false;
    int modeXfadeRemaining = 0;
    int modeXfadeLength = 0;
    /** Where the free voice of a free-to-synced crossfade (or of a re-sync) plays on. */
    juce::int64 modeXfadeFreePos = 0;
    /** The free voice reads the outgoing loop of a swap that came during its crossfade, rather
        than the current loop. */
    bool modeVoiceIsOutgoing = false;
    /** Free counter of the outgoing loop: it runs on at its own pace whatever the blocks'
        mode, so a mode change during a swap never moves it. */
    juce::int64 fadeOutPos = 0;

    /** The last tempo the host gave that could be played; a tempo that cannot (NaN, infinite,
        zero, negative, absurdly fast) is taken to be this one. */
    double lastValidTempo = 120.0;
    /** Where the next block starts when the last one was synced: a block whose host position
        is not a number goes on from here instead of reading its loop at a NaN. */
    double nextPpq = 0.0;
    bool nextPpqValid = false;
};

} // namespace alc
