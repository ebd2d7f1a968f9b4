#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace alc
{

/**
    The owner of a set of short-lived background threads (track downloads, test fetches,
    telemetry reports). Every thread it starts is joined by it: shutdown() raises each task's
    stop flag, waits a bounded time for the tasks to return and joins them. Nothing is ever
    detached or killed.

    A task owns copies of everything it uses and sees only its stop flag, so that a task that
    outlives its owner's bounded wait (a call blocked in the kernel, on a hung disk) touches
    nothing that is gone: it is handed to a process-wide reaper that joins it at process exit
    (the module is never unmapped, see cmake/QuiloModuleLifetime.cmake). docs/threads.md lists
    every thread, its owner and its bound.

    Any thread may call launch(); shutdown() and the destructor are called by the owner's
    owner (the processor's destructor, or static destruction at process exit).
*/
class TaskThreads
{
public:
    /** Raised once the owner wants its tasks to end; they return at their next check. */
    using StopFlag = std::shared_ptr<std::atomic<bool>>;
    using Work = std::function<void(const StopFlag& stop)>;

    static constexpr int kDefaultStopTimeoutMs = 2000;

    /** ownerName appears in the log lines about tasks that did not stop in time. */
    explicit TaskThreads(const juce::String& ownerName);
    /** shutdown(kDefaultStopTimeoutMs) unless it has run already. */
    ~TaskThreads();

    /** Any thread. Runs work on a new thread named threadName; an exception escaping it is
        logged. False, with work not run, once shutdown() has begun or when no thread could be
        started. Threads that have finished are joined here, so a long-lived owner keeps no
        dead threads. */
    bool launch(const juce::String& threadName, Work work);

    /** Raises every stop flag, waits up to timeoutMs for all tasks to return and joins them.
        Later launch() calls fail; a second call returns at once. Returns false (and logs) when some
       task was still running at the time limit; it is then handed to the process-wide reaper. */
    bool shutdown(int timeoutMs);

    /** Waits up to timeoutMs until no task of this owner is running (tests). */
    bool waitIdle(int timeoutMs) const;

    int getNumRunning() const;
    int getNumStarted() const;

    /** The state the threads share with their owner (and, after a shutdown that timed out,
        with the reaper); defined in the .cpp. */
    struct Shared;

private:
    std::shared_ptr<Shared> shared;

    JUCE_DECLARE_NON_COPYABLE(TaskThreads)
};

/** Takes a framework thread whose owner stopped waiting for it after asking it to exit (the
    seeder blocked on a hung disk): it is joined at process exit, never killed. The thread
    must own or share everything it still touches. */
void adoptStrayThread(std::unique_ptr<juce::Thread> thread);

} // namespace alc
