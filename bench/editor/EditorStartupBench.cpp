// bench_editor_startup: opens the plug-in's editor in the VST3 test host several times (run it
// on a display, e.g. through tests/e2e/with-xvfb.sh) and prints, from the plug-in's log, the
// milliseconds from the editor's constructor to the web view being attached, to the page's
// first script (its first request answered) and to its first endpoint answer. The reference,
// measured in the same run, is the host loading and describing the plug-in without an editor.
//
//   bench_editor_startup [runs]
#include "support/BuiltBundle.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{
/** A bundle whose ui folder is the benchmark page. */
juce::File makeBenchBundle(const juce::File& built, const juce::File& where)
{
    const auto contents = alc::test::makeBundleAround(built, where);
    juce::File(QUILO_SOURCE_DIR)
        .getChildFile("bench/editor/ui")
        .copyDirectoryTo(contents.getChildFile("Resources/ui"));
    return contents.getParentDirectory();
}

double relMsOf(const juce::String& log, const juce::String& marker, const juce::String& key)
{
    const int at = log.indexOf(marker);
    if (at < 0)
        return -1.0;
    const auto tail = log.substring(at).upToFirstOccurrenceOf("\n", false, false);
    return tail.fromFirstOccurrenceOf(key, false, false).getDoubleValue();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool runHost(const juce::StringArray& args, int timeoutMs)
{
    juce::ChildProcess child;
    if (!child.start(args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    child.readAllProcessOutput(); // drains the pipe until the host exits
    return child.waitForProcessToFinish(timeoutMs) && child.getExitCode() == 0;
}
} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (std::getenv("DISPLAY") == nullptr)
    {
        std::fprintf(
            stderr,
            "bench_editor_startup needs a display (run it through tests/e2e/with-xvfb.sh)\n");
        return 2;
    }

    std::string base = "/tmp/quilo-bench-startup-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr)
        return 1;
    const juce::File work(base);
    const auto built = alc::test::findBuiltBundle();
    const auto host = juce::File(QUILO_BINARY_DIR).getChildFile("tools/testhost/quilo_testhost");
    if (!built.isDirectory() || !host.existsAsFile())
    {
        std::fprintf(stderr, "build QuiloPlugin_VST3 and quilo_testhost first\n");
        return 1;
    }
    const auto bundle = makeBenchBundle(built, work);

    std::vector<double> attached, firstScript, firstEndpoint, describeMs;
    for (int run = 0; run < runs; ++run)
    {
        const auto home = work.getChildFile("home-" + juce::String(run));
        home.createDirectory();
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

        const double t0 = juce::Time::getMillisecondCounterHiRes();
        runHost({ host.getFullPathName(), "describe", bundle.getFullPathName() }, 60000);
        describeMs.push_back(juce::Time::getMillisecondCounterHiRes() - t0);

        runHost({ host.getFullPathName(), "editor", bundle.getFullPathName(), "--seconds", "4" },
                60000);
        const auto log = home.getChildFile("Music/Cratewell/diagnostics.log").loadFileAsString();
        attached.push_back(relMsOf(log, "[STARTUP] T1.5 webview_attached", "rel_ms="));
        firstScript.push_back(relMsOf(log, "[UI] BENCH first_script", "c_rel_ms="));
        firstEndpoint.push_back(relMsOf(log, "[UI] BENCH first_endpoint", "c_rel_ms="));
        std::printf("run %d: attached %.1f ms, first script %.1f ms, first endpoint %.1f ms, host "
                    "describe %.1f ms\n",
                    run + 1, attached.back(), firstScript.back(), firstEndpoint.back(),
                    describeMs.back());
    }

    const double reference = median(describeMs);
    auto line = [reference](const char* what, double ms)
    {
        std::printf("%-44s median %8.1f ms  (%.2fx the host loading the plug-in)\n", what, ms,
                    reference > 0.0 ? ms / reference : 0.0);
    };
    std::printf("\n%d runs\n", runs);
    line("editor constructed -> web view attached", median(attached));
    line("editor constructed -> page's first script", median(firstScript));
    line("editor constructed -> first endpoint answered", median(firstEndpoint));
    std::printf("%-44s median %8.1f ms\n", "reference: host load + describe", reference);

    work.deleteRecursively();
    return 0;
}
