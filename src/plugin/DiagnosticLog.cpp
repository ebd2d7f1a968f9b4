/*
 * Collects log lines from any thread in a fixed ring of slots and appends them to a file in
 * batches. A producer claims a slot by advancing writeIndex, copies its text and then raises the
 * slot's ready flag, without taking a lock; when the ring is full the message is dropped instead
 * of making the caller wait. flush, serialised by flushLock, writes the slots in the order they
 * were claimed and frees each by advancing readIndex. Construction rotates a large file and writes
 * the session header before any message can be queued, and destruction writes what is left.
 */
#include "plugin/DiagnosticLog.h"

#include "plugin/BuildInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

namespace alc
{
namespace
{
juce::String frameworkVersionText()
{
    return juce::String(JUCE_MAJOR_VERSION) + "." + juce::String(JUCE_MINOR_VERSION) + "." +
           juce::String(JUCE_BUILDNUMBER);
}

// The display line needs the desktop, which may only be asked on the message thread; the
// first message of a process can come from any thread (the audio thread included).
juce::String displayLine()
{
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return {};

    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (primary == nullptr)
        return {};

    return "[SYSTEM] Display: " + juce::String(primary->totalArea.getWidth()) + "x" +
           juce::String(primary->totalArea.getHeight()) + " @ " + juce::String(primary->dpi) +
           " DPI";
}
} // namespace

DiagnosticLog& DiagnosticLog::getInstance()
{
    // Built on first use, by whichever thread comes first; C++ makes other callers wait until the
    // constructor has finished.
    static DiagnosticLog instance;
    return instance;
}

juce::File DiagnosticLog::getCratewellFolder()
{
    return juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("Cratewell");
}

DiagnosticLog::DiagnosticLog() : DiagnosticLog(getCratewellFolder().getChildFile("diagnostics.log"))
{
}

DiagnosticLog::DiagnosticLog(const juce::File& fileToUse) : logFile(fileToUse)
{
    for (auto& slot : ring)
    {
        slot.ready.store(false, std::memory_order_relaxed);
        std::memset(slot.text, 0, sizeof(slot.text));
    }

    logFile.getParentDirectory().createDirectory();

    // Size is checked only here, so the file can grow past the limit during a session. One older
    // file is kept, and the previous one is deleted to make room for it.
    if (logFile.existsAsFile() && logFile.getSize() > kRotateAboveBytes)
    {
        auto old = logFile.getSiblingFile("diagnostics.old.log");
        old.deleteFile();
        logFile.moveFileTo(old); // failure is harmless: appending continues to this file
    }

    openAndWriteHeader();
}

void DiagnosticLog::openAndWriteHeader()
{
    // A FileOutputStream on an existing file starts at its end, so earlier sessions are kept.
    juce::FileOutputStream out(logFile, 16384);
    if (!out.openedOk())
        return;

    const auto stamp = juce::Time::getCurrentTime().toString(true, true, true, true);
    juce::String header;
    header << "\n=== Session started " << stamp << " ===\n";
    header << "[SYSTEM] Plugin: " << build::kProductName << " v" << build::kVersion << "\n";
    header << "[SYSTEM] Build: " << build::kVersion << "+" << build::kBuildHash
           << " (dirty=" << build::kBuildDirtyText << ")\n";
    header << "[SYSTEM] OS: " << juce::SystemStats::getOperatingSystemName()
           << " | CPU: " << juce::SystemStats::getCpuModel() << " ("
           << juce::SystemStats::getNumCpus() << " cores)"
           << " | RAM: " << juce::SystemStats::getMemorySizeInMegabytes() << " MB"
           << " | JUCE: " << frameworkVersionText() << "\n";

    const auto display = displayLine();
    if (display.isNotEmpty())
        header << display << "\n";

    out.writeText(header, false, false, nullptr);
}

DiagnosticLog::~DiagnosticLog()
{
    // The timer goes first, so that no periodic flush can start on an object being destroyed.
    flushTimer.reset();
    flush();
}

void DiagnosticLog::startFlushTimer(int periodMs)
{
    // A repeated call keeps the timer and only applies the new period.
    if (flushTimer == nullptr)
        flushTimer = std::make_unique<FlushTimer>(*this);
    flushTimer->startTimer(periodMs);
}

void DiagnosticLog::stopFlushTimer()
{
    flushTimer.reset();
}

void DiagnosticLog::enqueue(const char* text) noexcept
{
    if (text == nullptr)
        return;

    unsigned position = writeIndex.load(std::memory_order_relaxed);
    for (;;)
    {
        const unsigned read = readIndex.load(std::memory_order_acquire);
        // Unsigned subtraction stays right when the counters wrap. With write at 300 and read at
        // 45 the difference is 255, so the message is dropped.
        if (position - read >= kNumSlots - 1)
            return; // full: 255 pending, one slot always stays unused

        // On failure, position is reloaded with the current index, and the loop checks for a full
        // ring again before retrying.
        if (writeIndex.compare_exchange_weak(position, position + 1, std::memory_order_acq_rel,
                                             std::memory_order_relaxed))
            break;
    }

    auto& slot = ring[position % kNumSlots];
    // Longer text is cut so that the terminating zero still fits.
    const size_t length = strnlen(text, kSlotBytes - 1);
    std::memcpy(slot.text, text, length);
    slot.text[length] = '\0';
    // The release store publishes the copied text: a flush that sees ready set also sees the whole
    // line.
    slot.ready.store(true, std::memory_order_release);
}

unsigned DiagnosticLog::getNumPending() const noexcept
{
    // Counts claimed slots, including those whose text is still being copied.
    return writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_acquire);
}

void DiagnosticLog::flush()
{
    const std::lock_guard<std::mutex> lock(flushLock);

    unsigned read = readIndex.load(std::memory_order_relaxed);
    if (read == writeIndex.load(std::memory_order_acquire))
        return;

    // If the file cannot be opened, readIndex has not moved, so the messages wait for a later
    // flush.
    juce::FileOutputStream out(logFile, 16384);
    if (!out.openedOk())
        return;

    // One stamp serves the whole batch: it gives the time of the flush, not of the message.
    const auto stamp = "[" + juce::Time::getCurrentTime().toString(true, true, true, true) + "] ";
    const auto* stampUtf8 = stamp.toRawUTF8();
    const auto stampBytes = std::strlen(stampUtf8);

    while (read != writeIndex.load(std::memory_order_acquire))
    {
        auto& slot = ring[read % kNumSlots];
        // A claimed slot whose producer is still copying ends this batch; the next flush
        // picks it up, so lines never come out torn or out of order.
        if (!slot.ready.load(std::memory_order_acquire))
            break;

        out.write(stampUtf8, stampBytes);
        out.write(slot.text, std::strlen(slot.text));
        out.writeByte('\n');

        // The flag must be cleared before readIndex is released. In the other order a producer
        // could reuse the slot and have its new ready flag wiped, which would hold up every later
        // flush at this slot.
        slot.ready.store(false, std::memory_order_relaxed);
        ++read;
        readIndex.store(read, std::memory_order_release);
    }

    out.flush();
}

} // namespace alc
