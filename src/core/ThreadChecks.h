#pragma once

// Executable thread notes. A function documented "message thread" starts with
// ALC_ASSERT_MESSAGE_THREAD(); in debug builds a call from any other thread is reported to the
// handler below, in release builds the check compiles to nothing.
//
// JUCE's own JUCE_ASSERT_MESSAGE_THREAD only prints a line outside a debugger, which a test
// run never notices; the test main installs a handler that fails the running test instead.
#include <juce_events/juce_events.h>

#include <atomic>

namespace alc::threadcheck
{
/** Called with the place of a call made on a thread its rule excludes (message thread only,
    never the audio thread, audio thread only). */
using Handler = void (*)(const char* file, int line);

/** The default: JUCE's assertion (a log line, a break when a debugger is attached). */
inline void reportWithJuceAssertion(const char* file, int line)
{
#if JUCE_LOG_ASSERTIONS || JUCE_DEBUG
    juce::logAssertion(file, line);
#else
    juce::ignoreUnused(file, line);
#endif
    if (juce::juce_isRunningUnderDebugger())
        JUCE_BREAK_IN_DEBUGGER;
}

inline std::atomic<Handler>& handlerSlot()
{
    static std::atomic<Handler> handler{ &reportWithJuceAssertion };
    return handler;
}

/** Any thread. Replaces the handler (null restores the default); returns the previous one. */
inline Handler setHandler(Handler handler)
{
    return handlerSlot().exchange(handler != nullptr ? handler : &reportWithJuceAssertion);
}

/** True on the message thread. Before any MessageManager exists there is no message thread
    yet (static construction, a tool without one): nothing can be checked, so it passes. */
inline bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}

inline void checkMessageThread(const char* file, int line)
{
    if (!onMessageThread())
        handlerSlot().load()(file, line);
}
} // namespace alc::threadcheck

#if JUCE_DEBUG
#define ALC_ASSERT_MESSAGE_THREAD() ::alc::threadcheck::checkMessageThread(__FILE__, __LINE__)
#else
#define ALC_ASSERT_MESSAGE_THREAD() ((void)0)
#endif
