#include "EditorWindow.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace quilo::host
{
namespace
{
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

    void setTempo(double bpm) { pendingTempo.store(bpm); }
    void setPlaying(bool p) { pendingPlaying.store(p ? 1 : 0); }

    std::atomic<juce::int64> blocks{ 0 };
    std::atomic<float> peak{ 0.0f };
    std::atomic<double> tempo{ 120.0 }, ppq{ 0.0 };
    std::atomic<bool> playing{ false };

    void run() override
    {
        const double blockMs = 1000.0 * blockSize / sampleRate;
        double next = juce::Time::getMillisecondCounterHiRes();
        while (!threadShouldExit())
        {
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
                sounding = stats.peak > 0.0f;
            }
            float old = peak.load();
            while (stats.peak > old && !peak.compare_exchange_weak(old, stats.peak))
            {
            }
            tempo.store(session.transport.bpm);
            ppq.store(session.transport.ppq);
            playing.store(session.transport.playing);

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
    std::atomic<double> pendingTempo{ 0.0 };
    std::atomic<int> pendingPlaying{ -1 };
    juce::File onsets;
    bool sounding = false;
};

/** Parameter changes the plug-in announces to its host (automation). */
struct AutomationWatch : juce::AudioProcessorListener
{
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
        windowEnd = last + windowMs;
        maxGap = 0.0;
        startTimer(5);
    }
    ~StallMeter() override { finish(); }

private:
    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        maxGap = juce::jmax(maxGap, now - last);
        last = now;
        if (now >= windowEnd)
            finish();
    }
    void finish()
    {
        if (current == nullptr)
            return;
        // The gap that is still open counts too (a window that ends inside a stall).
        maxGap = juce::jmax(maxGap, juce::Time::getMillisecondCounterHiRes() - last);
        std::cout << "stall " << current << " max_gap_ms=" << juce::String(maxGap, 1) << std::endl;
        current = nullptr;
        stopTimer();
    }
    const char* current = nullptr;
    double last = 0.0, windowEnd = 0.0, maxGap = 0.0;
};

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
        if (reopenAfterMs > 0.0 && reopenAtMs == 0.0)
            reopenAtMs = juce::Time::getMillisecondCounterHiRes() + reopenAfterMs;
    }

    ~Session() override
    {
        stopTimer();
        writeReport();
        // The editor goes before the audio stops and long before the plug-in is destroyed.
        editor.reset();
        audio.stopThread(2000);
        host.getPlugin().removeListener(&automation);
    }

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
            editor.reset();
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
                editor.reset();
            else if (command == "open" && editor == nullptr)
                openEditor();
        }
    }

    void writeReport()
    {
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

    void quit()
    {
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    HostSession& host;
    AudioLoop audio;
    AutomationWatch automation;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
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
