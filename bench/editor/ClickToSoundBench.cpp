// bench_click_to_sound: the plug-in's editor in the VST3 test host (run it on a display, e.g.
// through tests/e2e/with-xvfb.sh) with a page that plays a fresh render per run, first with a
// prefetch hit, then without. For each run it prints the milliseconds from the page's
// "playElement" call to the first non-silent output sample (the host's record) and to the page
// receiving "playbackStarted", then median and 90th percentile of each against its goal, and
// how the time splits. Page and host share the machine's wall clock.
//
//   bench_click_to_sound [runs per mode, default 20] [block size, default 512]
#include "support/BuiltBundle.h"
#include "support/HttpTestServer.h"
#include "support/OggEncoding.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>
#include <vector>

namespace
{
// One "BENCH run" line of the plug-in's log. t0, started and onset are wall-clock milliseconds, so
// they can be subtracted from one another; onset stays -1 when no sound was matched to the run.
struct Run
{
    juce::String mode;
    double t0 = 0, started = 0, onset = -1;
    int loadMs = 0;
    bool prefetchHit = false;
};

// Nearest-rank percentile: the result is a measured value, never an average of two. With 20
// values, p = 0.9 gives ceil(18) - 1 = 17, the 18th smallest, and p = 0.5 gives index 9, the 10th
// smallest. Taking v by value lets it sort without reordering the caller's samples. An empty list
// gives -1.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1.0;
    std::sort(v.begin(), v.end());
    const auto index =
        (size_t)std::min<double>((double)v.size() - 1.0, std::ceil(p * (double)v.size()) - 1.0);
    return v[std::max<size_t>(index, 0)];
}

// The space before the key stops it from matching the tail of a longer key, so a key must follow a
// space and its value cannot contain one. A missing key gives an empty string, which the callers'
// number conversions read as 0.
juce::String field(const juce::String& line, const juce::String& key)
{
    return line.fromFirstOccurrenceOf(" " + key + "=", false, false)
        .upToFirstOccurrenceOf(" ", false, false);
}
} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, so such an argument ends up as one run, not as
    // the default.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int block = argc > 2 ? std::max(16, std::atoi(argv[2])) : 512;
    if (std::getenv("DISPLAY") == nullptr)
    {
        std::fprintf(stderr, "bench_click_to_sound needs a display (run it through "
                             "tests/e2e/with-xvfb.sh)\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;

    // mkdtemp overwrites the X characters in place, so the template has to be a writable buffer;
    // afterwards base holds the real path.
    std::string base = "/tmp/quilo-bench-click-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr)
        return 1;
    const juce::File work(base);
    const auto built = alc::test::findBuiltBundle();
    const auto hostExe = juce::File(QUILO_BINARY_DIR).getChildFile("tools/testhost/quilo_testhost");
    if (!built.isDirectory() || !hostExe.existsAsFile())
    {
        std::fprintf(stderr, "build QuiloPlugin_VST3 and quilo_testhost first\n");
        return 1;
    }

    // Every run asks for a render of its own ("/r/<mode><i>_120.ogg"): nothing comes from the
    // player's decoded-audio cache.
    alc::test::HttpTestServer server;
    const auto loop = alc::test::encodeSineOgg(4.0, 220.0);
    for (const char* mode : { "prefetch", "cold" })
        for (int i = 0; i < runs; ++i)
            server.serveBody("/r/" + std::string(mode) + std::to_string(i) + "_120.ogg", loop,
                             "audio/ogg");

    const auto contents = alc::test::makeBundleAround(built, work);
    const auto ui = contents.getChildFile("Resources/ui");
    juce::File(QUILO_SOURCE_DIR).getChildFile("bench/editor/click-ui").copyDirectoryTo(ui);
    // Written after the page's files are copied, so the copy cannot replace it. A block of 512
    // frames gives blockMs 10.667.
    ui.getChildFile("bench-config.json")
        .replaceWithText("{\"server\": \"" + juce::String(server.baseUrl()) +
                         "\", \"runs\": " + juce::String(runs) +
                         ", \"blockMs\": " + juce::String(1000.0 * block / 48000.0, 3) + "}");
    const auto bundle = contents.getParentDirectory();

    // The host inherits this HOME, so it must be set before the start. A fresh folder also means
    // the log read below holds nothing from earlier sessions.
    const auto home = work.getChildFile("home");
    home.createDirectory();
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto onsetsFile = work.getChildFile("onsets.txt");
    const auto log = home.getChildFile("Music/Cratewell/diagnostics.log");

    // Started with no stream flags: nothing here reads the host's output, and the results come
    // from the onsets file and the log.
    juce::ChildProcess host;
    if (!host.start(juce::StringArray{ hostExe.getFullPathName(), "editor",
                                       bundle.getFullPathName(), "--seconds", "600", "--playing",
                                       "--tempo", "120", "--block", juce::String(block), "--onsets",
                                       onsetsFile.getFullPathName() },
                    0))
    {
        std::fprintf(stderr, "cannot start the test host\n");
        return 1;
    }
    const double deadline = juce::Time::getMillisecondCounterHiRes() + 10 * 60 * 1000.0;
    // Ends on the page's final line, on an error, at the deadline or when the host exits by
    // itself. A log that does not exist yet reads as empty text, so the loop keeps waiting.
    while (!log.loadFileAsString().contains("BENCH done") &&
           !log.loadFileAsString().contains("BENCH error") &&
           juce::Time::getMillisecondCounterHiRes() < deadline && host.isRunning())
        juce::Thread::sleep(200);
    host.kill();

    std::vector<double> onsets;
    // The host's stamps are divided by 1000 to match the page's milliseconds: "onset 2500" becomes
    // 2.5.
    for (const auto& line : juce::StringArray::fromLines(onsetsFile.loadFileAsString()))
        if (line.startsWith("onset "))
            onsets.push_back(line.substring(6).getLargeIntValue() / 1000.0);

    std::vector<Run> results;
    for (const auto& line : juce::StringArray::fromLines(log.loadFileAsString()))
    {
        if (line.contains("BENCH error") || line.contains("BENCH failed"))
            std::printf("%s\n", line.toRawUTF8());
        if (!line.contains("BENCH run "))
            continue;
        Run r;
        r.mode = field(line, "mode");
        r.t0 = field(line, "t0").getDoubleValue();
        r.started = field(line, "started").getDoubleValue();
        r.loadMs = field(line, "loadMs").getIntValue();
        r.prefetchHit = field(line, "prefetchHit") == "true";
        // Takes the first onset at or after the click, which relies on the file listing onsets in
        // ascending time.
        for (const double at : onsets)
            if (at >= r.t0)
            {
                r.onset = at;
                break;
            }
        results.push_back(r);
    }
    if (results.empty())
    {
        std::fprintf(stderr, "no runs reported; the plug-in's log:\n%s\n",
                     log.loadFileAsString().getLastCharacters(3000).toRawUTF8());
        return 1;
    }

    std::printf("block %d frames at 48 kHz (%.1f ms), %d runs per mode\n", block,
                1000.0 * block / 48000.0, runs);
    for (const char* mode : { "prefetch", "cold" })
    {
        std::vector<double> sound, started, notify, load;
        int hits = 0, count = 0;
        for (const auto& r : results)
        {
            if (r.mode != mode)
                continue;
            ++count;
            hits += r.prefetchHit ? 1 : 0;
            started.push_back(r.started - r.t0);
            load.push_back(r.loadMs);
            // A run without an onset still counts in the started and load figures, so the rows can
            // rest on different numbers of samples.
            if (r.onset > 0)
            {
                sound.push_back(r.onset - r.t0);
                // Negative when the page heard of the start before the first audible sample.
                notify.push_back(r.started - r.onset);
            }
        }
        const bool withHit = juce::String(mode) == "prefetch";
        std::printf("\n%s (%d runs, %d prefetch hits)\n",
                    withHit ? "with a prefetch hit" : "without a prefetch hit", count, hits);
        // A goal of 0 means none, and the ratio is left out. With a goal of 20 ms, a p90 of 25 ms
        // prints as 1.25 x.
        auto line = [&](const char* what, const std::vector<double>& v, double goal)
        {
            const double p90 = percentile(v, 0.9);
            std::printf("  %-44s median %6.1f ms  p90 %6.1f ms", what, percentile(v, 0.5), p90);
            if (goal > 0)
                std::printf("  = %.2f x the goal (p90 <= %.0f ms)", p90 / goal, goal);
            std::printf("\n");
        };
        line("click -> first non-silent sample", sound, withHit ? 20.0 : 0.0);
        line("click -> page receives playbackStarted", started, withHit ? 30.0 : 0.0);
        line("  of which first sound -> playbackStarted", notify, 0.0);
        line("  plug-in: request accepted -> poll saw it", load, 0.0);
    }
    // Reached only after a full report; the earlier returns leave the work folder, with its log
    // and onsets, in /tmp.
    work.deleteRecursively();
    return 0;
}
