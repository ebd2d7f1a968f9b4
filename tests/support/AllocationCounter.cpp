/*
 * Counts heap allocations and blocking locks made by a thread while a ScopedAllocationCounter is
 * alive on it. To see them, the executable replaces the global operator new and delete and defines
 * its own versions of several pthread and semaphore functions, which note the call and pass it on.
 * The totals are per thread and only grow; a scope remembers their values at its start and reports
 * the difference. Allocations are left for the test to check, whereas locks fail the test when the
 * scope ends.
 */
#include "support/AllocationCounter.h"

#include "core/AudioThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

namespace
{
// Thread-local, so work on other threads neither disturbs a count nor needs atomics.
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_blockingLocks = 0;
thread_local const char* t_lastLock = nullptr;

// malloc(0) may return null, which would look like a failure here, so an empty request asks for
// one byte.
void* countedAlloc(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align)
{
    if (t_counting)
        ++t_allocations;
    const auto alignment = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes at alignment 64 give 163 / 64 = 2 blocks, or 128 bytes.
    const std::size_t rounded = ((size == 0 ? 1 : size) + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, rounded))
        return p;
    throw std::bad_alloc();
}
void noteBlockingLock(const char* what) noexcept
{
    // Locks count only on a thread currently marked as the audio thread, so a test's own locks
    // around the blocks are ignored.
    if (t_counting && alc::audioThread::isCurrent())
    {
        ++t_blockingLocks;
        t_lastLock = what;
    }
}

/** The next definition of a function after this executable's: the C library's, or a
    sanitizer's interceptor when one is loaded (so the sanitizer still sees every lock). */
template <typename Fn> Fn nextDefinition(std::atomic<Fn>& cache, const char* name) noexcept
{
    // Threads may race to the first lookup, but they find the same address, so storing it twice
    // does no harm.
    Fn fn = cache.load(std::memory_order_acquire);
    if (fn == nullptr)
    {
        fn = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
        cache.store(fn, std::memory_order_release);
    }
    return fn;
}

template <typename Object> using LockFn = int (*)(Object*);
} // namespace

// Blocking locks. Only counted, then passed on unchanged.
#define QUILO_COUNTED_LOCK(name, Object)                                                           \
    extern "C" int name(Object* object)                                                            \
    {                                                                                              \
        noteBlockingLock(#name);                                                                   \
        static std::atomic<LockFn<Object>> next{ nullptr };                                        \
        return nextDefinition(next, #name)(object);                                                \
    }
// Try-locks are not in this list and go uncounted. Each function keeps its own cached pointer.
QUILO_COUNTED_LOCK(pthread_mutex_lock, pthread_mutex_t)
QUILO_COUNTED_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
QUILO_COUNTED_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)
QUILO_COUNTED_LOCK(pthread_spin_lock, pthread_spinlock_t)
QUILO_COUNTED_LOCK(sem_wait, sem_t)
#undef QUILO_COUNTED_LOCK

void* operator new(std::size_t size)
{
    return countedAlloc(size);
}
void* operator new[](std::size_t size)
{
    return countedAlloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form must return null on failure, so the bad_alloc from countedAlloc is caught
    // here. The attempt is still counted.
    try
    {
        return countedAlloc(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    return countedAlignedAlloc(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return countedAlignedAlloc(size, align);
}
// Both allocation helpers return memory that free accepts, so the delete forms are alike. Releases
// are not counted.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace alc::test
{
// Keeping the previous counting state lets scopes nest: when an inner one ends, the outer one goes
// on counting, and its totals include the inner one's.
ScopedAllocationCounter::ScopedAllocationCounter()
    : startCount(t_allocations), startLocks(t_blockingLocks), wasCounting(t_counting)
{
    t_counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    // Restored before the failure is reported, so that building the message is not counted by this
    // scope.
    t_counting = wasCounting;
    if (const auto locks = blockingLocks(); locks > 0)
        ADD_FAILURE() << locks
                      << " blocking lock(s) taken inside an audio block (last: " << t_lastLock
                      << ")";
}

std::size_t ScopedAllocationCounter::blockingLocks() const
{
    return t_blockingLocks - startLocks;
}

std::size_t ScopedAllocationCounter::allocations() const
{
    return t_allocations - startCount;
}
} // namespace alc::test
