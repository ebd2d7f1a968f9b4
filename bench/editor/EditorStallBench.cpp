// bench_editor_stall: how long opening and closing the plug-in's editor keeps the host's message
// thread from its own work, in the VST3 test host (run it on a display, e.g. through
// tests/e2e/with-xvfb.sh), and what the plug-in's helper processes hold while no editor is open.
// The host runs a 5 ms timer on its message thread and prints the longest gap between its ticks
// around each step (quilo_testhost --stall-report): the editor opened 1.5 s after the plug-in
// (the spare helper ready), closed a few seconds later, and opened again a second after that.
// Measured in four hosts: an ordinary one; one that ignores SIGCHLD (the kernel reaps the
// helpers; every wait on them fails with ECHILD), whose every close used to stall for 1.05 s;
// one with four instances whose editors open and close at once (as a host restoring a session);
// and one where the spare helper ends after 500 ms unused (as it does after
// kSpareHelperUnusedSeconds), so that the editor opens without one.
//
// Printed as ratios: each step's median longest gap to one frame (16.7 ms, the goal) and to the
// reference measured in the same run, the longest gap of the host's idle second before the editor
// opens; the SIGCHLD-ignoring host's close to the ordinary one's; and the memory of the processes
// below the host (quilo_testhost --memory-report: PSS and private pages of the helpers and
// WebKit's processes) just before the editor opens, with the spare waiting and after it ended,
// to the goal of 20 MB beyond the host, beside the host's own.
//
//   bench_editor_stall [runs per host, default 5]
#include "support/BuiltBundle.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kIdleMemoryGoalMb = 20.0;

double median(std::vector<double> v)
{
    if (v.empty())
        return -1.0;
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct HostKind
{
    const char* name;
    juce::StringArray options;
    const char* spareLifetimeMs; // nullptr: the plug-in's own
};

const std::array<HostKind, 4> kHosts{ {
    { "ordinary host, one editor", {}, nullptr },
    { "host ignoring SIGCHLD, one editor", { "--ignore-sigchld" }, nullptr },
    { "four editors opened and closed at once", { "--editors", "4" }, nullptr },
    { "one editor, the spare ended unused before the opening", {}, "500" },
} };

/** One host run: its lines "stall <label> max_gap_ms=<ms>" in order (the second "open" is
    "reopen") and "memory <label> ... pss_kb=<> private_kb=<> host_pss_kb=<>", as
    "mem:<label>:pss" etc. Empty when the host failed. */
std::map<juce::String, double> runHost(const juce::File& host, const juce::File& bundle,
                                       const HostKind& kind)
{
    // Eight seconds: the reopening's window (2 s after 5.5 s) ends before the host quits.
    juce::StringArray args{
        host.getFullPathName(), "editor", bundle.getFullPathName(), "--seconds", "8",
        "--editor-after",       "1500",   "--reopen-after",         "3000",      "--stall-report",
        "--memory-report"
    };
    args.addArray(kind.options);
    if (kind.spareLifetimeMs != nullptr)
        setenv("QUILO_SPARE_HELPER_UNUSED_MS", kind.spareLifetimeMs, 1);
    else
        unsetenv("QUILO_SPARE_HELPER_UNUSED_MS");
    juce::ChildProcess child;
    std::map<juce::String, double> values;
    const bool started = child.start(args, juce::ChildProcess::wantStdOut);
    unsetenv("QUILO_SPARE_HELPER_UNUSED_MS");
    if (!started)
        return values;
    const auto output = child.readAllProcessOutput();
    if (!child.waitForProcessToFinish(30000) || child.getExitCode() != 0)
        return {};
    for (const auto& line : juce::StringArray::fromLines(output))
    {
        if (line.startsWith("stall "))
        {
            auto label = line.fromFirstOccurrenceOf("stall ", false, false)
                             .upToFirstOccurrenceOf(" ", false, false);
            if (label == "open" && values.count("open") != 0)
                label = "reopen";
            values[label] =
                line.fromFirstOccurrenceOf("max_gap_ms=", false, false).getDoubleValue();
        }
        else if (line.startsWith("memory "))
        {
            const auto label = line.fromFirstOccurrenceOf("memory ", false, false)
                                   .upToFirstOccurrenceOf(" ", false, false);
            for (const char* key : { "pss_kb", "private_kb", "host_pss_kb" })
                values["mem:" + label + ":" + key] =
                    line.fromFirstOccurrenceOf(juce::String(" ") + key + "=", false, false)
                        .getDoubleValue() /
                    1024.0;
        }
    }
    return values;
}
} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? juce::jmax(1, std::atoi(argv[1])) : 5;
    const auto built = alc::test::findBuiltBundle();
    const auto host = juce::File(QUILO_BINARY_DIR).getChildFile("tools/testhost/quilo_testhost");
    if (!built.isDirectory() || !host.existsAsFile())
    {
        std::fprintf(stderr, "build QuiloPlugin_VST3 and quilo_testhost first\n");
        return 1;
    }
    juce::TemporaryFile homeHolder;
    const auto home = homeHolder.getFile();
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto& bundle = built;

    const std::array<const char*, 4> steps{ "idle", "open", "close", "reopen" };
    std::array<std::map<juce::String, std::vector<double>>, kHosts.size()> samples;
    int failed = 0;
    for (int r = 0; r < runs; ++r)
        for (size_t h = 0; h < kHosts.size(); ++h) // interleaved: a busy moment hits all alike
        {
            const auto values = runHost(host, bundle, kHosts[h]);
            if (!std::all_of(steps.begin(), steps.end(),
                             [&](const char* s) { return values.count(s) != 0; }))
            {
                ++failed;
                continue;
            }
            for (const auto& [label, value] : values)
                samples[h][label].push_back(value);
        }

    std::printf("editor stall on the host's message thread (longest gap of a 5 ms timer), "
                "median of %d runs per host%s\n",
                runs, failed > 0 ? " (some runs failed)" : "");
    double worstOpenClose = 0.0;
    for (size_t h = 0; h < kHosts.size(); ++h)
    {
        auto& s = samples[h];
        const double idle = median(s["idle"]);
        std::printf("%s:\n", kHosts[h].name);
        for (const char* step : steps)
        {
            const double ms = median(s[step]);
            if (juce::String(step) != "idle")
                worstOpenClose = juce::jmax(worstOpenClose, ms);
            std::printf("  %-6s %8.1f ms   x%.2f of one frame (goal <= 1)   x%.2f of idle\n", step,
                        ms, ms / kFrameMs, idle > 0.0 ? ms / idle : 0.0);
        }
    }
    std::printf("worst open/close step of all hosts: %.1f ms = x%.2f of one frame (goal <= 1) %s\n",
                worstOpenClose, worstOpenClose / kFrameMs,
                worstOpenClose <= kFrameMs ? "OK" : "MISSED");
    const double closeOrdinary = median(samples[0]["close"]);
    const double closeIgnoring = median(samples[1]["close"]);
    if (closeOrdinary > 0.0)
        std::printf(
            "close, SIGCHLD ignored / ordinary: x%.2f (goal: about 1; it was 1.05 s more)\n",
            closeIgnoring / closeOrdinary);

    std::printf("\nmemory below the host while no editor is open (PSS / private of the helpers "
                "and WebKit's processes), medians:\n");
    auto printMemory = [&](const char* what, size_t h, const char* label)
    {
        auto& s = samples[h];
        const auto key = juce::String("mem:") + label + ":";
        const double pss = median(s[key + "pss_kb"]), priv = median(s[key + "private_kb"]);
        std::printf("  %-52s PSS %6.1f MB = x%.2f of %.0f MB, private %6.1f MB = x%.2f; host "
                    "itself PSS %.1f MB\n",
                    what, pss, pss / kIdleMemoryGoalMb, kIdleMemoryGoalMb, priv,
                    priv / kIdleMemoryGoalMb, median(s[key + "host_pss_kb"]));
    };
    printMemory("spare waiting (1.5 s after the plug-in loaded)", 0, "before_open");
    printMemory("spare waiting (1 s after the editor closed)", 0, "before_reopen");
    printMemory("spare ended unused (goal)", 3, "before_open");
    return failed == runs * (int)kHosts.size() ? 1 : 0;
}
