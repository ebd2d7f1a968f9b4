#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace alc
{

using LinearSmoothed = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;

/** Loops that may fade out at once: a swap during the crossfade of an earlier one keeps every
    loop being heard, each on its own fade. */
constexpr int kMaxOutgoing = 3;

/** One loop fading out after a swap: it plays on from its own free counter (whatever the mode
    of the blocks that follow) at the gain sin(level * pi/2), level falling by `step` a frame. */
struct OutgoingVoice
{
    juce::int64 counter = 0;
    double level = 0.0;
    double step = 0.0;
};

/** The two gains a swap sets: the crossfade into the new loop and the stop fade. */
struct LoopGains
{
    LinearSmoothed crossfade;
    LinearSmoothed stopFade;
    /** The new loop's gain is sin(crossfade * pi/2) against loops fading out; a plain ramp when
        it fades in alone. Chosen once per swap: switching within a crossfade would be a step. */
    bool equalPower = false;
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

    /** Worker: the gains the next block starts from. */
    bool gainsPending = false;
    LoopGains gains;
    /** Worker: an outgoing slot that a swap filled (or emptied), and the voice it starts. */
    bool outgoingPending[kMaxOutgoing] = {};
    OutgoingVoice outgoingStart[kMaxOutgoing];
    /** Audio thread: the outgoing voices' levels as the last block left them. */
    double outgoingLevel[kMaxOutgoing] = {};

    /** Worker: a swap is handed over and no block has taken it up yet, so the loop it installed
        has never been heard. A swap that finds one pending replaces that loop and keeps the loops
        heard as they are. */
    bool swapPending = false;
    /** Worker: the slot the last swap moved the loop then playing into (-1: none). */
    int lastOutgoingSlot = -1;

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
    /** The outgoing slot whose loop the free voice reads, when a swap came during its
        crossfade (-1: it reads the current loop). */
    int modeVoiceSlot = -1;
    /** The loops fading out after swaps. */
    OutgoingVoice outgoing[kMaxOutgoing];

    /** The last tempo the host gave that could be played; a tempo that cannot (NaN, infinite,
        zero, negative, absurdly fast) is taken to be this one. */
    double lastValidTempo = 120.0;
    /** Where the next block starts when the last one was synced: a block whose host position
        is not a number goes on from here instead of reading its loop at a NaN. */
    double nextPpq = 0.0;
    bool nextPpqValid = false;
};

} // namespace alc
