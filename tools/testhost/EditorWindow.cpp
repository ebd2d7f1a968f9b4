#include "EditorWindow.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace quilo::host
{
namespace
{
// Takes the word after the first match as it stands. The fallback also applies when the name is
// the last argument and has no value.
juce::String option(const juce::StringArray& args, const juce::String& name,
                    const juce::String& fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

/** Runs the plug-in block by block at the pace of real time; the transport is changed only
    through the pending values, applied before the next block. */
class AudioLoop : public juce::Thread
{
public:
    AudioLoop(HostSession& s, int block, double rate)
        : juce::Thread("testhost-audio"), session(s), blockSize(block), sampleRate(rate)
    {
    }

    /** With a file, each block whose output turns non-silent after a silent one appends a line
        "onset <wall-clock microseconds>" taken when the block was rendered (for latency
        measurements against the page's clock). Call before startThread. */
    void recordOnsetsTo(const juce::File& file) { onsets = file; }

    // Requests are held in one slot each, so of several made between two blocks only the last
    // takes effect.
    void setTempo(double bpm) { pendingTempo.store(bpm); }
    void setPlaying(bool p) { pendingPlaying.store(p ? 1 : 0); }

    // Published by the audio thread after each block, so that the message thread never has to read
    // the transport while it is changing.
    std::atomic<juce::int64> blocks{ 0 };
    std::atomic<float> peak{ 0.0f };
    std::atomic<double> tempo{ 120.0 }, ppq{ 0.0 };
    std::atomic<bool> playing{ false };

    void run() override
    {
        // 512 frames at 48000 Hz give 10.667 ms.
        const double blockMs = 1000.0 * blockSize / sampleRate;
        double next = juce::Time::getMillisecondCounterHiRes();
        while (!threadShouldExit())
        {
            // The callback runs just before the block is rendered. Each exchange takes the request
            // and empties the slot in one step, so a request is applied once and one that arrives
            // meanwhile waits for the next block.
            const auto stats = session.processBlocks(1, blockSize, InputSignal::silence,
                                                     [this](Transport& t, int)
                                                     {
                                                         const double bpm =
                                                             pendingTempo.exchange(0.0);
                                                         if (bpm > 0.0)
                                                             t.bpm = bpm;
                                                         const int p = pendingPlaying.exchange(-1);
                                                         if (p >= 0)
                                                             t.playing = p == 1;
                                                     });
            ++blocks;
            if (onsets != juce::File())
            {
                if (stats.peak > 0.0f && !sounding)
                {
                    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
                    onsets.appendText("onset " + juce::String((juce::int64)us) + "\n", false, false,
                                      "\n");
                }
                // There is no threshold: processBlocks leaves subnormal and non-finite samples out
                // of the peak, and anything else above zero counts as sound.
                sounding = stats.peak > 0.0f;
            }
            float old = peak.load();
            // Raises the peak but never lowers it. If writeReport resets it between the load and
            // the exchange, the exchange fails, reloads old and the comparison is made again.
            while (stats.peak > old && !peak.compare_exchange_weak(old, stats.peak))
            {
            }
            tempo.store(session.transport.bpm);
            ppq.store(session.transport.ppq);
            playing.store(session.transport.playing);

            // The schedule moves on by exact block lengths instead of starting from the current
            // time. What the cast to whole milliseconds cuts off the sleep, 0.667 of 10.667 ms, is
            // thus made up in later waits. A lag of up to 200 ms is caught up by running blocks
            // without sleep.
            next += blockMs;
            const double wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                juce::Thread::sleep((int)wait);
            else if (wait < -200.0)
                next = juce::Time::getMillisecondCounterHiRes(); // fell behind: do not race to
                                                                 // catch up
        }
    }

private:
    HostSession& session;
    const int blockSize;
    const double sampleRate;
    // 0 means that no tempo is waiting; for the play state below it is -1, because 0 stands for
    // stop.
    std::atomic<double> pendingTempo{ 0.0 };
    std::atomic<int> pendingPlaying{ -1 };
    juce::File onsets;
    bool sounding = false;
};

/** Parameter changes the plug-in announces to its host (automation). */
struct AutomationWatch : juce::AudioProcessorListener
{
    // The call can come from a different thread than the one writing reports, hence the atomic
    // fields. A last value of -1 means nothing was announced yet.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float value) override
    {
        ++count;
        last.store(value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    std::atomic<int> count{ 0 };
    std::atomic<float> last{ -1.0f };
};

/** With --stall-report: a 5 ms timer on the message thread whose longest gap is printed for
    each window of interest ("stall <label> max_gap_ms=<ms>"): how long opening or closing an
    editor (with what it posts) kept the host's message thread from its own work. */
class StallMeter : private juce::Timer
{
public:
    void begin(const char* label, double windowMs)
    {
        finish();
        current = label;
        last = juce::Time::getMillisecondCounterHiRes();
        windowStart = last;
        windowEnd = last + windowMs;
        maxGap = 0.0;
        maxGapEndsAt = 0.0;
        startTimer(5);
    }
    ~StallMeter() override { finish(); }

private:
    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now - last > maxGap)
        {
            maxGap = now - last;
            maxGapEndsAt = now - windowStart;
        }
        last = now;
        if (now >= windowEnd)
            finish();
    }
    void finish()
    {
        if (current == nullptr)
            return;
        // The gap that is still open counts too (a window that ends inside a stall).
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now - last > maxGap)
        {
            maxGap = now - last;
            maxGapEndsAt = now - windowStart;
        }
        // Where the gap ended, after the window's start: to find the step in the plug-in's log.
        std::cout << "stall " << current << " max_gap_ms=" << juce::String(maxGap, 1)
                  << " ends_at_ms=" << juce::String(maxGapEndsAt, 1) << std::endl;
        current = nullptr;
        stopTimer();
    }
    const char* current = nullptr;
    double last = 0.0, windowStart = 0.0, windowEnd = 0.0, maxGap = 0.0, maxGapEndsAt = 0.0;
};

/** What a process holds: proportional set size and private pages (clean and dirty), in kB, from
    /proc/<pid>/smaps_rollup; zero for a process that has gone. */
struct Footprint
{
    long pssKb = 0, privateKb = 0;
};

Footprint footprintOf(int pid)
{
    Footprint f;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    std::string unit;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        if (!(fields >> key >> value))
            continue;
        if (key == "Pss:")
            f.pssKb += value;
        else if (key == "Private_Clean:" || key == "Private_Dirty:")
            f.privateKb += value;
    }
    return f;
}

/** Every process below this one (helpers and the processes they started). */
std::vector<int> descendantsOfThisProcess()
{
    std::map<int, int> parentOf;
    if (DIR* proc = ::opendir("/proc"))
    {
        while (const dirent* entry = ::readdir(proc))
        {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto close = text.rfind(')'); // the name may hold spaces and brackets
            if (close == std::string::npos)
                continue;
            std::istringstream rest(text.substr(close + 1));
            std::string state;
            int ppid = 0;
            if (rest >> state >> ppid)
                parentOf[pid] = ppid;
        }
        ::closedir(proc);
    }
    std::vector<int> found;
    const int self = (int)::getpid();
    for (const auto& [pid, ppid] : parentOf)
    {
        for (int up = ppid, hops = 0; up > 1 && hops < 64; ++hops)
        {
            if (up == self)
            {
                found.push_back(pid);
                break;
            }
            const auto it = parentOf.find(up);
            up = it == parentOf.end() ? 0 : it->second;
        }
    }
    return found;
}

/** "memory <label> processes=<n> pss_kb=<> private_kb=<> host_pss_kb=<> host_private_kb=<>":
    what the processes below the host hold, and the host itself. */
void printMemory(const char* label)
{
    Footprint children;
    const auto pids = descendantsOfThisProcess();
    for (int pid : pids)
    {
        const auto f = footprintOf(pid);
        children.pssKb += f.pssKb;
        children.privateKb += f.privateKb;
    }
    const auto host = footprintOf((int)::getpid());
    std::cout << "memory " << label << " processes=" << pids.size() << " pss_kb=" << children.pssKb
              << " private_kb=" << children.privateKb << " host_pss_kb=" << host.pssKb
              << " host_private_kb=" << host.privateKb << std::endl;
}

class Session : private juce::Timer
{
public:
    Session(HostSession& s, const juce::StringArray& args)
        : host(s), audio(s, option(args, "--block", "512").getIntValue(),
                         option(args, "--rate", "48000").getDoubleValue())
    {
        control =
            juce::File::getCurrentWorkingDirectory().getChildFile(option(args, "--control", ""));
        report =
            juce::File::getCurrentWorkingDirectory().getChildFile(option(args, "--report", ""));
        hasControl = option(args, "--control", "").isNotEmpty();
        hasReport = option(args, "--report", "").isNotEmpty();
        deadline = juce::Time::getMillisecondCounterHiRes() +
                   1000.0 * option(args, "--seconds", "60").getDoubleValue();

        host.transport.bpm = option(args, "--tempo", "120").getDoubleValue();
        host.transport.playing = args.contains("--playing");
        host.getPlugin().addListener(&automation);
        if (option(args, "--onsets", "").isNotEmpty())
            audio.recordOnsetsTo(juce::File::getCurrentWorkingDirectory().getChildFile(
                option(args, "--onsets", "")));

        measureStalls = args.contains("--stall-report");
        if (measureStalls)
        {
            // A DAW shows its own window long before a plug-in's editor: the host's first window
            // (its X connection's and its desktop's set-up) is not the editor's cost.
            hostWindow.setSize(200, 100);
            hostWindow.setTopLeftPosition(600, 0);
            hostWindow.addToDesktop(0);
            hostWindow.setVisible(true);
        }
        measureMemory = args.contains("--memory-report");
        // More instances of the plug-in, whose editors open and close with the first one's (as
        // a host restoring a session with several plug-in windows).
        const int editors = juce::jlimit(1, 16, option(args, "--editors", "1").getIntValue());
        for (int i = 1; i < editors; ++i)
        {
            juce::String error;
            const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(args[1]);
            if (auto more =
                    HostSession::load(bundle, option(args, "--rate", "48000").getDoubleValue(),
                                      option(args, "--block", "512").getIntValue(), error))
                extraHosts.push_back(std::move(more));
            else
                std::cerr << "quilo_testhost: another instance: " << error << "\n";
        }
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double editorAfterMs = option(args, "--editor-after", "0").getDoubleValue();
        if (measureStalls && editorAfterMs > 0.0)
            stalls.begin("idle", juce::jmax(0.0, editorAfterMs - 200.0)); // the reference
        reopenAfterMs = option(args, "--reopen-after", "0").getDoubleValue();
        if (editorAfterMs > 0.0)
            openEditorAtMs = now + editorAfterMs;
        else
            openEditor();

        audio.startThread(juce::Thread::Priority::high);
        startTimer(openEditorAtMs > 0.0 || reopenAfterMs > 0.0 ? 5 : 50);
    }

    void openEditor()
    {
        if (measureMemory)
            printMemory(reopenAtMs == 0.0 ? "before_open" : "before_reopen");
        if (measureStalls)
            stalls.begin("open", kStallWindowMs);
        editor.reset(host.getPlugin().createEditorIfNeeded());
        if (editor != nullptr)
        {
            editor->setTopLeftPosition(0, 0);
            editor->addToDesktop(0);
            editor->setVisible(true);
            std::cout << "editor: " << editor->getWidth() << "x" << editor->getHeight()
                      << std::endl;
        }
        for (size_t i = 0; i < extraHosts.size(); ++i)
        {
            auto& more =
                extraEditors.emplace_back(extraHosts[i]->getPlugin().createEditorIfNeeded());
            if (more == nullptr)
                continue;
            more->setTopLeftPosition(40 * (int)(i + 1), 40 * (int)(i + 1));
            more->addToDesktop(0);
            more->setVisible(true);
        }
        if (reopenAfterMs > 0.0 && reopenAtMs == 0.0)
            reopenAtMs = juce::Time::getMillisecondCounterHiRes() + reopenAfterMs;
    }

    ~Session() override
    {
        stopTimer();
        writeReport();
        // The editor goes before the audio stops and long before the plug-in is destroyed.
        closeEditors();
        audio.stopThread(2000);
        host.getPlugin().removeListener(&automation);
    }

    // An opening that is still due counts as an editor, since its outcome is not known when
    // runEditorSession asks.
    bool hasEditor() const { return editor != nullptr || openEditorAtMs > 0.0; }

private:
    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now > deadline)
            return quit();
        if (openEditorAtMs > 0.0 && now >= openEditorAtMs)
        {
            openEditorAtMs = 0.0;
            openEditor();
        }
        if (reopenAtMs > 0.0 && now >= reopenAtMs)
        {
            reopenAtMs = -1.0; // once
            if (measureStalls)
                stalls.begin("close", kReopenPauseMs - 100.0);
            closeEditors();
            openEditorAtMs = now + kReopenPauseMs; // as a user closes it and opens it again
        }
        if (!hasControl || !control.existsAsFile())
            return;

        const auto text = control.loadFileAsString();
        if (text.length() <= consumed)
            return;
        const auto fresh = text.substring(consumed);
        const int lastBreak = fresh.lastIndexOfChar('\n');
        if (lastBreak < 0)
            return; // a line still being written
        consumed += lastBreak + 1;

        for (const auto& line : juce::StringArray::fromLines(fresh.substring(0, lastBreak)))
        {
            const auto command = line.trim();
            if (command.startsWith("tempo "))
                audio.setTempo(command.fromFirstOccurrenceOf(" ", false, false).getDoubleValue());
            else if (command == "play")
                audio.setPlaying(true);
            else if (command == "stop")
                audio.setPlaying(false);
            else if (command == "report")
                writeReport();
            else if (command == "quit")
                return quit();
            else if (command == "fork-child")
                forkChild();
            else if (command == "close")
                closeEditors();
            else if (command == "open" && editor == nullptr)
                openEditor();
        }
    }

    void closeEditors()
    {
        extraEditors.clear();
        editor.reset();
    }

    void writeReport()
    {
        // Reading the peak also resets it, so each report starts a new measuring span. The volume
        // reads -1 if the plug-in has no such parameter.
        const auto line = "blocks=" + juce::String(audio.blocks.load()) +
                          " playing=" + juce::String(audio.playing.load() ? 1 : 0) +
                          " tempo=" + juce::String(audio.tempo.load(), 2) +
                          " ppq=" + juce::String(audio.ppq.load(), 3) +
                          " peak=" + juce::String(audio.peak.exchange(0.0f), 4) +
                          " volume=" + juce::String(host.getParameter("volume"), 4) +
                          " automation=" + juce::String(automation.count.load()) +
                          " lastAutomation=" + juce::String(automation.last.load(), 4);
        if (hasReport)
            report.replaceWithText(line + "\n", false, false, "\n");
        std::cout << "report: " << line << std::endl;
    }

    /** As a host that forks a child of its own (without exec, as some do for crash handlers or
        workers): the child holds copies of every descriptor this process has, the plug-in's
        included, until it is killed. */
    void forkChild()
    {
        const pid_t child = ::fork();
        if (child == 0)
        {
            for (;;)
                ::pause();
        }
        std::cout << "forked child: " << child << std::endl;
    }

    // Only ends the dispatch loop; the final report and the teardown follow in the destructor.
    void quit()
    {
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    HostSession& host;
    AudioLoop audio;
    AutomationWatch automation;
    juce::Component hostWindow;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::vector<std::unique_ptr<HostSession>> extraHosts;
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> extraEditors;
    bool measureMemory = false;
    juce::File control, report;
    bool hasControl = false, hasReport = false;
    int consumed = 0;
    double deadline = 0.0;
    static constexpr double kReopenPauseMs = 1000.0;
    static constexpr double kStallWindowMs = 2000.0;
    bool measureStalls = false;
    StallMeter stalls;
    double openEditorAtMs = 0.0, reopenAfterMs = 0.0, reopenAtMs = 0.0;
};
} // namespace

int runEditorSession(HostSession& session, const juce::StringArray& args)
{
    // As a host that never waits for its children (they are reaped by the kernel): waitpid
    // on them then fails with ECHILD.
    if (args.contains("--ignore-sigchld"))
        ::signal(SIGCHLD, SIG_IGN);
    auto s = std::make_unique<Session>(session, args);
    if (!s->hasEditor())
    {
        std::cerr << "quilo_testhost: the plug-in created no editor\n";
        return 1;
    }
    juce::MessageManager::getInstance()->runDispatchLoop();
    s.reset();
    return 0;
}
} // namespace quilo::host
