// Scan of a generated library of 1000 packs x 20 elements x 3 renders, measured against
// `find` listing the same tree in the same run (goal: scan time at most twice find's), and
// the JSON text of the scanned library on its own.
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

extern char** environ;

namespace
{
int g_packs = 1000;
constexpr int kElements = 20;
constexpr int kTempos[] = { 100, 124, 128 };
std::string g_root;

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
void generateLibrary(const std::string& root)
{
    makeFolder(root);
    for (int p = 0; p < g_packs; ++p)
    {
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
        alc::LibraryScanner scanner;
        auto library = scanner.scan(g_root);
        packs = library.packs.size();
        benchmark::DoNotOptimize(library);
    }
    if (packs != static_cast<std::size_t>(g_packs))
        state.SkipWithError("scan found the wrong number of packs");
    state.counters["packs"] = static_cast<double>(packs);
}

void BM_LibraryToJson(benchmark::State& state)
{
    const auto library = alc::LibraryScanner().scan(g_root);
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

    std::map<std::string, double> secondsPerIteration;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                secondsPerIteration[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};
} // namespace

BENCHMARK(BM_FindListsTheTree)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ScanLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LibraryToJson)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--library_packs=", 0) == 0)
            g_packs = std::max(1, std::atoi(argv[i] + 16));

    char pattern[] = "/tmp/quilo-library-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    g_root = std::string(pattern) + "/Library";
    std::printf("Generating %d packs x %d elements x %zu renders in %s ...\n", g_packs, kElements,
                std::size(kTempos), g_root.c_str());
    generateLibrary(g_root);
    runFind(g_root); // warm the file system caches for both contenders

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto& t = reporter.secondsPerIteration;
    const auto find = t.find("BM_FindListsTheTree");
    const auto scan = t.find("BM_ScanLibrary");
    const auto json = t.find("BM_LibraryToJson");
    int rc = 0;
    if (find != t.end() && scan != t.end() && find->second > 0.0)
    {
        const double ratio = scan->second / find->second;
        std::printf("scan %.1f ms, find %.1f ms: scan/find ratio %.2f (goal <= 2) %s\n",
                    scan->second * 1e3, find->second * 1e3, ratio, ratio <= 2.0 ? "OK" : "MISSED");
        rc = ratio <= 2.0 ? 0 : 2;
    }
    if (json != t.end())
        std::printf("toJson %.1f ms for %d packs\n", json->second * 1e3, g_packs);

    std::system((std::string("rm -rf '") + pattern + "'").c_str());
    benchmark::Shutdown();
    return rc;
}
