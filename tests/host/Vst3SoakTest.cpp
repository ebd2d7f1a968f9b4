// Many instances in one host process, as a DAW's project with the plug-in on many tracks: all
// of them play a loop from a loopback server while their editors open and close again and
// again, each opening starting a download and prefetches. The process must not crash, its
// resident memory must settle, and the shared diagnostics log must stay whole.
//
// QUILO_SOAK_INSTANCES and QUILO_SOAK_CYCLES change the size (16 and 50 by default; the ctest
// runs 20 cycles). Needs a display (the ctest runs it on a private Xvfb).
#include "HostSession.h"
#include "cache/ZipFixture.h"
#include "support/BuiltBundle.h"
#include "support/LoopbackHttpServer.h"
#include "support/OggEncoding.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <iostream>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <malloc.h>
#include <regex>
#include <thread>

using quilo::host::HostSession;
using quilo::host::InputSignal;

namespace
{
int envInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && juce::String(display) != ":4095";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the sanitizer's allocator keeps freed memory on purpose
#else
constexpr bool kSanitized = false;
#endif

/** Resident memory of this process in kB (VmRSS), after handing back to the system what the
    allocator holds free: what the process keeps, not what malloc's arenas cache. */
long residentKb()
{
    ::malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        if (key == "VmRSS:")
        {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

/** Threads of this process. */
// The names of the process's threads, for a message when some did not end.
juce::String threadNames()
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false,
                                                           "*", juce::File::findDirectories))
        names.add(entry.getFile().getChildFile("comm").loadFileAsString().trim());
    names.sort(true);
    return names.joinIntoString(", ");
}

// Whether a task thread of the plug-in's (a download, a test fetch, a report) still runs.
bool taskThreadsRunning()
{
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false,
                                                           "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getChildFile("comm").loadFileAsString().trim();
        if (name == "QuiloDownload" || name == "QuiloTestFetch" || name == "QuiloTelemetry")
            return true;
    }
    return false;
}

int numThreads()
{
    int n = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false,
                                                           "*", juce::File::findDirectories))
    {
        (void)entry;
        ++n;
    }
    return n;
}

juce::MemoryBlock makeOgg(double seconds, double frequency)
{
    const auto bytes = alc::test::encodeSineOgg(seconds, frequency);
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

/** A bundle whose ui folder is the soak page; the other resources link to the built ones. */
juce::File makeSoakBundle(const juce::File& built, const juce::File& where,
                          const juce::String& serverUrl, int tracks)
{
    const auto bundle = alc::test::makeBundleWithoutUi(built, where);
    const auto ui = bundle.getChildFile("Contents/Resources/ui");
    juce::File(QUILO_SOURCE_DIR).getChildFile("tests/host/soak-ui").copyDirectoryTo(ui);
    ui.getChildFile("soak-config.json")
        .replaceWithText("{\"server\": \"" + serverUrl + "\", \"tracks\": " + juce::String(tracks) +
                         "}");
    return bundle;
}

/** The host's audio thread: every instance processes one block per period, in real time. */
class AudioThread
{
public:
    AudioThread(std::vector<std::unique_ptr<HostSession>>& s, int block, double rate)
        : sessions(s), peaks(s.size()), blockSize(block), sampleRate(rate)
    {
        for (auto& p : peaks)
            p.store(0.0f);
        thread = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        done.store(true);
        if (thread.joinable())
            thread.join();
    }

    /** Instances that put sound out since the last reset. */
    int numSounding() const
    {
        int n = 0;
        for (const auto& p : peaks)
            n += p.load() > 0.01f ? 1 : 0;
        return n;
    }
    void resetPeaks()
    {
        for (auto& p : peaks)
            p.store(0.0f);
    }

    std::atomic<int> badSamples{ 0 };
    std::atomic<long> rounds{ 0 };

private:
    void run()
    {
        const auto period = std::chrono::duration<double>(blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        while (!done.load())
        {
            for (size_t i = 0; i < sessions.size(); ++i)
            {
                const auto stats = sessions[i]->processBlocks(1, blockSize, InputSignal::silence);
                badSamples += stats.nonFinite + stats.subnormals;
                if (stats.peak > peaks[i].load())
                    peaks[i].store(stats.peak);
            }
            ++rounds;
            // Paced like a sound card; a late round is not made up for.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            const auto now = std::chrono::steady_clock::now();
            if (next > now)
                std::this_thread::sleep_until(next);
            else
                next = now;
        }
    }

    std::vector<std::unique_ptr<HostSession>>& sessions;
    std::vector<std::atomic<float>> peaks;
    const int blockSize;
    const double sampleRate;
    std::atomic<bool> done{ false };
    std::thread thread;
};

template <typename Predicate> bool dispatchUntil(Predicate&& done)
{
    return alc::test::waitUntil(
        [&]
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            return done();
        });
}

int countRequests(const alc::test::LoopbackHttpServer& server, const std::string& prefix)
{
    int n = 0;
    for (const auto& request : server.requests())
        n += request.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

/** Lines that are neither a session header nor one stamped message: a message cut in two, two
    merged into one, or a torn write. */
juce::StringArray damagedLines(const juce::String& log)
{
    // "[24 Dec 2026 5:21:28] [TAG] text": one stamp, at the start, then the message.
    static const std::regex stamp(R"(\[\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2}\] )");
    juce::StringArray damaged;
    for (const auto& line : juce::StringArray::fromLines(log))
    {
        if (line.isEmpty() || line.startsWith("=== Session started ") ||
            line.startsWith("[SYSTEM] ") || line.startsWith("[DISPLAY]"))
            continue;
        const auto text = line.toStdString();
        std::smatch first;
        const bool stamped = std::regex_search(text, first, stamp) && first.position(0) == 0 &&
                             text.size() > (size_t)first.length(0);
        const bool merged =
            stamped && std::regex_search(text.substr((size_t)first.length(0)), stamp);
        if (!stamped || merged)
            damaged.add(line);
    }
    return damaged;
}
} // namespace

TEST(Vst3Soak, ManyInstancesPlayWhileTheirEditorsOpenAndClose)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display (run under tests/e2e/with-xvfb.sh)";

    const int instances = envInt("QUILO_SOAK_INSTANCES", 16);
    const int cycles = envInt("QUILO_SOAK_CYCLES", 50);
    constexpr int tracks = 24;
    const auto built = alc::test::findBuiltBundle();
    ASSERT_TRUE(built.isDirectory()) << "build the QuiloPlugin_VST3 target first";

    juce::TemporaryFile workHolder;
    const auto work = workHolder.getFile();
    work.createDirectory();

    alc::test::LoopbackHttpServer server;
    const auto loop = makeOgg(4.0, 220.0);
    server.route("/renders/loop_120.ogg", 200, loop);
    server.route("/renders/loop_125.ogg", 200, loop);
    server.route("/prefetch/a.ogg", 200, makeOgg(1.0, 330.0));
    server.route("/prefetch/b.ogg", 200, makeOgg(1.0, 440.0));
    server.route("/soak/up", 204, juce::MemoryBlock());
    for (int t = 0; t < tracks; ++t)
        server.route("/tracks/t" + juce::String(t) + ".zip", 200,
                     alc::test::makeZip({ { "Pack/Groove_Am.alc", "clip " + juce::String(t) },
                                          { "Pack/Samples/kick.wav", "RIFF" } }));
    const auto bundle = makeSoakBundle(built, work, server.url(""), tracks);

    std::vector<std::unique_ptr<HostSession>> sessions;
    for (int i = 0; i < instances; ++i)
    {
        juce::String error;
        sessions.push_back(HostSession::load(bundle, 48000.0, 512, error));
        ASSERT_NE(sessions.back(), nullptr) << error;
        sessions.back()->transport.playing = true;
    }
    AudioThread audio(sessions, 512, 48000.0);

    // What runs between editor cycles: the instances, their audio, whatever the host keeps.
    // Downloads, prefetches and the editors' helpers come on top while an editor is open and
    // must be gone again after it closes.
    int idleThreads = numThreads();
    auto idleThreadNames = threadNames();
    std::vector<long> rssAfterCycle;
    const auto started = std::chrono::steady_clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
        for (auto& session : sessions)
        {
            editors.emplace_back(session->getPlugin().createEditorIfNeeded());
            ASSERT_NE(editors.back(), nullptr);
            editors.back()->setTopLeftPosition(40 * (int)(editors.size() % 8),
                                               40 * (int)(editors.size() / 8));
            editors.back()->addToDesktop(0);
            editors.back()->setVisible(true);
        }
        // Every page has loaded and put its instance to work.
        ASSERT_TRUE(dispatchUntil(
            [&] { return countRequests(server, "/soak/up") >= instances * (cycle + 1); }))
            << "cycle " << cycle << ": " << countRequests(server, "/soak/up") << " pages up";
        if (cycle == 0)
        {
            audio.resetPeaks();
            ASSERT_TRUE(dispatchUntil([&] { return audio.numSounding() == instances; }))
                << audio.numSounding() << " of " << instances << " instances play";
        }
        editors.clear();
        // Measure once the work the editors started has ended. The loopback server serves each
        // connection that a client keeps for reuse on a thread of its own: those are the test's.
        const auto pluginThreads = [&] { return numThreads() - server.openConnections(); };
        if (cycle == 0)
        {
            // Process-wide threads that start on first use (the fetch watchdog) stay for good:
            // the count once the first cycle's tasks have ended is the one every cycle returns to.
            ASSERT_TRUE(dispatchUntil([&] { return !taskThreadsRunning(); }))
                << "task threads still running after the first cycle: " << threadNames();
            idleThreads = std::max(idleThreads, pluginThreads());
            idleThreadNames = threadNames();
        }
        ASSERT_TRUE(dispatchUntil([&] { return pluginThreads() <= idleThreads; }))
            << "cycle " << cycle << ": " << pluginThreads() - idleThreads
            << " threads still running after the editors closed (before: " << idleThreadNames
            << "; now: " << threadNames() << ")";
        rssAfterCycle.push_back(residentKb());
        std::cout << "cycle " << cycle << ": threads=" << numThreads()
                  << " rss_kb=" << rssAfterCycle.back() << "\n";
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Still playing after the last cycle.
    audio.resetPeaks();
    EXPECT_TRUE(dispatchUntil([&] { return audio.numSounding() == instances; }))
        << audio.numSounding() << " of " << instances << " instances play";
    audio.stop();
    EXPECT_EQ(audio.badSamples.load(), 0);

    // Resident memory after a cycle swings by some 15 % from one cycle to the next (what the
    // allocator's arenas keep, which grows with the threads the process has ever run until it
    // reaches glibc's arena cap). Growth that cycles cause shows as a higher peak late in the
    // run than early: the peak of the last third must stay within 10 % of the first third's.
    const long first = rssAfterCycle.front(), last = rssAfterCycle.back();
    const size_t third = juce::jmax<size_t>(1, rssAfterCycle.size() / 3);
    const long earlyPeak =
        *std::max_element(rssAfterCycle.begin(), rssAfterCycle.begin() + (long)third);
    const long latePeak = *std::max_element(rssAfterCycle.end() - (long)third, rssAfterCycle.end());
    std::cout << "soak: " << instances << " instances, " << cycles << " editor cycles in "
              << juce::String(seconds, 1) << " s; resident memory after the first cycle "
              << first / 1024 << " MB, after the last " << last / 1024 << " MB ("
              << juce::String(100.0 * (last - first) / first, 1) << " %); peak of the first third "
              << earlyPeak / 1024 << " MB, of the last " << latePeak / 1024 << " MB ("
              << juce::String(100.0 * (latePeak - earlyPeak) / earlyPeak, 1) << " %); "
              << countRequests(server, "/tracks/") << " downloads, "
              << countRequests(server, "/renders/") << " render loads, "
              << countRequests(server, "/prefetch/") << " prefetches, " << audio.rounds.load()
              << " audio rounds" << std::endl;
    juce::StringArray series;
    for (const long kb : rssAfterCycle)
        series.add(juce::String(kb / 1024));
    std::cout << "soak: resident MB after each cycle: " << series.joinIntoString(" ") << std::endl;
    if (!kSanitized)
        EXPECT_LE(latePeak, earlyPeak + earlyPeak / 10) << "resident memory grows with cycles";
    EXPECT_GE(countRequests(server, "/tracks/"), 1);
    EXPECT_GE(countRequests(server, "/renders/"), instances);

    sessions.clear(); // flushes the log at the last instance's end
    const auto folder =
        juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("Cratewell");
    const auto log = folder.getChildFile("diagnostics.old.log").loadFileAsString() +
                     folder.getChildFile("diagnostics.log").loadFileAsString();
    // Each page load logs one line; the ring may drop lines under a burst (its documented
    // limit), never damage them.
    int pageLines = 0;
    for (const auto& line : juce::StringArray::fromLines(log))
        pageLines += line.contains("[UI] SOAK page track=") ? 1 : 0;
    std::cout << "soak: log has " << pageLines << " of " << instances * cycles
              << " page-load lines (the rest dropped by the ring), "
              << juce::StringArray::fromLines(log).size() << " lines in all" << std::endl;
    EXPECT_GT(pageLines, 0);
    EXPECT_LE(pageLines, instances * cycles);
    const auto damaged = damagedLines(log);
    EXPECT_TRUE(damaged.isEmpty()) << damaged.size() << " damaged lines, the first:\n"
                                   << damaged.joinIntoString("\n").substring(0, 2000);
}
