#pragma once

#include "core/ClassicNumbers.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace alc
{

/**
    The process-wide diagnostics log: one line per message, written to
    Cratewell/diagnostics.log in the user's music folder.

    Producers (any thread, the audio thread included) only copy their text into a fixed ring
    of slots inside this object: no allocation, no lock, no system call. The message thread
    writes the ring out in batches (timer, editor close, diagnostics endpoint, process exit).
*/
class DiagnosticLog final
{
public:
    static constexpr unsigned kNumSlots = 256;
    static constexpr unsigned kSlotBytes = 512;
    static constexpr juce::int64 kRotateAboveBytes = 2 * 1024 * 1024;
    /** The most one session (one process) appends to the file: whatever a host makes the
        diagnostics do, the log stays bounded. Reaching it writes one line that says so; later
        lines of the session are dropped. */
    static constexpr juce::int64 kMaxSessionBytes = 8 * 1024 * 1024;

    /** Any thread. Constructs the log on first call (rotation and session header). */
    static DiagnosticLog& getInstance();

    /** Message thread (or any thread that may do file I/O). Writes every complete pending
        message, in order, each stamped with this flush's local time, up to the session's
        limit (kMaxSessionBytes). When the file cannot be opened the messages stay pending. */
    void flush();

    /** Message thread: every open editor runs the periodic flush. The timer is counted: it
        runs from the first start until the stop that matches the last start, so closing one
        editor leaves the flush running for the others. */
    void startFlushTimer(int periodMs);
    void stopFlushTimer();

    /** Message thread: whether the periodic flush runs. */
    bool isFlushTimerRunning() const noexcept;

    juce::File getLogFile() const { return logFile; }

    /** The folder that holds the log, the install id and the library: Cratewell in the user's
        music folder. */
    static juce::File getCratewellFolder();

    /** Number of messages waiting in the ring (approximate while producers run). */
    unsigned getNumPending() const noexcept;

    ~DiagnosticLog();

    /** Tests only: a log on an explicit file, with its own ring, rotated and headed as at
        start-up. Not registered as the process-wide instance. */
    explicit DiagnosticLog(const juce::File& fileToUse);

    /** Tests only: a function that every enqueue calls with its text after it has read the
        write position and before it reads the read position, on the producer's thread. It lets
        a test hold a producer at that point, or act in the middle of whatever logs. Null
        removes it. */
    using ProducerHook = void (*)(void* context, const char* text);
    void setProducerHookForTesting(ProducerHook hook, void* context) noexcept;

    /** Tests only: the text as it stands, unformatted, into this log's ring (what diagLogf
        does with its formatted text). Everything else logs through diagLogf. */
    void enqueueForTesting(const char* text) noexcept { enqueue(text); }

private:
    template <typename... Args> friend void diagLogf(const char* format, Args... args) noexcept;

    /** Any thread; never blocks, never allocates. Copies at most 511 bytes of text, each
        control character (line feeds, carriage returns, tabs, ...) blanked, so that no value
        inside a message can end its line or start one of its own; the text is dropped when
        255 messages are already pending. */
    void enqueue(const char* text) noexcept;

    DiagnosticLog();
    void openAndWriteHeader();

    // The periodic flush lives only while an editor runs it. The log itself is a process-wide
    // static that outlives the message manager; a timer kept in it would outlive JUCE's timer
    // thread and event system at exit.
    struct FlushTimer final : juce::Timer
    {
        explicit FlushTimer(DiagnosticLog& l) : log(l) {}
        ~FlushTimer() override { stopTimer(); }
        void timerCallback() override { log.flush(); }
        DiagnosticLog& log;
    };
    std::unique_ptr<FlushTimer> flushTimer; // message thread only
    int flushTimerUsers = 0;                // message thread only

    // Cache-line aligned so that producers filling neighbouring slots, and the flusher
    // reading them, do not contend for the same line.
    struct alignas(64) Slot
    {
        std::atomic<bool> ready{ false };
        char text[kSlotBytes];
    };

    // Positions count up without wrapping at 256 (they wrap at 2^32, a multiple of 256); the
    // slot is position % 256. Free-running counters make the full/empty test exact and the
    // claim ABA-free.
    alignas(64) std::atomic<unsigned> writeIndex{ 0 };
    alignas(64) std::atomic<unsigned> readIndex{ 0 };
    alignas(64) std::array<Slot, kNumSlots> ring;

    juce::File logFile;
    std::mutex flushLock;         // taken by flushes only, never by producers
    juce::int64 sessionBytes = 0; // guarded by flushLock
    bool sessionCapped = false;   // guarded by flushLock

    std::atomic<ProducerHook> producerHook{ nullptr };
    std::atomic<void*> producerHookContext{ nullptr };
};

/** Any thread: printf-style message into the diagnostics log, the one way to log. Formats into
    a 512-byte buffer on the caller's stack (longer output is cut at 511 bytes), then enqueues
    it. Numbers are written as the "C" locale writes them ("%.1f" of 0.5 is 0.5 under every
    locale). A juce::String goes in as "%s" with toRawUTF8(); a number that must read as
    juce::String writes it (juce::String(double) is no printf conversion) goes in the same way. */
template <typename... Args> inline void diagLogf(const char* format, Args... args) noexcept
{
    const ScopedClassicNumbers classic;
    char buffer[DiagnosticLog::kSlotBytes];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
    std::snprintf(buffer, sizeof(buffer), format, args...);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    DiagnosticLog::getInstance().enqueue(buffer);
}

} // namespace alc
