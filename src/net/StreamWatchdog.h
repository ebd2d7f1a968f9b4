#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace alc
{

/**
    Cancels framework web streams whose fetch was cancelled or that went quiet for too long.

    On Linux the framework's stream blocks inside opening (until the first body bytes arrive)
    and inside each read (until the whole chunk is there), so a fetching thread cannot notice
    its cancel flag or a stall by itself. One process-wide thread checks every registered
    fetch every 20 ms and cancels the stream from outside, which ends the blocked call.
*/
class StreamWatchdog
{
public:
    struct Watch
    {
        juce::WebInputStream* stream = nullptr;
        const std::atomic<bool>* cancelFlag = nullptr; // may be null
        double stallLimitMs = 0.0;
        std::atomic<double> lastProgressMs{ 0.0 }; // written by the fetching thread
        std::atomic<bool> fired{ false };          // the watchdog cancelled the stream
    };

    static StreamWatchdog& getInstance();

    /** Fetching thread: watch must stay alive and registered until remove() returns; after
        that the watchdog never touches it or its stream again. */
    void add(Watch& watch);
    void remove(Watch& watch);

    ~StreamWatchdog();

private:
    StreamWatchdog() = default;
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Watch*> watches;
    std::thread thread;
    bool stopping = false;
};

/** Registers a watch for the lifetime of a scope. */
class ScopedStreamWatch
{
public:
    ScopedStreamWatch(StreamWatchdog::Watch& w) : watch(w) { StreamWatchdog::getInstance().add(w); }
    ~ScopedStreamWatch() { StreamWatchdog::getInstance().remove(watch); }

private:
    StreamWatchdog::Watch& watch;
};

} // namespace alc
