#pragma once

// Wakes the editor's poll soon after a notification for the page is raised, instead of at its
// next 50 ms tick. The raising side (the audio thread, the preview worker) only calls notify();
// a waiter thread owned by the editor turns each wake into one poll on the message thread, so
// the poll stays the only place that consumes the flags and orders the events. The audio thread
// never makes the system call that wakes a sleeping thread: its notifications are a flag that
// the waiter looks at every few milliseconds; other threads also wake the waiter at once.

#include <atomic>
#include <functional>
#include <semaphore.h>
#include <thread>

namespace alc
{

class NotificationWake
{
public:
    NotificationWake();
    ~NotificationWake();

    /** Any thread: neither blocks, allocates nor locks. Inside an audio block (an open
        alc::audioThread::Scope) it is one atomic exchange and nothing else, no system call;
        elsewhere the first notify() after a wake also posts the semaphore. */
    void notify() noexcept;

    /** How often the waiter looks for the audio thread's notifications. */
    static constexpr int kPollMs = 4;

private:
    friend class NotificationWaker;
    /** The waiter thread: waits for a post() or kPollMs, whichever comes first; true (and the
        pending mark cleared) when a notify() came since the last wake. */
    bool wait() noexcept;
    /** Posts unconditionally: ends a wait for the waiter's owner. */
    void post() noexcept;

    sem_t semaphore;
    std::atomic<bool> pending{ false };

    NotificationWake(const NotificationWake&) = delete;
    NotificationWake& operator=(const NotificationWake&) = delete;
};

/** A thread that calls onWake after each notify() of a NotificationWake. Constructed and
    destroyed on one thread (the editor's message thread); onWake runs on the waker's thread and
    must not block (triggering an AsyncUpdater is the intended use). The destructor ends the
    thread and joins it: it returns as soon as a running onWake has returned. The wake must
    outlive this object; one waker per wake at a time. */
class NotificationWaker
{
public:
    NotificationWaker(NotificationWake& wake, std::function<void()> onWake);
    ~NotificationWaker();

private:
    NotificationWake& wake;
    const std::function<void()> onWake;
    std::atomic<bool> stopping{ false };
    std::thread thread;

    NotificationWaker(const NotificationWaker&) = delete;
    NotificationWaker& operator=(const NotificationWaker&) = delete;
};

} // namespace alc
