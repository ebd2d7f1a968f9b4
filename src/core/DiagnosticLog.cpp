#include "core/DiagnosticLog.h"

#include "core/BuildInfo.h"
#include "core/ThreadChecks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstring>

namespace alc
{
namespace
{
/** Room kept below the session limit for the line that says it was reached. */
constexpr juce::int64 kCapLineBytes = 256;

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
    // Made here, so that no later log call (the audio thread's included) is the one that
    // allocates it.
    classicLocale();

    for (auto& slot : ring)
    {
        slot.ready.store(false, std::memory_order_relaxed);
        std::memset(slot.text, 0, sizeof(slot.text));
    }

    logFile.getParentDirectory().createDirectory();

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
    flushTimer.reset();
    flush();
}

void DiagnosticLog::startFlushTimer(int periodMs)
{
    ALC_ASSERT_MESSAGE_THREAD();
    ++flushTimerUsers;
    if (flushTimer == nullptr)
        flushTimer = std::make_unique<FlushTimer>(*this);
    if (!flushTimer->isTimerRunning())
        flushTimer->startTimer(periodMs);
}

void DiagnosticLog::stopFlushTimer()
{
    ALC_ASSERT_MESSAGE_THREAD();
    if (flushTimerUsers > 0)
        --flushTimerUsers;
    if (flushTimerUsers == 0)
        flushTimer.reset();
}

bool DiagnosticLog::isFlushTimerRunning() const noexcept
{
    return flushTimer != nullptr && flushTimer->isTimerRunning();
}

void DiagnosticLog::setProducerHookForTesting(ProducerHook hook, void* context) noexcept
{
    producerHookContext.store(context, std::memory_order_relaxed);
    producerHook.store(hook, std::memory_order_release);
}

void DiagnosticLog::enqueue(const char* text) noexcept
{
    if (text == nullptr)
        return;

    unsigned position = writeIndex.load(std::memory_order_relaxed);
    for (;;)
    {
        if (const auto hook = producerHook.load(std::memory_order_acquire))
            hook(producerHookContext.load(std::memory_order_relaxed), text);

        const unsigned read = readIndex.load(std::memory_order_acquire);
        // The two positions are read one after the other: a flush that ran in between can have
        // moved the read position past this producer's (stale) write position. The distance is
        // then negative, not 2^32 - small; the snapshot is taken again.
        const auto pending = static_cast<std::int32_t>(position - read);
        if (pending < 0)
        {
            position = writeIndex.load(std::memory_order_relaxed);
            continue;
        }
        if (static_cast<unsigned>(pending) >= kNumSlots - 1)
            return; // full: 255 pending, one slot always stays unused

        if (writeIndex.compare_exchange_weak(position, position + 1, std::memory_order_acq_rel,
                                             std::memory_order_relaxed))
            break;
    }

    // Copied with every control character blanked: a value inside a message (an id, a file
    // name, a URL) can never end the line or write one that looks like another message.
    auto& slot = ring[position % kNumSlots];
    size_t length = 0;
    for (; length < kSlotBytes - 1 && text[length] != '\0'; ++length)
    {
        const auto c = static_cast<unsigned char>(text[length]);
        slot.text[length] = (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    }
    slot.text[length] = '\0';
    slot.ready.store(true, std::memory_order_release);
}

unsigned DiagnosticLog::getNumPending() const noexcept
{
    // The read position first: the write position, read afterwards, can only be further on.
    const unsigned read = readIndex.load(std::memory_order_acquire);
    return writeIndex.load(std::memory_order_acquire) - read;
}

void DiagnosticLog::flush()
{
    const std::lock_guard<std::mutex> lock(flushLock);

    unsigned read = readIndex.load(std::memory_order_relaxed);
    if (read == writeIndex.load(std::memory_order_acquire))
        return;

    if (sessionCapped)
    {
        // Past the session's limit: the lines are dropped without touching the file.
        while (read != writeIndex.load(std::memory_order_acquire))
        {
            auto& slot = ring[read % kNumSlots];
            if (!slot.ready.load(std::memory_order_acquire))
                break;
            slot.ready.store(false, std::memory_order_relaxed);
            ++read;
            readIndex.store(read, std::memory_order_release);
        }
        return;
    }

    juce::FileOutputStream out(logFile, 16384);
    if (!out.openedOk())
        return;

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

        const auto textBytes = std::strlen(slot.text);
        const auto lineBytes = static_cast<juce::int64>(stampBytes + textBytes + 1);
        if (!sessionCapped && sessionBytes + lineBytes + kCapLineBytes > kMaxSessionBytes)
        {
            sessionCapped = true;
            char line[160];
            std::snprintf(line, sizeof line,
                          "[LOG] session limit of %lld bytes reached: the rest of this "
                          "session's lines are dropped",
                          (long long)kMaxSessionBytes);
            out.write(stampUtf8, stampBytes);
            out.write(line, std::strlen(line));
            out.writeByte('\n');
        }
        if (!sessionCapped)
        {
            out.write(stampUtf8, stampBytes);
            out.write(slot.text, textBytes);
            out.writeByte('\n');
            sessionBytes += lineBytes;
        }

        slot.ready.store(false, std::memory_order_relaxed);
        ++read;
        readIndex.store(read, std::memory_order_release);
    }

    out.flush();
}

} // namespace alc
