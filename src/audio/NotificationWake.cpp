#include "audio/NotificationWake.h"

#include "core/AudioThread.h"

#include <cerrno>
#include <ctime>

namespace alc
{

NotificationWake::NotificationWake()
{
    sem_init(&semaphore, 0, 0);
}

NotificationWake::~NotificationWake()
{
    sem_destroy(&semaphore);
}

void NotificationWake::notify() noexcept
{
    // Posting wakes a sleeping waiter with a futex system call, which the audio thread must not
    // make: the waiter finds its flag on its next look instead.
    if (!pending.exchange(true, std::memory_order_acq_rel) && !audioThread::isCurrent())
        sem_post(&semaphore);
}

void NotificationWake::post() noexcept
{
    sem_post(&semaphore);
}

bool NotificationWake::wait() noexcept
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += kPollMs * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(&semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
    {
    }
    // Cleared before the poll it triggers runs: a flag raised after this point is seen by the
    // next wake.
    return pending.exchange(false, std::memory_order_acq_rel);
}

NotificationWaker::NotificationWaker(NotificationWake& w, std::function<void()> callback)
    : wake(w), onWake(std::move(callback))
{
    thread = std::thread(
        [this]
        {
            for (;;)
            {
                const bool notified = wake.wait();
                if (stopping.load(std::memory_order_acquire))
                    return;
                if (notified)
                    onWake();
            }
        });
}

NotificationWaker::~NotificationWaker()
{
    // Stored before the post, so the wake it causes already sees the stop; in the other order the
    // thread could go back to waiting and join() would never return.
    stopping.store(true, std::memory_order_release);
    wake.post();
    thread.join();
}

} // namespace alc
