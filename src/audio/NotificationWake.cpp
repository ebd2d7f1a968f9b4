/*
 * A semaphore paired with a pending flag merges a burst of notifications into one wake, and a
 * waiter thread loops through wait, stop check and callback until its owner stops it.
 */
#include "audio/NotificationWake.h"

#include <cerrno>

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
    if (!pending.exchange(true, std::memory_order_acq_rel))
        sem_post(&semaphore);
}

void NotificationWake::post() noexcept
{
    sem_post(&semaphore);
}

void NotificationWake::wait() noexcept
{
    while (sem_wait(&semaphore) != 0 && errno == EINTR)
    {
    }
    // Cleared before the poll it triggers runs: a flag raised after this point posts again.
    pending.store(false, std::memory_order_release);
}

NotificationWaker::NotificationWaker(NotificationWake& w, std::function<void()> callback)
    : wake(w), onWake(std::move(callback))
{
    thread = std::thread(
        [this]
        {
            for (;;)
            {
                wake.wait();
                if (stopping.load(std::memory_order_acquire))
                    return;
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
