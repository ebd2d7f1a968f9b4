// What the tests' real-time checks rest on: the allocation counter sees every heap call, and
// the audio thread's wake of the editor makes no system call at all.
#include "audio/NotificationWake.h"
#include "core/AudioThread.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <thread>

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** Keeps the compiler from pairing an allocation with its release and dropping both. */
void escape(void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}
} // namespace

TEST(RealTimeSafety, TheCounterSeesEveryKindOfHeapCall)
{
    // Each kind of acquisition and release, one at a time, with the blocks made outside.
    const auto counted = [](auto&& call)
    {
        alc::test::ScopedAllocationCounter counter;
        call();
        return std::make_pair(counter.heapCalls(), counter.releases());
    };
    using Pair = std::pair<std::size_t, std::size_t>;
    void* p = nullptr;
    EXPECT_EQ(counted([&] { escape(p = std::malloc(24)); }), Pair(1, 0)) << "malloc";
    std::free(p);
    EXPECT_EQ(counted([&] { escape(p = std::realloc(nullptr, 4000)); }), Pair(1, 0)) << "realloc";
    EXPECT_EQ(counted([&] { std::free(p); }), Pair(1, 1)) << "free";
    EXPECT_EQ(counted([&] { escape(p = std::calloc(3, 8)); }), Pair(1, 0)) << "calloc";
    std::free(p);
    EXPECT_EQ(counted([&] { escape(p = std::aligned_alloc(64, 128)); }), Pair(1, 0))
        << "aligned_alloc";
    std::free(p);
    EXPECT_EQ(counted([&] { escape(p = ::memalign(64, 128)); }), Pair(1, 0)) << "memalign";
    std::free(p);
    EXPECT_EQ(counted([&] { EXPECT_EQ(::posix_memalign(&p, 64, 128), 0); }), Pair(1, 0))
        << "posix_memalign";
    std::free(p);
    int* i = nullptr;
    EXPECT_EQ(counted([&] { escape(i = new int(1)); }), Pair(1, 0)) << "new";
    EXPECT_EQ(counted([&] { delete i; }), Pair(1, 1)) << "delete";
    EXPECT_EQ(counted([&] { escape(p = ::operator new (64, std::align_val_t{ 128 })); }),
              Pair(1, 0))
        << "aligned new";
    EXPECT_EQ(counted([&] { ::operator delete (p, std::align_val_t{ 128 }); }), Pair(1, 1))
        << "aligned delete";
    EXPECT_EQ(counted([&] { std::free(nullptr); }), Pair(0, 0)) << "free of nothing";
}

TEST(RealTimeSafety, TheAudioThreadsWakeMakesNoSystemCall)
{
    // A waiter sleeping on the wake, as the editor's is. A forked copy of this thread then
    // notifies from inside an audio block under strict seccomp, where any system call but
    // read, write and exit kills it: waking a sleeper (a futex call) would.
    alc::NotificationWake wake;
    std::atomic<int> wakes{ 0 };
    alc::NotificationWaker waker(wake, [&] { ++wakes; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let the waiter go to sleep

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const alc::audioThread::Scope block;
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
            ::_exit(2);
        for (int n = 0; n < 1000; ++n)
            wake.notify();
        ::syscall(SYS_exit, 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "strict seccomp is not available here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the notifying block was killed: it made a system call (signal "
        << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";

    // And the waiter still turns such a notification into a wake.
    const int before = wakes.load();
    std::thread audio(
        [&]
        {
            const alc::audioThread::Scope block;
            wake.notify();
        });
    audio.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (wakes.load() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(wakes.load(), before);
}
