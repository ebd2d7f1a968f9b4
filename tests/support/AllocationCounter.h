#pragma once

#include <cstddef>

namespace alc::test
{
/** Counts heap allocations made by the current thread while an instance is alive. The global
    operator new/delete of every test executable report to it (tests/support/AllocationCounter.cpp).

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

    std::size_t allocations() const;

    /** Blocking locks taken inside a block since construction. */
    std::size_t blockingLocks() const;

private:
    std::size_t startCount;
    std::size_t startLocks;
    bool wasCounting;
};
} // namespace alc::test
