// bench_cache: prints Google Benchmark's table, then the patcher's time as a ratio to
// decompressing and recompressing the same clip at level 6, and its time for references found
// by name among 4000 files as a ratio to the same among 400 (both measured in the same run).
#include "cache/AlcSamplePathPatcher.h"
#include "cache/TrackCache.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

namespace
{
// Times sample-path patching on generated clips and two cache queries, then relates the timings to
// each other within one run. The benchmarks build their files on first use, under the home folder,
// so main has to redirect HOME before running them. A reporter passes results on to the console
// table and also keeps them by name in milliseconds. main finds them by exact name afterwards, so
// renaming a benchmark or changing its argument or minimum time silently drops its summary line
// unless the lookup string changes too.
constexpr int kReferences = 200;
constexpr size_t kDocumentBytes = 5u * 1024u * 1024u;
constexpr int kCachedTracks = 1000;

juce::File workFolder()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("bench");
}

// A clip of about 5 MB of XML whose 200 sample references name paths of another machine; the
// filler between them is varied enough that it compresses like a real Live document.
struct ClipFixture
{
    juce::File folder, clip, scratch;
    juce::MemoryBlock original;

    ClipFixture()
    {
        folder = workFolder().getChildFile("patch");
        folder.deleteRecursively();
        folder.getChildFile("Samples").createDirectory();
        clip = folder.getChildFile("Big.alc");
        scratch = folder.getChildFile("Reference.alc");

        // The fixed seed gives the same document on each run, so timings of separate runs compare
        // the same input.
        std::mt19937 random(1234);
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>\n";
        // 5,242,880 bytes over 200 references gives 26,214 bytes of filler for each.
        const size_t fillerPerRef = kDocumentBytes / kReferences;
        for (int i = 0; i < kReferences; ++i)
        {
            const auto name = "Sample " + std::to_string(i) + ".wav";
            folder.getChildFile("Samples").getChildFile(name).replaceWithText("x");
            xml += "\t<AudioClip Id=\"" + std::to_string(i) + "\">\n\t\t<FileRef>\n";
            xml += "\t\t\t<RelativePathType Value=\"3\" />\n";
            xml += "\t\t\t<RelativePath Value=\"Samples/Imported/" + name + "\" />\n";
            xml += "\t\t\t<Path Value=\"/Users/producer/Project/Samples/Imported/" + name +
                   "\" />\n\t\t</FileRef>\n";
            // The target counts from the end of the reference's own XML, and the last marker may
            // run past it, so the finished document is somewhat larger than kDocumentBytes.
            const size_t target = xml.size() + fillerPerRef;
            while (xml.size() < target)
                xml += "\t\t<WarpMarker Id=\"" + std::to_string(random() % 4096) + "\" SecTime=\"" +
                       std::to_string(random() % 100000) + "." + std::to_string(random() % 1000) +
                       "\" BeatTime=\"" + std::to_string(random() % 512) + "\" />\n";
            xml += "\t</AudioClip>\n";
        }
        xml += "</Ableton>\n";
        original = alc::patcher::gzipCompress(xml);
    }

    // Puts the unpatched bytes back. Without this before each iteration, later ones would be timed
    // on a clip that had already been patched.
    void reset() const { clip.replaceWithData(original.getData(), original.getSize()); }
};

ClipFixture& clipFixture()
{
    // Built once, on the first call, and shared by both clip benchmarks, so their ratio rests on
    // identical bytes. Each fetches it before its loop, which keeps the construction out of the
    // timing.
    static ClipFixture fixture;
    return fixture;
}

void BM_PatchClip(benchmark::State& state)
{
    auto& fixture = clipFixture();
    for (auto _ : state)
    {
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
        alc::patchAlcSamplePaths(fixture.clip);
    }
}

// The floor any in-place rewrite pays: read and decompress, recompress at level 6, replace.
void BM_DecompressRecompress(benchmark::State& state)
{
    auto& fixture = clipFixture();
    for (auto _ : state)
    {
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
        std::string text;
        alc::patcher::gunzipFile(fixture.clip, text, 1u << 30);
        const auto packed = alc::patcher::gzipCompress(text);
        // Writing the result to a second file makes this reference pay for replacing a file on
        // disk too, not just for the compression work.
        fixture.scratch.replaceWithData(packed.getData(), packed.getSize());
    }
}

// A track of many references that each name a sample by a path of another machine, found by
// name among the track's files: the lookup must not grow with the number of files. The same
// document is patched in a track of kManyFiles files and in one of kFewFiles (the reference).
constexpr int kSearchedReferences = 20000;
constexpr int kManyFiles = 4000;
constexpr int kFewFiles = 400;

struct SearchFixture
{
    juce::File clip;
    std::string document;

    explicit SearchFixture(int files)
    {
        // The file count is part of the folder name, so the large and the small track exist side
        // by side.
        const auto folder = workFolder().getChildFile("search-" + juce::String(files));
        folder.deleteRecursively();
        folder.getChildFile("Samples").createDirectory();
        clip = folder.getChildFile("Many.alc");
        for (int i = 0; i < files; ++i)
            folder.getChildFile("Samples/s" + juce::String(i) + ".wav").replaceWithText("x");
        document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>\n";
        // 20,000 references over 400 names means each name recurs 50 times. In the large track,
        // s400.wav to s3999.wav are never referenced and only add to what the lookup has to cope
        // with.
        for (int i = 0; i < kSearchedReferences; ++i)
        {
            // Names that occur in both tracks, so both patch every reference.
            const auto name = "s" + std::to_string(i % kFewFiles) + ".wav";
            document += "\t<FileRef>\n\t\t<RelativePathType Value=\"3\" />\n"
                        "\t\t<RelativePath Value=\"Imported/" +
                        name + "\" />\n\t\t<Path Value=\"/Users/producer/Imported/" + name +
                        "\" />\n\t</FileRef>\n";
        }
        document += "</Ableton>\n";
    }
};

void BM_PatchByName(benchmark::State& state)
{
    // Both tracks are created on the first call, whichever argument comes first, and before the
    // timed loop starts.
    static SearchFixture many(kManyFiles), few(kFewFiles);
    auto& fixture = state.range(0) == kManyFiles ? many : few;
    for (auto _ : state)
    {
        // Patching changes the string it is given, so each iteration needs a fresh copy. The copy
        // is timed, but it is equally long for both tracks because the document doesn't depend on
        // the file count.
        auto document = fixture.document;
        if (!alc::patcher::patchDocument(document, fixture.clip))
            state.SkipWithError("nothing patched");
        benchmark::DoNotOptimize(document);
    }
}

// Fills the cache once for both query benchmarks. It deletes the whole cache folder first, so
// calling it before main has redirected HOME could wipe a real cache.
void fillCache()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    const auto root = alc::TrackCache::getCacheDir();
    root.deleteRecursively();
    const char* keys[] = { "Am", "C#m", "Em", "G#m" };
    for (int i = 0; i < kCachedTracks; ++i)
    {
        const auto track = root.getChildFile("track-" + juce::String(i));
        const auto element = track.getChildFile("Element " + juce::String(i));
        element.getChildFile("Samples").createDirectory();
        // Each track gets two neighbouring keys, one per file type, wrapping at the end: track 2
        // has Em and G#m, track 3 has G#m and Am.
        element.getChildFile(juce::String("Loop_") + keys[i % 4] + "_120.alc").replaceWithText("x");
        element.getChildFile(juce::String("Loop_") + keys[(i + 1) % 4] + "_120.als")
            .replaceWithText("x");
        for (int s = 0; s < 3; ++s)
            element.getChildFile("Samples/s" + juce::String(s) + ".wav").replaceWithText("x");
    }
    // This file lies beside the track folders and must not count as a track, since the query
    // benchmark expects exactly kCachedTracks ids.
    root.getChildFile(".seed-version").replaceWithText("bench");
}

void BM_GetCachedTrackIds(benchmark::State& state)
{
    fillCache();
    for (auto _ : state)
    {
        auto ids = alc::TrackCache::getCachedTrackIds();
        if (ids.size() != kCachedTracks)
            state.SkipWithError("unexpected track count");
        benchmark::DoNotOptimize(ids);
    }
}

void BM_GetCachedTonalityKeys(benchmark::State& state)
{
    fillCache();
    // Moves on to another track with each call and wraps after 1000, so the figure is an average
    // over the cache rather than the cost of one repeated query.
    int i = 0;
    for (auto _ : state)
    {
        auto keys =
            alc::TrackCache::getCachedTonalityKeys("track-" + juce::String(i++ % kCachedTracks));
        benchmark::DoNotOptimize(keys);
    }
}

// MinTime becomes part of the reported name, as "/min_time:2.000", and Arg adds "/400" or "/4000".
// The lookups in main spell out these suffixes.
BENCHMARK(BM_PatchClip)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecompressRecompress)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PatchByName)->Arg(kFewFiles)->Arg(kManyFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCachedTrackIds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCachedTonalityKeys)->Unit(benchmark::kMillisecond);

// Keeps each successful run's real time per iteration for main. A run that ended in an error is
// left out, so a ratio is never formed from it.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The multipliers are units per second, so a run in nanoseconds is scaled by 1e3 / 1e9:
        // 2,500,000 ns is stored as 2.5 ms. A second run of the same name overwrites the first.
        for (const auto& run : runs)
            if (!run.error_occurred)
                msPerCall[run.benchmark_name()] =
                    run.GetAdjustedRealTime() *
                    benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
        // The base class prints the table, so without this call only the summary lines would
        // appear.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> msPerCall;
};
} // namespace

int main(int argc, char** argv)
{
    // Everything (log, cache, fixtures) goes to a private home, never the user's.
    std::string home = "/tmp/quilo-bench-home-XXXXXX";
    // mkdtemp writes the chosen name over the X's in the string itself, so home holds the real
    // path from here on. On failure the program stops before anything is written.
    if (::mkdtemp(home.data()) == nullptr)
        return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto patch = reporter.msPerCall.find("BM_PatchClip/min_time:2.000");
    const auto reference = reporter.msPerCall.find("BM_DecompressRecompress/min_time:2.000");
    // Both halves are needed for a ratio. A command-line filter that leaves one out skips the line
    // instead of dereferencing end().
    if (patch != reporter.msPerCall.end() && reference != reporter.msPerCall.end())
        std::printf("patch 5 MB clip, 200 references: %.1f ms = %.2f x decompress+recompress "
                    "(%.1f ms; goal <= 1.5)\n",
                    patch->second, patch->second / reference->second, reference->second);
    const auto many = reporter.msPerCall.find("BM_PatchByName/" + std::to_string(kManyFiles));
    const auto few = reporter.msPerCall.find("BM_PatchByName/" + std::to_string(kFewFiles));
    if (many != reporter.msPerCall.end() && few != reporter.msPerCall.end())
        std::printf("patch %d references found by name among %d files: %.1f ms = %.2f x among "
                    "%d files (%.1f ms; goal <= 2)\n",
                    kSearchedReferences, kManyFiles, many->second, many->second / few->second,
                    kFewFiles, few->second);
    for (const auto& [name, ms] : reporter.msPerCall)
        if (name.find("GetCached") != std::string::npos)
            std::printf("%s over %d cached tracks: %.3f ms per call\n", name.c_str(), kCachedTracks,
                        ms);

    // Runs after the last summary, and takes the fixtures and the cache away with the folder.
    juce::File(juce::String(home)).deleteRecursively();
    benchmark::Shutdown();
    return 0;
}
