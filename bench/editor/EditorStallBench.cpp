// bench_editor_stall: how long opening and closing the plug-in's editor keeps the host's message
// thread from its own work, in the VST3 test host (run it on a display, e.g. through
// tests/e2e/with-xvfb.sh). The host runs a 5 ms timer on its message thread and prints the
// longest gap between its ticks around each step (quilo_testhost --stall-report): the editor
// opened 1.5 s after the plug-in (the spare helper ready), closed a few seconds later, and opened
// again a second after that. The same is measured in a host that ignores SIGCHLD (the kernel
// reaps the helpers; every wait on them fails with ECHILD), whose every close used to stall for
// 1.05 s.
//
// Printed as ratios: each step's median longest gap to one frame (16.7 ms, the goal) and to the
// reference measured in the same run, the longest gap of the host's idle second before the editor
// opens; and the SIGCHLD-ignoring host's close to the ordinary one's.
//
//   bench_editor_stall [runs per host, default 5]
#include "support/BuiltBundle.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <vector>

namespace
{
constexpr double kFrameMs = 1000.0 / 60.0;

double median(std::vector<double> v)
{
    if (v.empty())
        return -1.0;
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

/** One host run's lines "stall <label> max_gap_ms=<ms>", in order; the second "open" is
    "reopen". Empty when the host failed. */
std::map<juce::String, double> runHost(const juce::File& host, const juce::File& bundle,
                                       bool ignoreSigchld)
{
    juce::StringArray args{
        host.getFullPathName(), "editor", bundle.getFullPathName(), "--seconds", "7",
        "--editor-after",       "1500",   "--reopen-after",         "3000",      "--stall-report"
    };
    if (ignoreSigchld)
        args.add("--ignore-sigchld");
    juce::ChildProcess child;
    std::map<juce::String, double> stalls;
    if (!child.start(args, juce::ChildProcess::wantStdOut))
        return stalls;
    const auto output = child.readAllProcessOutput();
    if (!child.waitForProcessToFinish(30000) || child.getExitCode() != 0)
        return {};
    for (const auto& line : juce::StringArray::fromLines(output))
    {
        if (!line.startsWith("stall "))
            continue;
        auto label = line.fromFirstOccurrenceOf("stall ", false, false)
                         .upToFirstOccurrenceOf(" ", false, false);
        if (label == "open" && stalls.count("open") != 0)
            label = "reopen";
        stalls[label] = line.fromFirstOccurrenceOf("max_gap_ms=", false, false).getDoubleValue();
    }
    return stalls;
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
    std::array<std::map<juce::String, std::vector<double>>, 2> samples; // [ignoreSigchld]
    int failed = 0;
    for (int r = 0; r < runs; ++r)
        for (int ignore = 0; ignore < 2; ++ignore)
        {
            const auto stalls = runHost(host, bundle, ignore == 1);
            if (stalls.size() != steps.size())
            {
                ++failed;
                continue;
            }
            for (const auto& [label, ms] : stalls)
                samples[(size_t)ignore][label].push_back(ms);
        }

    std::printf("editor stall on the host's message thread (longest gap of a 5 ms timer), "
                "median of %d runs per host%s\n",
                runs, failed > 0 ? " (some runs failed)" : "");
    for (int ignore = 0; ignore < 2; ++ignore)
    {
        auto& s = samples[(size_t)ignore];
        const double idle = median(s["idle"]);
        std::printf("%s:\n", ignore == 1 ? "host ignoring SIGCHLD" : "ordinary host");
        for (const char* step : steps)
        {
            const double ms = median(s[step]);
            std::printf("  %-6s %8.1f ms   x%.2f of one frame (goal <= 1)   x%.2f of idle\n", step,
                        ms, ms / kFrameMs, idle > 0.0 ? ms / idle : 0.0);
        }
    }
    const double closeOrdinary = median(samples[0]["close"]);
    const double closeIgnoring = median(samples[1]["close"]);
    if (closeOrdinary > 0.0)
        std::printf(
            "close, SIGCHLD ignored / ordinary: x%.2f (goal: about 1; it was 1.05 s more)\n",
            closeIgnoring / closeOrdinary);
    return failed == runs * 2 ? 1 : 0;
}
