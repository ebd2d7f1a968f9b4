#pragma once

// Runs a call that may block for ever (a read of a named pipe, a read of /dev/zero) on a thread
// of its own and waits for it at most a bound, so that a fault fails the test instead of
// hanging it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace alc::test
{

/** Runs call on this thread (so rules about the calling thread hold) and returns true when it
    returned within timeout. A watchdog thread calls unblock (if any) once timeout has passed to
    release a call that blocks; a call that does not return even then ends the process with a
    message after a further bound, so the test run never hangs. */
inline bool returnsWithin(std::chrono::milliseconds timeout, const std::function<void()>& call,
                          const std::function<void()>& unblock = {})
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false, late = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (changed.wait_for(lock, timeout, [&] { return done; }))
                return;
            late = true;
            lock.unlock();
            if (unblock)
                unblock();
            lock.lock();
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; }))
            {
                std::fprintf(stderr, "returnsWithin: the call never returned; ending the test "
                                     "process\n");
                std::fflush(stderr);
                std::_Exit(1);
            }
        });
    call();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
    watchdog.join();
    return !late;
}

} // namespace alc::test
