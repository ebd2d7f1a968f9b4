#pragma once

// Makes the "audio thread only" notes checkable: a block marks the thread that renders it for
// the block's duration, and functions with a thread rule assert it in debug builds (JUCE does
// the same for the message thread).
#include <juce_core/juce_core.h>

namespace alc::audioThread
{

/** Marks the calling thread as the audio thread until destruction. Scopes nest, so both the
    processor's block and the player's block inside it may open one. Costs one thread-local
    store; never allocates or locks. */
class Scope
{
public:
    Scope() noexcept;
    ~Scope() noexcept;

    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool wasInside;
};

/** Any thread: whether the calling thread is inside a block (an open Scope). */
bool isCurrent() noexcept;

/** Debug builds: asserts that the caller renders a block. */
inline void assertOnAudioThread() noexcept
{
    jassert(isCurrent());
}

/** Debug builds: asserts that the caller does not render a block (it may wait, lock or
    allocate). */
inline void assertNotOnAudioThread() noexcept
{
    jassert(!isCurrent());
}

} // namespace alc::audioThread
