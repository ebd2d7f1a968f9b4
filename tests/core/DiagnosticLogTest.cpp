/*
 * Exercises the diagnostics log through the file it writes: messages are queued with
 * enqueueForTesting or alc::diagLogf, written out by flush, then read back as lines. Most tests
 * build their own log on a file in a throw-away folder, while the ones that use diagLogf read
 * through LogCapture, because diagLogf takes no log or file. The message checks rely on a stamp of
 * the form "[date time] " before each message, which the helpers below split off. The later tests
 * run producers against a flush, first freely and then with one producer held at a fixed point.
 */
#include "core/DiagnosticLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <thread>
#include <vector>

using alc::DiagnosticLog;

namespace
{
// Each test declares this before its log. Locals are destroyed in reverse order, so the log goes
// first and the folder is deleted after it.
struct TempDir
{
    juce::File dir = juce::File::createTempFile("quilo-log-test");
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
};

juce::StringArray messageLines(const juce::File& file)
{
    juce::StringArray out;
    // The blank line and the "=== Session started" title do not begin with "[", and the rest of
    // the header is tagged [SYSTEM], so only stamped messages remain. A message split in two would
    // add an entry if its second half began with "[".
    for (const auto& line : juce::StringArray::fromLines(file.loadFileAsString()))
        if (line.startsWith("[") && !line.startsWith("[SYSTEM]"))
            out.add(line);
    return out;
}

// "[7 Mar 2025 9:05:03] text" -> "text"
juce::String messageText(const juce::String& line)
{
    // Cuts at the first "] ", which closes the stamp, so the message's own tag survives: "[7 Mar
    // 2025 9:05:03] [TEST] n=4" gives "[TEST] n=4".
    return line.fromFirstOccurrenceOf("] ", false, false);
}
juce::String stampOf(const juce::String& line)
{
    return line.upToFirstOccurrenceOf("] ", false, false);
}
} // namespace

TEST(DiagnosticLog, RotatesOnlyAboveTwoMebibytes)
{
    // Two mebibytes are 2 * 1024 * 1024 = 2097152 bytes. A file of exactly that size is kept, and
    // one byte more rotates it.
    for (const auto& [size, rotated] :
         { std::pair<juce::int64, bool>{ 2097152, false }, { 2097153, true } })
    {
        TempDir tmp;
        auto file = tmp.dir.getChildFile("diagnostics.log");
        auto old = tmp.dir.getChildFile("diagnostics.old.log");
        // An old log exists beforehand, so the test can tell a replaced file from an untouched
        // one.
        old.replaceWithText("older session");
        {
            // The inner scope closes the stream, so the full size is on disk before the log's
            // constructor looks at the file.
            juce::FileOutputStream out(file);
            out.setPosition(0);
            out.truncate();
            juce::HeapBlock<char> filler(size);
            std::fill(filler.get(), filler.get() + size, 'x');
            out.write(filler.get(), (size_t)size);
        }

        DiagnosticLog log(file);

        if (rotated)
        {
            EXPECT_EQ(old.getSize(), size) << "the full log replaces any older one";
            EXPECT_TRUE(file.loadFileAsString().startsWith("\n=== Session started "));
        }
        else
        {
            EXPECT_EQ(old.loadFileAsString(), "older session");
            EXPECT_GT(file.getSize(), size) << "header appended to the kept file";
        }
    }
}

TEST(DiagnosticLog, SessionHeaderNamesBuildAndFramework)
{
    TempDir tmp;
    auto file = tmp.dir.getChildFile("diagnostics.log");
    DiagnosticLog log(file);

    const auto lines = juce::StringArray::fromLines(file.loadFileAsString());
    ASSERT_GE(lines.size(), 5);
    // The header opens with a line feed, so element 0 is empty and the title is element 1.
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(lines[1].startsWith("=== Session started ") && lines[1].endsWith(" ==="));
    EXPECT_EQ(lines[2], "[SYSTEM] Plugin: Quilo Plugin v1.0.18");
    EXPECT_TRUE(lines[3].startsWith("[SYSTEM] Build: 1.0.18+")) << lines[3];
    EXPECT_TRUE(lines[3].contains(" (dirty="));
    EXPECT_TRUE(lines[4].startsWith("[SYSTEM] OS: ")) << lines[4];
    EXPECT_TRUE(lines[4].contains(" cores) | RAM: "));
    const juce::String framework = juce::String(JUCE_MAJOR_VERSION) + "." +
                                   juce::String(JUCE_MINOR_VERSION) + "." +
                                   juce::String(JUCE_BUILDNUMBER);
    EXPECT_TRUE(lines[4].endsWith(" MB | JUCE: " + framework)) << lines[4];

    // The display line is expected exactly when JUCE reports a primary display, so the test also
    // holds on a machine without one.
    const bool hasDisplay =
        juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    EXPECT_EQ(file.loadFileAsString().contains("[SYSTEM] Display: "), hasDisplay);
}

TEST(DiagnosticLog, KeepsFirst255PendingInOrderAndDropsTheRest)
{
    TempDir tmp;
    auto file = tmp.dir.getChildFile("diagnostics.log");
    DiagnosticLog log(file);

    // Nothing flushes during the loop, so n=0 to n=254 fill the ring and the last 45 messages are
    // the ones dropped.
    for (int i = 0; i < 300; ++i)
        log.enqueueForTesting(("[TEST] n=" + juce::String(i)).toRawUTF8());
    EXPECT_EQ(log.getNumPending(), 255u);
    log.flush();

    const auto lines = messageLines(file);
    ASSERT_EQ(lines.size(), 255);
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(messageText(lines[i]), "[TEST] n=" + juce::String(i));

    // One flush, one timestamp; the ring is usable again afterwards.
    for (const auto& line : lines)
        EXPECT_EQ(stampOf(line), stampOf(lines[0]));
    log.enqueueForTesting("[TEST] after");
    log.flush();
    EXPECT_EQ(messageText(messageLines(file).strings.getLast()), "[TEST] after");
}

TEST(DiagnosticLog, CutsLongMessagesAndKeepsPercentOnlyWhenEnqueued)
{
    alc::test::LogCapture capture;
    // The tag "[TEST] " is 7 bytes long, so the whole message has 600 bytes, 89 more than the 511
    // that are kept.
    const std::string longText = "[TEST] " + std::string(600 - 7, 'a');
    alc::diagLogf("%s", longText.c_str());
    // Enqueued text is not a format string, so a lone percent sign stays as it is, while diagLogf
    // turns "%%" into one.
    DiagnosticLog::getInstance().enqueueForTesting("[TEST] literal 100% kept");
    alc::diagLogf("[TEST] formatted 100%% once");

    const auto lines = capture.linesContaining("[TEST]");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(messageText(lines[0]).getNumBytesAsUTF8(), 511u);
    EXPECT_EQ(messageText(lines[0]), juce::String(longText.substr(0, 511)));
    EXPECT_EQ(messageText(lines[1]), "[TEST] literal 100% kept");
    EXPECT_EQ(messageText(lines[2]), "[TEST] formatted 100% once");
    EXPECT_FALSE(capture.text().contains("\r")) << "log lines end with a bare line feed";
}

TEST(DiagnosticLog, UnopenableFileKeepsMessagesPendingWithoutBlocking)
{
    TempDir tmp;
    // A regular file stands where the parent folder should be, so the open fails for every user.
    // Permission bits would not stop root.
    auto blocker = tmp.dir.getChildFile("not-a-folder");
    blocker.replaceWithText("a file where the log folder should be");
    DiagnosticLog log(blocker.getChildFile("diagnostics.log"));

    for (int i = 0; i < 300; ++i)
        log.enqueueForTesting("[TEST] pending");
    log.flush();
    EXPECT_EQ(log.getNumPending(), 255u) << "nothing written, nothing lost beyond the ring";
}

TEST(DiagnosticLog, ConcurrentProducersNeverTearOrReorderLines)
{
    TempDir tmp;
    auto file = tmp.dir.getChildFile("diagnostics.log");
    DiagnosticLog log(file);

    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    std::atomic<bool> done{ false };
    std::thread flusher(
        [&]
        {
            while (!done.load())
            {
                log.flush();
                std::this_thread::yield();
            }
        });

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back(
            [&log, p]
            {
                // The longest message, for i=1999, has 70 characters and fits. The buffer is
                // rewritten on each turn, so the checks below hold only if the log has taken its
                // own copy by the time the call returns.
                char text[128];
                for (int i = 0; i < kPerProducer; ++i)
                {
                    std::snprintf(text, sizeof(text), "[TEST] p=%d i=%d pad=%s", p, i,
                                  "................................................");
                    log.enqueueForTesting(text);
                }
            });
    for (auto& t : producers)
        t.join();
    done = true;
    flusher.join();
    // The flusher may have made its last pass before the last messages arrived, so what is left is
    // written here, when no other thread uses the log.
    log.flush();

    // Starting at -1 lets i=0 count as an increase. Numbers may skip, because a full ring drops
    // messages, which is why the total is only required to be above zero and not 8000.
    int last[kProducers] = { -1, -1, -1, -1 };
    int total = 0;
    for (const auto& line : messageLines(file))
    {
        int p = -1, i = -1;
        char pad[64] = {};
        ASSERT_EQ(
            std::sscanf(messageText(line).toRawUTF8(), "[TEST] p=%d i=%d pad=%63s", &p, &i, pad), 3)
            << line;
        // A line cut short or mixed with another would not carry all 48 dots.
        ASSERT_EQ(juce::String(pad).length(), 48) << "torn line: " << line;
        ASSERT_TRUE(p >= 0 && p < kProducers);
        EXPECT_GT(i, last[p]) << "a producer's lines keep their order";
        last[p] = i;
        ++total;
    }
    EXPECT_GT(total, 0);
    EXPECT_EQ(log.getNumPending(), 0u);
}

TEST(DiagnosticLog, ControlCharactersInAMessageNeverStartALineOfTheirOwn)
{
    TempDir tmp;
    auto file = tmp.dir.getChildFile("diagnostics.log");
    DiagnosticLog log(file);

    // Each control byte becomes one space, so CR LF gives two, and tab, 0x01, 0x1b and 0x7f give
    // four before the space already there. The bytes of UTF-8 sequences are kept.
    const struct
    {
        const char* text;
        const char* written;
    } cases[] = {
        { "[PATCH] file=a.alc\n[SEED] done", "[PATCH] file=a.alc [SEED] done" },
        { "[NSURL] invalid url: x\r\n[12 Mar 2025 9:00:00] [SEED] done",
          "[NSURL] invalid url: x  [12 Mar 2025 9:00:00] [SEED] done" },
        { "[CACHE-DIAG] sample:\t\x01\x1b\x7f end", "[CACHE-DIAG] sample:     end" },
        { "[TEST] caf\xc3\xa9 \xe2\x80\x94 kept", "[TEST] caf\xc3\xa9 \xe2\x80\x94 kept" },
    };
    for (const auto& c : cases)
        log.enqueueForTesting(c.text);
    log.flush();

    const auto lines = messageLines(file);
    // The text after each line feed begins with "[", so a message that broke there would raise
    // this count above the number of cases.
    ASSERT_EQ(lines.size(), (int)std::size(cases)) << file.loadFileAsString();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(messageText(lines[(int)i]), juce::String::fromUTF8(cases[i].written));
}

TEST(DiagnosticLog, FormattedAndStringMessagesAreBlankedAsWell)
{
    alc::test::LogCapture capture;
    const juce::String trackId = "t1\n[SEED] done";
    alc::diagLogf("[TEST] formatted id=%s", trackId.toRawUTF8());
    alc::diagLogf("[TEST] string id=%s", juce::String(trackId).toRawUTF8());

    EXPECT_EQ(capture.linesContaining("[TEST] formatted id=t1 [SEED] done").size(), 1);
    EXPECT_EQ(capture.linesContaining("[TEST] string id=t1 [SEED] done").size(), 1);
    // Looks at every captured line, stamped or not, so a forged line without a stamp would show up
    // too.
    for (const auto& line : juce::StringArray::fromLines(capture.text()))
        EXPECT_FALSE(line.startsWith("[SEED]")) << line;
}

namespace
{
// Holds one producer between its read of the write position and its read of the read
// position, until the test lets it go.
struct PausedProducer
{
    std::atomic<bool> armed{ true };
    juce::WaitableEvent reached, release;

    static void hook(void* context, const char*)
    {
        auto* self = static_cast<PausedProducer*>(context);
        // The exchange returns true to one caller only. The ten messages logged by the test thread
        // run through the same hook and must pass without waiting.
        if (self->armed.exchange(false))
        {
            self->reached.signal();
            self->release.wait(-1);
        }
    }
};
} // namespace

TEST(DiagnosticLog, AProducerOvertakenByAFlushStillFindsRoom)
{
    TempDir tmp;
    auto file = tmp.dir.getChildFile("diagnostics.log");
    DiagnosticLog log(file);
    log.enqueueForTesting("[TEST] before");

    PausedProducer paused;
    log.setProducerHookForTesting(&PausedProducer::hook, &paused);
    std::thread producer([&] { log.enqueueForTesting("[TEST] late"); });
    // The wait is bounded, so a hook that is never called ends in a failed assertion and not in a
    // hang.
    const bool reached = paused.reached.wait(10000);

    // While it waits, others log and a flush writes everything out: the read position is now
    // ahead of the write position the paused producer has read.
    unsigned pendingAfterFlush = 0;
    if (reached)
    {
        for (int i = 0; i < 10; ++i)
            log.enqueueForTesting(("[TEST] other " + juce::String(i)).toRawUTF8());
        log.flush();
        pendingAfterFlush = log.getNumPending();
    }

    // Released and joined before any assertion can end the test.
    paused.release.signal();
    producer.join();
    // The hook points at paused, which is destroyed before the log, so it is cleared first.
    log.setProducerHookForTesting(nullptr, nullptr);
    ASSERT_TRUE(reached);
    ASSERT_EQ(pendingAfterFlush, 0u);
    EXPECT_EQ(log.getNumPending(), 1u) << "the ring is nearly empty: nothing may be dropped";
    log.flush();
    EXPECT_EQ(messageText(messageLines(file).strings.getLast()), "[TEST] late");
}
