#include "core/TaskThreads.h"

#include "core/DiagnosticLog.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace alc
{

struct TaskThreads::Shared
{
    struct Task
    {
        std::thread thread;
        StopFlag stop = std::make_shared<std::atomic<bool>>(false);
        bool done = false; // guarded by mutex
    };

    juce::String ownerName;
    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::list<std::unique_ptr<Task>> tasks;
    int running = 0;
    int started = 0;
    bool closed = false;

    /** Caller holds mutex: moves the finished tasks out, to be joined without it. */
    std::vector<std::unique_ptr<Task>> takeFinishedLocked()
    {
        std::vector<std::unique_ptr<Task>> finished;
        for (auto it = tasks.begin(); it != tasks.end();)
        {
            if ((*it)->done)
            {
                finished.push_back(std::move(*it));
                it = tasks.erase(it);
            }
            else
                ++it;
        }
        return finished;
    }

    static void join(std::vector<std::unique_ptr<Task>>& finished)
    {
        for (auto& task : finished)
            if (task->thread.joinable())
                task->thread.join();
    }
};

namespace
{
/**
    Joins, at process exit, the tasks whose owner stopped waiting for them. The module stays
    mapped until then, and each task owns its data, so such a task can finish at any time. A
    task still blocked when the process ends is left to the end of the process (its thread
    object is deliberately never destroyed, so nothing terminates the process here).
*/
class Reaper
{
public:
    static constexpr int kExitWaitMs = 2000;

    static Reaper& get()
    {
        static Reaper instance;
        return instance;
    }

    void adopt(std::shared_ptr<TaskThreads::Shared> shared)
    {
        std::lock_guard<std::mutex> lock(mutex);
        owners.push_back(std::move(shared));
    }

    void adopt(std::unique_ptr<juce::Thread> thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        strays.push_back(std::move(thread));
    }

    ~Reaper()
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitWaitMs);
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& shared : owners)
        {
            std::vector<std::unique_ptr<TaskThreads::Shared::Task>> finished;
            {
                std::unique_lock<std::mutex> sharedLock(shared->mutex);
                shared->idle.wait_until(sharedLock, deadline, [&] { return shared->running == 0; });
                finished = shared->takeFinishedLocked();
                if (!shared->tasks.empty())
                {
                    // Still blocked in the kernel: the process ends around it.
                    for (auto& task : shared->tasks)
                        task.release();
                    new std::shared_ptr<TaskThreads::Shared>(shared);
                }
            }
            TaskThreads::Shared::join(finished);
        }
        for (auto& thread : strays)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!thread->waitForThreadToExit(std::max(1, (int)left.count())))
                thread.release(); // blocked in the kernel: the process ends around it
        }
    }

private:
    Reaper() { DiagnosticLog::getInstance(); }

    std::mutex mutex;
    std::vector<std::shared_ptr<TaskThreads::Shared>> owners;
    std::vector<std::unique_ptr<juce::Thread>> strays;
};
} // namespace

TaskThreads::TaskThreads(const juce::String& ownerName) : shared(std::make_shared<Shared>())
{
    shared->ownerName = ownerName;
    // The log must outlive every owner, process-wide ones included (static destruction runs
    // in reverse order of construction).
    DiagnosticLog::getInstance();
}

TaskThreads::~TaskThreads()
{
    shutdown(kDefaultStopTimeoutMs);
}

bool TaskThreads::launch(const juce::String& threadName, Work work)
{
    std::vector<std::unique_ptr<Shared::Task>> finished;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        finished = shared->takeFinishedLocked();
        if (!shared->closed)
        {
            auto task = std::make_unique<Shared::Task>();
            auto* raw = task.get();
            try
            {
                // The thread holds the shared state, never the owner: an owner that gave up
                // waiting may be gone when the task ends.
                raw->thread = std::thread(
                    [state = shared, raw, name = threadName, work = std::move(work)]() mutable
                    {
                        juce::Thread::setCurrentThreadName(name);
                        try
                        {
                            work(raw->stop);
                        }
                        catch (abi::__forced_unwind&)
                        {
                            throw; // a cancelled thread must unwind (never happens: no one cancels)
                        }
                        catch (const std::exception& e)
                        {
                            diagLogf("[THREADS] %s ended by exception: %s",
                                     juce::String(name).toRawUTF8(),
                                     juce::String(e.what()).toRawUTF8());
                        }
                        catch (...)
                        {
                            diagLogf("[THREADS] %s ended by exception: unknown",
                                     juce::String(name).toRawUTF8());
                        }
                        work = nullptr; // the task's copies go before it counts as finished
                        std::lock_guard<std::mutex> endLock(state->mutex);
                        raw->done = true;
                        --state->running;
                        state->idle.notify_all();
                    });
                ++shared->running;
                ++shared->started;
                shared->tasks.push_back(std::move(task));
                ok = true;
            }
            catch (const std::system_error&)
            {
                diagLogf("[THREADS] %s could not be started", juce::String(threadName).toRawUTF8());
            }
        }
    }
    Shared::join(finished);
    return ok;
}

bool TaskThreads::shutdown(int timeoutMs)
{
    std::vector<std::unique_ptr<Shared::Task>> finished;
    int left = 0;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (shared->closed) // already shut down: its stragglers are the reaper's
            return shared->running == 0;
        shared->closed = true;
        for (auto& task : shared->tasks)
            task->stop->store(true);
        shared->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return shared->running == 0; });
        finished = shared->takeFinishedLocked();
        left = (int)shared->tasks.size();
    }
    Shared::join(finished);

    if (left == 0)
        return true;
    diagLogf("[THREADS] %s: %d task(s) still running after %d ms, joined at process exit",
             shared->ownerName.toRawUTF8(), left, timeoutMs);
    Reaper::get().adopt(shared);
    return false;
}

void adoptStrayThread(std::unique_ptr<juce::Thread> thread)
{
    if (thread != nullptr)
        Reaper::get().adopt(std::move(thread));
}

bool TaskThreads::waitIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return shared->running == 0; });
}

int TaskThreads::getNumRunning() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->running;
}

int TaskThreads::getNumStarted() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->started;
}

} // namespace alc
