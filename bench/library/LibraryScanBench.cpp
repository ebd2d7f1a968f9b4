// Scan of a generated library of 1000 packs x 20 elements x 3 renders, measured against
// `find` listing the same tree in the same run (goal: scan time at most twice find's), and
// the JSON text of the scanned library on its own. Both again on a library ten times as large
// (10,000 packs), each with its growth factor (goal: linear or better, <= 11 for 10x the packs).
//
//   bench_library [--library_packs=N] [benchmark options]
#include "library/LibraryScanner.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds two generated pack trees in a temporary folder, times the scanner and its JSON output on
// them, and times a find process on the smaller tree. main fills g_packs, g_root and g_rootLarge
// before the benchmarks run; the scan and JSON benchmarks choose their tree by argument through
// rootFor. RatioReporter keeps the time per iteration while the table is printed, and main then
// looks the times up by name. Benchmark names, arguments and lookup keys therefore have to change
// together.
extern char** environ;

namespace
{
int g_packs = 1000;
constexpr int kElements = 20;
constexpr int kTempos[] = { 100, 124, 128 };
constexpr int kGrowth = 10;
std::string g_root, g_rootLarge; // g_packs and kGrowth x g_packs packs

// Argument 1 means the small library, any other value the large one: by default 1000 and 10,000
// packs. rootFor must choose the same way, or the count check in BM_ScanLibrary fails.
int packsFor(const benchmark::State& state)
{
    return state.range(0) == 1 ? g_packs : g_packs * kGrowth;
}
const std::string& rootFor(const benchmark::State& state)
{
    return state.range(0) == 1 ? g_root : g_rootLarge;
}

void touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0)
        ::close(fd);
}

void makeFolder(const std::string& path)
{
    ::mkdir(path.c_str(), 0755);
}

// The layout the scanner expects, with every kind of entry a real pack has.
void generateLibrary(const std::string& root, int numPacks)
{
    makeFolder(root);
    for (int p = 0; p < numPacks; ++p)
    {
        // Pack 0 becomes Pack0_Am_124_1_0. A pack adds 128 entries to the tree: 8 of its own (its
        // folder, three text files, the cover folder and image, the clip and render folders) and 6
        // for each of 20 elements. With 1000 packs, find lists 128,001 paths, root included.
        const std::string id = "Pack" + std::to_string(p) + "_Am_124_1_0";
        const auto pack = root + "/" + id;
        makeFolder(pack);
        touch(pack + "/_Genre_Deep_House.txt");
        touch(pack + "/_Author_Studio_Nine.txt");
        touch(pack + "/_Checked_by_QA_Desk.txt");
        makeFolder(pack + "/" + id + "_Cover");
        touch(pack + "/" + id + "_Cover/front.jpg");
        const auto clips = pack + "/" + id + "_alc";
        const auto renders = pack + "/" + id + "_Render";
        makeFolder(clips);
        makeFolder(renders);
        for (int e = 0; e < kElements; ++e)
        {
            const auto name =
                "Pack" + std::to_string(p) + "_Bass_Line_" + std::to_string(e) + "_Fm_124_Operator";
            makeFolder(clips + "/" + name);
            touch(clips + "/" + name + "/" + name + ".alc");
            makeFolder(clips + "/" + name + "/Samples");
            for (const int tempo : kTempos)
                touch(renders + "/" + name + "_" + std::to_string(tempo) + ".ogg");
        }
    }
}

bool runFind(const std::string& root)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = { "find", root.c_str(), nullptr };
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // waitpid is reached only after a successful spawn; otherwise pid names no child of this call.
    return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void BM_FindListsTheTree(benchmark::State& state)
{
    for (auto _ : state)
        if (!runFind(g_root))
            state.SkipWithError("find failed");
}

void BM_ScanLibrary(benchmark::State& state)
{
    std::size_t packs = 0;
    for (auto _ : state)
    {
        // A new scanner for each iteration, so nothing held in one can speed up the next. Freeing
        // the library at the end of the loop body is timed too.
        alc::LibraryScanner scanner;
        auto library = scanner.scan(rootFor(state));
        packs = library.packs.size();
        benchmark::DoNotOptimize(library);
    }
    // Catches a scan that is fast because it is incomplete: a run marked as failed stays out of
    // secondsPerIteration, so main prints no ratio for it.
    if (packs != static_cast<std::size_t>(packsFor(state)))
        state.SkipWithError("scan found the wrong number of packs");
    state.counters["packs"] = static_cast<double>(packs);
}

void BM_LibraryToJson(benchmark::State& state)
{
    // Scanned once, before the loop, so the scan is not part of the measured time.
    const auto library = alc::LibraryScanner().scan(rootFor(state));
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        auto json = alc::LibraryScanner::toJson(library);
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

// Keeps each benchmark's mean real time per iteration, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Plain text: the output usually ends up in a log.
    RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    // Keys look like BM_ScanLibrary/10; without arguments the slash stays, as in
    // BM_FindListsTheTree/.
    std::map<std::string, double> secondsPerIteration;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Skips failed runs and the aggregate rows that repetitions add. The accumulated time is
        // the sum over all iterations in seconds: 2.4 s over 8 iterations is stored as 0.3. With
        // repetitions, the last one overwrites those before it.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                secondsPerIteration[run.run_name.function_name + "/" + run.run_name.args] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};
} // namespace

// Real time is needed because the work happens in a child process, whose CPU time is not counted
// as this one's.
BENCHMARK(BM_FindListsTheTree)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// Argument 1: the library of g_packs packs; kGrowth: the one kGrowth times as large.
BENCHMARK(BM_ScanLibrary)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Arg(1)
    ->Arg(kGrowth);
BENCHMARK(BM_LibraryToJson)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Arg(1)
    ->Arg(kGrowth);

int main(int argc, char** argv)
{
    // The value starts after the 16 characters of the prefix. Text that is not a number gives 0,
    // which is raised to 1 pack.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--library_packs=", 0) == 0)
            g_packs = std::max(1, std::atoi(argv[i] + 16));

    char pattern[] = "/tmp/quilo-library-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    g_root = std::string(pattern) + "/Library";
    g_rootLarge = std::string(pattern) + "/LargeLibrary";
    std::printf("Generating %d and %d packs x %d elements x %zu renders in %s ...\n", g_packs,
                g_packs * kGrowth, kElements, std::size(kTempos), pattern);
    generateLibrary(g_root, g_packs);
    generateLibrary(g_rootLarge, g_packs * kGrowth);
    runFind(g_root); // warm the file system caches for both contenders
    runFind(g_rootLarge);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto& t = reporter.secondsPerIteration;
    const auto find = t.find("BM_FindListsTheTree/");
    const auto scan = t.find("BM_ScanLibrary/1");
    const auto json = t.find("BM_LibraryToJson/1");
    int rc = 0;
    // A benchmark excluded by a filter has no entry; the ratio is then skipped and rc stays 0.
    if (find != t.end() && scan != t.end() && find->second > 0.0)
    {
        const double ratio = scan->second / find->second;
        std::printf("scan %.1f ms, find %.1f ms: scan/find ratio %.2f (goal <= 2) %s\n",
                    scan->second * 1e3, find->second * 1e3, ratio, ratio <= 2.0 ? "OK" : "MISSED");
        // Only this ratio sets the exit code; the growth factors below are just printed. 500 ms
        // against 200 ms is 2.50 and returns 2.
        rc = ratio <= 2.0 ? 0 : 2;
    }
    if (json != t.end())
        std::printf("toJson %.1f ms for %d packs\n", json->second * 1e3, g_packs);
    for (const char* name : { "BM_ScanLibrary", "BM_LibraryToJson" })
    {
        const auto small = t.find(std::string(name) + "/1");
        const auto large = t.find(std::string(name) + "/" + std::to_string(kGrowth));
        if (small == t.end() || large == t.end() || small->second <= 0.0)
            continue;
        // Exactly linear growth gives 10, and the limit of kGrowth + 1 allows 10 % more. From 40
        // ms to 420 ms is 10.5, or 0.95 x the goal.
        const double growth = large->second / small->second;
        std::printf("%s: %d packs %.1f ms, %d packs %.1f ms: growth factor %.2f = %.2f x the goal "
                    "(<= %d) %s\n",
                    name, g_packs, small->second * 1e3, g_packs * kGrowth, large->second * 1e3,
                    growth, growth / (kGrowth + 1.0), kGrowth + 1,
                    growth <= kGrowth + 1.0 ? "OK" : "MISSED");
    }

    std::system((std::string("rm -rf '") + pattern + "'").c_str());
    benchmark::Shutdown();
    return rc;
}
