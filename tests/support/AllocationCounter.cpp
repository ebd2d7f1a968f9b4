#include "support/AllocationCounter.h"

#include "core/AudioThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

namespace
{
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_releases = 0;
thread_local std::size_t t_blockingLocks = 0;
thread_local const char* t_lastLock = nullptr;

// operator new and delete go through malloc and free below, which count them.
void* countedAlloc(std::size_t size)
{
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align)
{
    const auto alignment = static_cast<std::size_t>(align);
    const std::size_t rounded = ((size == 0 ? 1 : size) + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, rounded))
        return p;
    throw std::bad_alloc();
}
void noteBlockingLock(const char* what) noexcept
{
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
    Fn fn = cache.load(std::memory_order_acquire);
    if (fn == nullptr)
    {
        fn = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
        cache.store(fn, std::memory_order_release);
    }
    return fn;
}

template <typename Object> using LockFn = int (*)(Object*);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILO_SANITIZER_ALLOCATOR 1
#else
#define QUILO_SANITIZER_ALLOCATOR 0
#endif

// --- the C library's allocator, interposed: every acquisition and release is counted --------
// (Under AddressSanitizer or ThreadSanitizer, whose runtime owns the allocator, its malloc and
// free hooks count instead.)
// Not instrumented: they run inside the allocator, from the first allocation of the process on
// (a runtime's start-up, before any sanitizer state exists) and from a sanitizer's hooks.
#define QUILO_UNINSTRUMENTED                                                                       \
    __attribute__((no_sanitize_address, no_sanitize_thread, no_sanitize_undefined))

QUILO_UNINSTRUMENTED inline void countAcquire() noexcept
{
    if (t_counting)
        ++t_allocations;
}
QUILO_UNINSTRUMENTED inline void countRelease() noexcept
{
    if (t_counting)
        ++t_releases;
}

#if QUILO_SANITIZER_ALLOCATOR
} // namespace

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace
{
// Every acquisition (malloc, calloc, realloc, the aligned forms, operator new) and release of
// the sanitizer's allocator runs these; a realloc that moves is a release and an acquisition.
QUILO_UNINSTRUMENTED void onMalloc(const volatile void*, std::size_t)
{
    countAcquire();
}
QUILO_UNINSTRUMENTED void onFree(const volatile void* p)
{
    if (p != nullptr)
        countRelease();
}
[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
} // namespace
#else
thread_local bool t_resolving = false;
alignas(64) char bootstrapArena[64 * 1024];
std::size_t bootstrapUsed = 0; // __atomic builtins: std::atomic's members are instrumented

QUILO_UNINSTRUMENTED bool fromArena(const void* p) noexcept
{
    const auto* c = static_cast<const char*>(p);
    return c >= bootstrapArena && c < bootstrapArena + sizeof bootstrapArena;
}

QUILO_UNINSTRUMENTED void* arenaAlloc(std::size_t size, std::size_t alignment = 16) noexcept
{
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment + alignment;
    const std::size_t at = __atomic_fetch_add(&bootstrapUsed, rounded, __ATOMIC_RELAXED);
    if (at + rounded > sizeof bootstrapArena)
        return nullptr;
    auto address = reinterpret_cast<std::uintptr_t>(bootstrapArena + at);
    address = (address + alignment - 1) / alignment * alignment;
    return reinterpret_cast<void*>(address); // zeroed: the arena is never reused
}

template <typename Fn> QUILO_UNINSTRUMENTED Fn resolved(Fn& cache, const char* name) noexcept
{
    Fn fn = __atomic_load_n(&cache, __ATOMIC_ACQUIRE);
    if (fn == nullptr)
    {
        t_resolving = true;
        fn = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
        t_resolving = false;
        __atomic_store_n(&cache, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

using MallocFn = void* (*)(std::size_t);
using FreeFn = void (*)(void*);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using AlignedFn = void* (*)(std::size_t, std::size_t);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);
void* deferredFrees[64] = {};
unsigned deferredCount = 0; // __atomic builtins

QUILO_UNINSTRUMENTED void deferFree(void* p) noexcept
{
    const unsigned at = __atomic_fetch_add(&deferredCount, 1u, __ATOMIC_ACQ_REL);
    if (at < 64)
        __atomic_store_n(&deferredFrees[at], p, __ATOMIC_RELEASE);
}

QUILO_UNINSTRUMENTED void releaseDeferred(void (*next)(void*)) noexcept
{
    if (__atomic_load_n(&deferredCount, __ATOMIC_ACQUIRE) == 0)
        return;
    for (auto& slot : deferredFrees)
        if (void* p = __atomic_exchange_n(&slot, nullptr, __ATOMIC_ACQ_REL))
            next(p);
}

MallocFn nextMalloc = nullptr;
FreeFn nextFree = nullptr;
CallocFn nextCalloc = nullptr;
ReallocFn nextRealloc = nullptr;
AlignedFn nextAlignedAlloc = nullptr;
AlignedFn nextMemalign = nullptr;
PosixMemalignFn nextPosixMemalign = nullptr;
} // namespace

extern "C"
{
    QUILO_UNINSTRUMENTED void* malloc(std::size_t size)
    {
        if (t_resolving)
            return arenaAlloc(size);
        countAcquire();
        return resolved(nextMalloc, "malloc")(size);
    }

    QUILO_UNINSTRUMENTED void free(void* p)
    {
        // Freeing nothing is no heap call.
        if (p == nullptr || fromArena(p))
            return;
        if (t_resolving)
        {
            // dlsym frees what it allocated before (an earlier lookup's error text) while
            // this thread looks up free itself: released by the next free instead.
            deferFree(p);
            return;
        }
        const auto next = resolved(nextFree, "free");
        releaseDeferred(next);
        countRelease();
        next(p);
    }

    QUILO_UNINSTRUMENTED void* calloc(std::size_t count, std::size_t size)
    {
        if (t_resolving)
            return size != 0 && count > sizeof bootstrapArena / size ? nullptr
                                                                     : arenaAlloc(count * size);
        countAcquire();
        return resolved(nextCalloc, "calloc")(count, size);
    }

    QUILO_UNINSTRUMENTED void* realloc(void* p, std::size_t size)
    {
        if (t_resolving)
            return arenaAlloc(size);
        countAcquire();
        if (fromArena(p))
        {
            // Moved out of the arena: at most what is left of it can belong to the block.
            void* moved = resolved(nextMalloc, "malloc")(size);
            const auto left = static_cast<std::size_t>(bootstrapArena + sizeof bootstrapArena -
                                                       static_cast<char*>(p));
            if (moved != nullptr)
                std::memcpy(moved, p, size < left ? size : left);
            return moved;
        }
        return resolved(nextRealloc, "realloc")(p, size);
    }

    QUILO_UNINSTRUMENTED void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        if (t_resolving)
            return arenaAlloc(size, alignment);
        countAcquire();
        return resolved(nextAlignedAlloc, "aligned_alloc")(alignment, size);
    }

    QUILO_UNINSTRUMENTED void* memalign(std::size_t alignment, std::size_t size)
    {
        if (t_resolving)
            return arenaAlloc(size, alignment);
        countAcquire();
        return resolved(nextMemalign, "memalign")(alignment, size);
    }

    QUILO_UNINSTRUMENTED int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        if (t_resolving)
        {
            *out = arenaAlloc(size, alignment);
            return *out != nullptr ? 0 : ENOMEM;
        }
        countAcquire();
        return resolved(nextPosixMemalign, "posix_memalign")(out, alignment, size);
    }
}
#endif

// Blocking locks. Only counted, then passed on unchanged.
#define QUILO_COUNTED_LOCK(name, Object)                                                           \
    extern "C" int name(Object* object)                                                            \
    {                                                                                              \
        noteBlockingLock(#name);                                                                   \
        static std::atomic<LockFn<Object>> next{ nullptr };                                        \
        return nextDefinition(next, #name)(object);                                                \
    }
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
ScopedAllocationCounter::ScopedAllocationCounter()
    : startCount(t_allocations), startReleases(t_releases), startLocks(t_blockingLocks),
      wasCounting(t_counting)
{
    t_counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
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

std::size_t ScopedAllocationCounter::heapCalls() const
{
    return allocations() + releases();
}

std::size_t ScopedAllocationCounter::releases() const
{
    return t_releases - startReleases;
}
} // namespace alc::test
