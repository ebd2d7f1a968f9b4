// Network benchmarks against a loopback server, each printed as a ratio to a reference run in
// the same process:
//  - a 10 MB body with the fetcher and with the curl command-line tool (goal: <= 1.2 x curl);
//  - 16 renders of a 32-beat loop (120 BPM, 44.1 kHz stereo Ogg, 16 s each) through the
//    prefetch manager, against the same fetch-and-decode jobs on four bare threads: the
//    difference is the manager's bookkeeping (goal < 1 % of the wall time), and the share of
//    decoding in the jobs' work (goal: decoding dominates).
#include "OggFixture.h"
#include "net/JuceFetcher.h"
#include "net/PrefetchManager.h"
#include "support/HttpTestServer.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Times downloads and render prefetching against a server in this same process, then prints each
// result relative to its reference. main registers the bodies and sets g_server before the
// benchmarks run; they build their URLs from it. Results reach main by two routes: the fetch
// benchmarks through RatioReporter's means, the prefetch benchmarks through g_minMs and
// g_fetchDecodeMs, which they fill themselves. The benchmark argument selects the body size in the
// first group and the fetcher in the second, and it is part of the keys main looks up.
extern char** environ;

namespace
{
// Not owned: points to the server on main's stack, and must be set before a benchmark runs, since
// they use it without a check.
alc::test::HttpTestServer* g_server = nullptr;
constexpr size_t kBodyBytes = 10u * 1000u * 1000u;
constexpr int kRenders = 16;

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// range(0): 1 = the 10 MB body, 0 = a 1-byte body (the fixed cost of a request).
std::string bodyPath(const benchmark::State& state)
{
    return state.range(0) == 1 ? "/10mb" : "/1b";
}
size_t bodySize(const benchmark::State& state)
{
    return state.range(0) == 1 ? kBodyBytes : 1;
}

// One fetcher serves all iterations, so it can profit from whatever it keeps between requests,
// while the curl tool starts a new process each time. The size check keeps a truncated body from
// counting as a fast download.
void fetchWith(benchmark::State& state, alc::IFetcher& fetcher)
{
    const auto url = g_server->url(bodyPath(state));
    for (auto _ : state)
    {
        auto r = fetcher.fetchToMemory(url, nullptr);
        if (!r || r->data.getSize() != bodySize(state))
        {
            state.SkipWithError("fetch failed");
            return;
        }
        benchmark::DoNotOptimize(r->data.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bodySize(state)));
}

void BM_Fetch10MB_Juce(benchmark::State& state)
{
    alc::JuceFetcher f;
    fetchWith(state, f);
}
/** Runs the curl tool once; returns the transfer's own time in seconds as curl measured it
    (from its start of the request to the last byte), or a negative value on failure. Starting
    the process is not the transfer: the reference must not charge curl for its exec. */
double curlTransferSeconds(const std::string& url)
{
    int out[2];
    if (::pipe(out) != 0)
        return -1.0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = { "curl",          "-s",        "-f",   "-o", "/dev/null", "-w",
                           "%{time_total}", url.c_str(), nullptr };
    pid_t pid = 0;
    const bool spawned =
        posix_spawnp(&pid, "curl", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; spawned && (n = ::read(out[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    if (!spawned || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1.0;
    // Seconds with six decimals; read by hand, as curl's locale or ours may use a comma.
    double seconds = 0.0, scale = 1.0;
    bool fraction = false;
    for (const char c : text)
    {
        if (c >= '0' && c <= '9')
        {
            if (fraction)
                seconds += (c - '0') * (scale /= 10.0);
            else
                seconds = seconds * 10.0 + (c - '0');
        }
        else if ((c == '.' || c == ',') && !fraction)
            fraction = true;
        else
            break;
    }
    return seconds;
}

void BM_Fetch10MB_CurlTool(benchmark::State& state)
{
    const auto url = g_server->url(bodyPath(state));
    for (auto _ : state)
    {
        const double seconds = curlTransferSeconds(url);
        if (seconds <= 0.0)
        {
            state.SkipWithError("curl tool failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bodySize(state)));
}
BENCHMARK(BM_Fetch10MB_CurlTool)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Arg(1)
    ->Arg(0);
BENCHMARK(BM_Fetch10MB_Juce)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Arg(1)
    ->Arg(0);

// main registers the bodies under the path alone, so this relies on the server ignoring the query
// when it looks up a body.
std::vector<std::string> renderUrls(int round)
{
    std::vector<std::string> urls;
    for (int i = 0; i < kRenders; ++i) // a fresh URL per round: nothing is cached yet
        urls.push_back(
            g_server->url("/render" + std::to_string(i) + ".ogg?round=" + std::to_string(round)));
    return urls;
}

std::unique_ptr<alc::IFetcher> makeFetcher(int64_t)
{
    return std::make_unique<alc::JuceFetcher>();
}

std::map<std::string, double> g_minMs; // fastest iteration of each benchmark
// A new map entry starts at 0, which counts as empty, so the first time is taken as it is: 52, 48
// and 50 ms leave 48. The benchmarks that call this use manual time, so each iteration must pass
// its duration on, in seconds.
void noteIteration(benchmark::State& state, const std::string& name, double ms)
{
    auto& slot = g_minMs[name + "/" + std::to_string(state.range(0))];
    slot = slot <= 0.0 ? ms : std::min(slot, ms);
    state.SetIterationTime(ms / 1000.0);
}

void BM_Prefetch16Renders(benchmark::State& state)
{
    alc::PrefetchManager manager(makeFetcher(state.range(0)));
    int round = 0;
    for (auto _ : state)
    {
        const auto urls = renderUrls(round++);
        const auto start = Clock::now();
        manager.setWorkingSet(urls, "");
        for (;;)
        {
            bool all = true;
            for (const auto& u : urls)
                all = all && manager.tryGet(u) != nullptr;
            if (all)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        noteIteration(state, "BM_Prefetch16Renders", msSince(start));
    }
}
BENCHMARK(BM_Prefetch16Renders)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(12)
    ->Arg(0);

// The same jobs without the manager: four threads, each fetching and decoding its share.
std::map<int64_t, std::pair<double, double>> g_fetchDecodeMs;
void BM_Prefetch16Renders_BareThreads(benchmark::State& state)
{
    auto fetcherPtr = makeFetcher(state.range(0));
    auto& fetcher = *fetcherPtr;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::mutex decodeMutex;
    int round = 1000;
    double fetchMs = 0, decodeMs = 0;
    for (auto _ : state)
    {
        const auto urls = renderUrls(round++);
        std::atomic<int> next{ 0 };
        std::mutex sumMutex;
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < alc::PrefetchManager::kNumWorkers; ++t)
            threads.emplace_back(
                [&]
                {
                    for (int i; (i = next++) < kRenders;)
                    {
                        const auto t0 = Clock::now();
                        auto r = fetcher.fetchToMemory(urls[size_t(i)], nullptr);
                        const double f = msSince(t0);
                        const auto t1 = Clock::now();
                        std::unique_ptr<juce::AudioFormatReader> reader;
                        {
                            std::lock_guard<std::mutex> lock(decodeMutex);
                            reader.reset(formats.createReaderFor(
                                std::make_unique<juce::MemoryInputStream>(r->data, false)));
                        }
                        auto track = std::make_shared<alc::CachedTrack>();
                        track->audio.setSize(int(reader->numChannels),
                                             int(reader->lengthInSamples));
                        reader->read(&track->audio, 0, int(reader->lengthInSamples), 0, true, true);
                        const double d = msSince(t1);
                        std::lock_guard<std::mutex> lock(sumMutex);
                        fetchMs += f;
                        decodeMs += d;
                    }
                });
        for (auto& t : threads)
            t.join();
        noteIteration(state, "BM_Prefetch16Renders_BareThreads", msSince(start));
    }
    g_fetchDecodeMs[state.range(0)] = { fetchMs, decodeMs };
}
BENCHMARK(BM_Prefetch16Renders_BareThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(12)
    ->Arg(0);

// Stores means under the full benchmark name, which also carries settings such as the minimum
// time; main therefore searches by prefix.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> msPerIteration;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred && run.iterations > 0)
                msPerIteration[run.benchmark_name()] =
                    run.real_accumulated_time * 1000.0 / double(run.iterations);
    }
};

// Returns the first match in name order, or 0 if the benchmark did not run. A prefix ending in /1
// would also match an argument of 10, so no argument may begin with another one.
double find(const std::map<std::string, double>& m, const std::string& prefix)
{
    for (const auto& [name, ms] : m)
        if (name.rfind(prefix, 0) == 0)
            return ms;
    return 0.0;
}
} // namespace

int main(int argc, char** argv)
{
    // The manager logs; keep it out of the real music folder.
    std::string home = "/tmp/quilo-bench-home-XXXXXX";
    if (::mkdtemp(home.data()) == nullptr)
        return 1;
    ::setenv("HOME", home.c_str(), 1);

    juce::ScopedJuceInitialiser_GUI juceInit;
    alc::test::HttpTestServer server;
    g_server = &server;

    std::string body(kBodyBytes, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char((i * 2654435761u) >> 13);
    server.serveBody("/10mb", std::move(body));
    server.serveBody("/1b", "x");

    // 32 beats at 120 BPM is 16 s; four different renders served under 16 names.
    std::vector<std::string> renders;
    for (int i = 0; i < 4; ++i)
        renders.push_back(alc::test::makeOggVorbis(16.0, 44100.0, i, true));
    for (int i = 0; i < kRenders; ++i)
        server.serveBody("/render" + std::to_string(i) + ".ogg", renders[size_t(i % 4)],
                         "audio/ogg");
    std::printf("render: %zu bytes of Ogg Vorbis, 16 s stereo 44.1 kHz\n", renders[0].size());

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& m = reporter.msPerIteration;
    const double curl = find(m, "BM_Fetch10MB_CurlTool/1");
    const double curlFixed = find(m, "BM_Fetch10MB_CurlTool/0");
    if (curl > 0)
    {
        for (const char* name : { "BM_Fetch10MB_Juce" })
        {
            const double ms = find(m, std::string(name) + "/1");
            const double fixed = find(m, std::string(name) + "/0");
            if (ms <= 0)
                continue;
            std::printf("%-20s %8.2f ms = %.2f x curl tool (%.2f ms), goal <= 1.20\n", name, ms,
                        ms / curl, curl);
            if (fixed > 0 && curl > curlFixed)
                std::printf("%-20s fixed cost of a request %.2f ms (curl tool %.2f ms); "
                            "body alone %.2f x curl's\n",
                            "", fixed, curlFixed, (ms - fixed) / (curl - curlFixed));
        }
    }
    for (int kind = 0; kind < 1; ++kind)
    {
        const char* name = "juce";
        const double managed = g_minMs["BM_Prefetch16Renders/" + std::to_string(kind)];
        const double bare = g_minMs["BM_Prefetch16Renders_BareThreads/" + std::to_string(kind)];
        if (managed <= 0 || bare <= 0)
            continue;
        std::printf("prefetch 16 renders (%s fetcher, fastest of 12): %.1f ms to all cached, "
                    "bare threads %.1f ms\n",
                    name, managed, bare);
        std::printf("  bookkeeping (manager - bare) = %.2f %% of the wall time, goal < 1 %%\n",
                    100.0 * (managed - bare) / managed);
        const auto [f, d] = g_fetchDecodeMs[kind];
        if (f + d > 0)
            std::printf("  decode share of the jobs' work = %.1f %% (fetch %.1f %%)\n",
                        100.0 * d / (f + d), 100.0 * f / (f + d));
    }
    juce::File(juce::String(home)).deleteRecursively();
    return 0;
}
