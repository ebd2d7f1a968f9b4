#pragma once

// Makes the "audio thread only" notes checkable: a block marks the thread that renders it for
// the block's duration, and functions with a thread rule assert it in debug builds (JUCE does
// the same for the message thread).
#include "core/ThreadChecks.h"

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

// A broken rule goes to the same handler as the message-thread checks (a test fails), with
// the caller's place.

/** Debug builds: asserts that the caller renders a block. */
inline void assertOnAudioThread(const char* file = __builtin_FILE(),
                                int line = __builtin_LINE()) noexcept
{
#if JUCE_DEBUG
    if (!isCurrent())
        threadcheck::handlerSlot().load()(file, line);
#else
    juce::ignoreUnused(file, line);
#endif
}

/** Debug builds: asserts that the caller does not render a block (it may wait, lock or
    allocate). */
inline void assertNotOnAudioThread(const char* file = __builtin_FILE(),
                                   int line = __builtin_LINE()) noexcept
{
#if JUCE_DEBUG
    if (isCurrent())
        threadcheck::handlerSlot().load()(file, line);
#else
    juce::ignoreUnused(file, line);
#endif
}

} // namespace alc::audioThread
