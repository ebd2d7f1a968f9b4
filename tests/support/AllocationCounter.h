#pragma once

#include <cstddef>

namespace alc::test
{
/** Counts the heap calls made by the current thread while an instance is alive: every
    acquisition and every release, whatever the call (operator new and delete in all their
    forms, malloc, calloc, realloc, aligned_alloc, memalign, posix_memalign and free, which
    every test executable interposes: tests/support/AllocationCounter.cpp). Freeing a null
    pointer is no heap call.

    It also catches blocking locks taken inside a block (an open alc::audioThread::Scope) while
    it is alive: the test executables interpose pthread_mutex_lock, the rwlock locks, spin locks
    and sem_wait. Such a lock fails the running test when the counter goes out of scope. Try
    locks are not counted: they never wait. The player's buffer lock is a juce::SpinLock whose
    tryEnter is one compare-and-swap, so it never reaches these calls; a blocking SpinLock enter
    cannot be interposed (it spins on an atomic), which is why the player's worker-side entry
    points assert that they are not called inside a block.
 */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    /** Acquisitions: operator new, malloc, calloc, realloc and the aligned forms. */
    std::size_t allocations() const;
    /** Releases: operator delete, free (and a realloc's, inside its acquisition). */
    std::size_t releases() const;
    /** Both: what an audio block must not make at all. */
    std::size_t heapCalls() const;

    /** Blocking locks taken inside a block since construction. */
    std::size_t blockingLocks() const;

private:
    std::size_t startCount;
    std::size_t startReleases;
    std::size_t startLocks;
    bool wasCounting;
};
} // namespace alc::test
