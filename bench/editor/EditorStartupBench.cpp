// bench_editor_startup: opens the plug-in's editor in the VST3 test host several times (run it
// on a display, e.g. through tests/e2e/with-xvfb.sh) and prints, from the plug-in's log, where
// the time goes from the editor's constructor to the page's first paint: the native window
// (peer), the loading overlay, the web view's helper process handing over its window, the
// first request to the resource provider, the page's first script and its first paint. Goals,
// as ratios: constructor -> first paint (median) <= 150 ms with the plug-in just loaded, <= 60 ms
// on a reopening; the overlay on screen within one frame (16.7 ms) of the constructor. The
// reference, measured in the same run, is the host loading and describing the plug-in without an
// editor.
//
// All runs share one cache folder (XDG_CACHE_HOME: the GStreamer registry that WebKit's web
// process builds, the shader cache) as a user's machine does; one warm-up run that fills it is
// not counted. Each opening is measured three ways: with the plug-in, 1.5 s after it, and a
// second opening in the same process, a second after the first one closed. With --before, a second
// bundle (an earlier build) is measured in the same run, its runs interleaved with the current
// build's.
//
//   bench_editor_startup [runs per way, default 7] [--before <Quilo Plugin.vst3 of another build>]
#include "support/BuiltBundle.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double kFrameMs = 1000.0 / 60.0;

/** A bundle whose ui folder is the benchmark page. */
juce::File makeBenchBundle(const juce::File& built, const juce::File& where)
{
    const auto contents = alc::test::makeBundleAround(built, where);
    juce::File(QUILO_SOURCE_DIR)
        .getChildFile("bench/editor/ui")
        .copyDirectoryTo(contents.getChildFile("Resources/ui"));
    return contents.getParentDirectory();
}

/** The number after `key` on the first log line that contains `marker`, or -1. */
double valueOf(const juce::String& log, const juce::String& marker, const juce::String& key)
{
    const int at = log.indexOf(marker);
    if (at < 0)
        return -1.0;
    const auto line = log.substring(at).upToFirstOccurrenceOf("\n", false, false);
    if (!line.contains(key))
        return -1.0;
    return line.fromFirstOccurrenceOf(key, false, false).getDoubleValue();
}

double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0.0; }), v.end());
    if (v.empty())
        return -1.0;
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

bool runHost(const juce::StringArray& args, int timeoutMs)
{
    juce::ChildProcess child;
    if (!child.start(args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    child.readAllProcessOutput(); // drains the pipe until the host exits
    return child.waitForProcessToFinish(timeoutMs) && child.getExitCode() == 0;
}

// The milestones of one opening, in milliseconds after the editor's constructor (-1: missing).
enum Step
{
    peer,
    overlay,
    webViewStart,
    attached,
    childReady,
    firstRequest,
    firstScript,
    firstPaint,
    firstEndpoint,
    stepCount
};
constexpr std::array<const char*, stepCount> kStepNames{
    "native window (peer)",        "loading overlay on screen",
    "web view creation starts",    "web view made, first page asked",
    "helper's window embedded",    "resource provider's first request",
    "page's first script",         "page's first paint",
    "page's first endpoint answer"
};
using Steps = std::array<double, stepCount>;

Steps stepsFrom(const juce::String& log)
{
    Steps s{};
    s[peer] = valueOf(log, "[STARTUP] T0.5 peer_ready", "rel_ms=");
    s[overlay] = valueOf(log, "[STARTUP] overlay_shown", "rel_ms=");
    if (s[overlay] < 0.0 && log.contains("overlay (linux): attached"))
        s[overlay] = s[peer]; // builds that did not log it created it right after the peer line
    s[webViewStart] = valueOf(log, "[STARTUP] T1 createWebView_start", "rel_ms=");
    s[childReady] = valueOf(log, "[STARTUP] webview_child_ready", "rel_ms=");
    s[attached] = valueOf(log, "[STARTUP] T1.5 webview_attached", "rel_ms=");
    if (s[childReady] < 0.0)
        s[childReady] = s[attached];
    s[firstRequest] = valueOf(log, "[STARTUP] first_resource_request", "rel_ms=");
    s[firstScript] = valueOf(log, "[UI] BENCH first_script", "c_rel_ms=");
    const double paintSeen = valueOf(log, "[UI] BENCH first_paint", "c_rel_ms=");
    const double paintAgo = valueOf(log, "[UI] BENCH first_paint", "ago_ms=");
    s[firstPaint] = paintSeen >= 0.0 && paintAgo >= 0.0 ? paintSeen - paintAgo : -1.0;
    s[firstEndpoint] = valueOf(log, "[UI] BENCH first_endpoint", "c_rel_ms=");
    return s;
}

// How the editor is opened: with the plug-in (the host opens both at once), some time after the
// plug-in was created (a user opening it after inserting it), and again in the same process a
// second after it was closed.
struct Mode
{
    const char* name;
    juce::StringArray hostOptions;
    double seconds;
    double goalFirstPaintMs;
};
const std::array<Mode, 3> kModes{ {
    { "opened with the plug-in", {}, 3.0, 150.0 },
    { "opened 1.5 s after the plug-in", { "--editor-after", "1500" }, 4.5, 150.0 },
    { "opened again in the same process, 1 s after closing",
      { "--reopen-after", "1500" },
      5.5,
      60.0 },
} };

struct Variant
{
    const char* name;
    juce::File bundle;
    std::array<std::array<std::vector<double>, stepCount>, kModes.size()> steps;
};

void printVariant(const Variant& v, size_t mode, double reference)
{
    const auto& steps = v.steps[mode];
    Steps m{};
    for (int i = 0; i < stepCount; ++i)
        m[(size_t)i] = median(steps[(size_t)i]);
    std::printf("\n%s, %s: %zu runs, medians in ms after the editor's constructor (step: time "
                "since the step before)\n",
                v.name, kModes[mode].name, steps[0].size());
    double previous = 0.0;
    for (int i = 0; i < stepCount; ++i)
    {
        const double at = m[(size_t)i];
        if (at < 0.0)
        {
            std::printf("  %-40s      -\n", kStepNames[(size_t)i]);
            continue;
        }
        std::printf("  %-40s %7.1f   (+%.1f)\n", kStepNames[(size_t)i], at, at - previous);
        if (i != overlay) // the overlay runs beside the web view's path, not on it
            previous = at;
    }
    const double paint = m[firstPaint], overlayAt = m[overlay];
    const double goal = kModes[mode].goalFirstPaintMs;
    std::printf(
        "  constructor -> first paint   median %7.1f ms = %.2f x the goal (<= %.0f ms) %s\n", paint,
        paint / goal, goal, paint >= 0.0 && paint <= goal ? "OK" : "MISSED");
    std::printf("  constructor -> overlay shown median %7.1f ms = %.2f x one frame (%.1f ms) %s\n",
                overlayAt, overlayAt / kFrameMs, kFrameMs,
                overlayAt >= 0.0 && overlayAt <= kFrameMs ? "OK" : "MISSED");
    if (reference > 0.0)
        std::printf("  first paint = %.2f x the host loading and describing the plug-in\n",
                    paint / reference);
}
} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    juce::File before;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        if (arg == "--before" && i + 1 < argc)
            before = juce::File(juce::String(argv[++i]));
        else
            runs = std::max(1, arg.getIntValue());
    }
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
    if (before != juce::File() && !before.isDirectory())
    {
        std::fprintf(stderr, "--before: no bundle at %s\n", before.getFullPathName().toRawUTF8());
        return 1;
    }

    std::vector<Variant> variants;
    if (before != juce::File())
        variants.push_back({ "before (--before bundle)",
                             makeBenchBundle(before, work.getChildFile("before")),
                             {} });
    variants.push_back({ "this build", makeBenchBundle(built, work.getChildFile("current")), {} });

    const auto cache = work.getChildFile("cache");
    cache.createDirectory();
    ::setenv("XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8(), 1);

    std::vector<double> describeMs;
    int counter = 0;
    for (int run = -1; run < runs; ++run) // run -1 warms the cache and is not counted
        for (size_t mode = 0; mode < kModes.size(); ++mode)
            for (auto& v : variants)
            {
                const auto home = work.getChildFile("home-" + juce::String(counter++));
                home.createDirectory();
                ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

                const double t0 = juce::Time::getMillisecondCounterHiRes();
                runHost({ host.getFullPathName(), "describe", v.bundle.getFullPathName() }, 60000);
                const double describe = juce::Time::getMillisecondCounterHiRes() - t0;

                juce::StringArray args{ host.getFullPathName(), "editor",
                                        v.bundle.getFullPathName(), "--seconds",
                                        juce::String(kModes[mode].seconds) };
                args.addArray(kModes[mode].hostOptions);
                runHost(args, 60000);
                auto log = home.getChildFile("Music/Cratewell/diagnostics.log").loadFileAsString();
                home.deleteRecursively();
                if (run < 0)
                    continue;
                // The last opening is the one measured (the second one when reopening).
                log = log.substring(juce::jmax(0, log.lastIndexOf("[STARTUP] T0 editor_ctor")));
                const auto s = stepsFrom(log);
                for (int i = 0; i < stepCount; ++i)
                    v.steps[mode][(size_t)i].push_back(s[(size_t)i]);
                describeMs.push_back(describe);
                std::printf("%s, %s, run %d: overlay %.1f, helper ready %.1f, first request "
                            "%.1f, first script %.1f, first paint %.1f ms; host describe %.1f ms\n",
                            v.name, kModes[mode].name, run + 1, s[overlay], s[childReady],
                            s[firstRequest], s[firstScript], s[firstPaint], describe);
            }

    const double reference = median(describeMs);
    for (size_t mode = 0; mode < kModes.size(); ++mode)
        for (const auto& v : variants)
            printVariant(v, mode, reference);
    std::printf("\nreference: host load + describe, median %.1f ms\n", reference);

    work.deleteRecursively();
    return 0;
}
