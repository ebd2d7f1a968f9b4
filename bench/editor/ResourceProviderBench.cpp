// bench_resource_provider: the resource provider's two heavy endpoints. Prints Google
// Benchmark's table, then each endpoint's time as a ratio to a reference measured in the same
// run: for the tonalities endpoint, listing the same 1000-track cache with the framework's
// directory iterator; for the diagnostics log, reading the same 2 MiB file into memory. Then
// the tonalities endpoint at 1000 and 10,000 tracks with its growth factor (goal <= 11).
#include "cache/TrackCache.h"
#include "plugin/DiagnosticLog.h"
#include "web/ResourceProvider.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace
{
constexpr int kCachedTracks = 1000;
constexpr juce::int64 kLogBytes = 2 * 1024 * 1024;

std::map<std::string, double> g_meanMs;

alc::ResourceProvider makeProvider()
{
    alc::ResourceProvider::Callbacks c;
    c.getWaveformPeaksFn = [] { return std::vector<float>(128, 0.5f); };
    c.getGlobalSettingsFn = [] { return juce::var(); };
    c.getSystemInfoFn = [] { return juce::var(); };
    c.getPersistedStateFn = [] { return juce::var(); };
    return alc::ResourceProvider(std::move(c), juce::File("/nonexistent/bundle/Contents/x/p.so"));
}

// 1000 tracks in the layout downloads and seeding produce: an element folder with a Live Clip
// named after its key, a Live Set, and a Samples folder with two files.
void buildCache(int from, int to)
{
    static const char* keys[] = { "Am",  "A#m", "Bm", "Cm",  "C#m", "Dm",
                                  "D#m", "Em",  "Fm", "F#m", "Gm",  "G#m" };
    const auto root = alc::TrackCache::getCacheDir();
    if (from == 0)
        root.deleteRecursively();
    for (int i = from; i < to; ++i)
    {
        const auto element = root.getChildFile("track-" + juce::String(i)).getChildFile("Element");
        element.getChildFile("Samples").createDirectory();
        element.getChildFile(juce::String("Groove_") + keys[i % 12] + "_124.alc")
            .replaceWithText("x");
        element.getChildFile("Set.als").replaceWithText("x");
        element.getChildFile("Samples/kick.wav").replaceWithText("x");
        element.getChildFile("Samples/snare.wav").replaceWithText("x");
    }
}

void buildLog()
{
    auto& log = alc::DiagnosticLog::getInstance();
    log.flush();
    juce::FileOutputStream out(log.getLogFile());
    const std::string line =
        "[23 Dec 2026 14:00:00] [PLAY-CHAIN] JOB loadAndPlay START hostBpm=120 padding......\n";
    while (out.getPosition() < kLogBytes)
        out.write(line.data(), line.size());
}

/** Mean milliseconds of the tonalities endpoint over the cache as it is, timed the same way at
    every size (the growth factor compares two of these). */
double timeTonalities()
{
    const auto provider = makeProvider();
    provider.getResource("/api/cached-tracks-tonalities.json"); // warm the directory caches
    const auto start = std::chrono::steady_clock::now();
    int iterations = 0;
    do
    {
        auto r = provider.getResource("/api/cached-tracks-tonalities.json");
        benchmark::DoNotOptimize(r);
        ++iterations;
    } while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           iterations;
}

void BM_CachedTracksTonalities(benchmark::State& state)
{
    const auto provider = makeProvider();
    for (auto _ : state)
    {
        auto r = provider.getResource("/api/cached-tracks-tonalities.json");
        benchmark::DoNotOptimize(r);
    }
}

void BM_CachedTrackIds(benchmark::State& state)
{
    const auto provider = makeProvider();
    for (auto _ : state)
    {
        auto r = provider.getResource("/api/cached-track-ids");
        benchmark::DoNotOptimize(r);
    }
}

void BM_ReferenceListCache(benchmark::State& state)
{
    const auto root = alc::TrackCache::getCacheDir();
    for (auto _ : state)
    {
        int files = 0;
        for (const auto& entry :
             juce::RangedDirectoryIterator(root, true, "*", juce::File::findFiles))
            files += entry.getFile().getFileName().isNotEmpty() ? 1 : 0;
        benchmark::DoNotOptimize(files);
    }
}

void BM_DiagnosticsLog(benchmark::State& state)
{
    const auto provider = makeProvider();
    for (auto _ : state)
    {
        auto r = provider.getResource("/api/diagnostics-log");
        benchmark::DoNotOptimize(r);
    }
}

void BM_ReferenceReadLog(benchmark::State& state)
{
    const auto file = alc::DiagnosticLog::getInstance().getLogFile();
    for (auto _ : state)
    {
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        benchmark::DoNotOptimize(block);
    }
}

BENCHMARK(BM_CachedTracksTonalities)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedTrackIds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceListCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiagnosticsLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceReadLog)->Unit(benchmark::kMillisecond);

/** Collects each benchmark's mean time per iteration besides printing the table. */
class Collector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                g_meanMs[run.benchmark_name()] =
                    run.GetAdjustedRealTime(); // in the run's unit (ms)
        ConsoleReporter::ReportRuns(runs);
    }
};
} // namespace

int main(int argc, char** argv)
{
    std::string home = "/tmp/quilo-bench-editor-XXXXXX";
    if (::mkdtemp(home.data()) == nullptr)
        return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_MUSIC_DIR");

    juce::ScopedJuceInitialiser_GUI juce;
    buildCache(0, kCachedTracks);
    buildLog();

    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto ratio = [](const char* a, const char* b)
    {
        const double x = g_meanMs[a], y = g_meanMs[b];
        return y > 0.0 ? x / y : 0.0;
    };
    std::printf("\ncached-tracks-tonalities.json, %d tracks: %.2f ms (goal <= 50 ms), %.2fx "
                "listing the cache\n",
                kCachedTracks, g_meanMs["BM_CachedTracksTonalities"],
                ratio("BM_CachedTracksTonalities", "BM_ReferenceListCache"));
    std::printf("cached-track-ids, %d tracks: %.2f ms, %.2fx listing the cache\n", kCachedTracks,
                g_meanMs["BM_CachedTrackIds"], ratio("BM_CachedTrackIds", "BM_ReferenceListCache"));
    std::printf("diagnostics-log, 2 MiB: %.2f ms, %.2fx reading the file\n",
                g_meanMs["BM_DiagnosticsLog"], ratio("BM_DiagnosticsLog", "BM_ReferenceReadLog"));

    // How the tonalities endpoint grows: the same cache with ten times the tracks.
    const double small = timeTonalities();
    buildCache(kCachedTracks, 10 * kCachedTracks);
    const double large = timeTonalities();
    const double growth = small > 0.0 ? large / small : 0.0;
    std::printf("cached-tracks-tonalities.json: %d tracks %.2f ms, %d tracks %.2f ms: growth "
                "factor %.2f = %.2f x the goal (<= 11) %s\n",
                kCachedTracks, small, 10 * kCachedTracks, large, growth, growth / 11.0,
                growth <= 11.0 ? "OK" : "MISSED");

    juce::File(home).deleteRecursively();
    return 0;
}
