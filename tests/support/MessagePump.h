#pragma once

// Running JUCE's message loop from a test on the message thread (timers, posted calls) until
// what it checks holds, and the page payloads the bridge's handlers take.
#include <juce_events/juce_events.h>

#include <initializer_list>
#include <utility>

namespace juce::detail
{
// JUCE's Linux message pump (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace alc::test
{

/** Dispatches messages for about ms milliseconds. */
inline void pump(int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
}

/** Dispatches messages until done() holds (true) or timeoutMs passes (done()'s last answer). */
template <typename Predicate> bool pumpUntil(Predicate done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done() && juce::Time::getMillisecondCounterHiRes() < end)
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    return done();
}

/** A page payload: an object with these properties. */
inline juce::var object(std::initializer_list<std::pair<const char*, juce::var>> props)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : props)
        o->setProperty(key, value);
    return o;
}

} // namespace alc::test
