#pragma once

// Waiting for what a test checks instead of for a guessed time: the state is polled until it
// holds or a deadline far beyond any normal run passes, so a machine with every core busy only
// makes the wait longer, never the test fail.
#include <chrono>
#include <thread>

namespace alc::test
{

/** Generous: reached only when the awaited state never comes. */
inline constexpr std::chrono::milliseconds kPatientWait{ 60000 };

/** Polls done() every millisecond until it returns true (returns true) or timeout passes
    (returns done()'s last answer). */
template <typename Predicate>
bool waitUntil(Predicate&& done, std::chrono::milliseconds timeout = kPatientWait)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace alc::test
