// Cost of a log call from several producers, of a full flush, and of the processor's
// processBlock relative to real time.
#include "core/DiagnosticLog.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Keeps the process-wide ring drained while producers run, as the editor's timer would
// (here much more often, so producers measure the claim-and-copy path, not the full-ring drop).
class BackgroundFlusher
{
public:
    BackgroundFlusher()
        : thread(
              [this]
              {
                  while (!stop.load())
                  {
                      alc::DiagnosticLog::getInstance().flush();
                      std::this_thread::sleep_for(std::chrono::microseconds(200));
                  }
              })
    {
    }
    ~BackgroundFlusher()
    {
        // The flag has to be set before the join, which would otherwise wait forever. Leaving the
        // thread unjoined would end the process through std::terminate.
        stop = true;
        thread.join();
    }

private:
    // Declared before the thread because members are initialised in declaration order, and the
    // thread reads this flag as soon as it starts.
    std::atomic<bool> stop{ false };
    std::thread thread;
};

BackgroundFlusher* g_flusher = nullptr;

void BM_DiagLogf(benchmark::State& state)
{
    // Of the benchmark threads only thread 0 touches the pointer, so it needs no lock. The library
    // holds all threads at the loop's start until the last one arrives, so the flusher exists
    // before the first timed call.
    if (state.thread_index() == 0 && g_flusher == nullptr)
        g_flusher = new BackgroundFlusher();
    int i = 0;
    for (auto _ : state)
        alc::diagLogf("[BPM] processBlock: host %d -> %d, inRange=%d, wasPlaying=%d",
                      state.thread_index(), ++i, 1, 0);
    if (state.thread_index() == 0)
        state.SetLabel("ns per call, ring drained by a flusher thread");
}
BENCHMARK(BM_DiagLogf)->Threads(1)->Threads(4)->UseRealTime();

// Reference for the figures above: the formatting step alone, which every log call pays.
void BM_SnprintfReference(benchmark::State& state)
{
    char buffer[alc::DiagnosticLog::kSlotBytes];
    int i = 0;
    for (auto _ : state)
    {
        std::snprintf(buffer, sizeof(buffer),
                      "[BPM] processBlock: host %d -> %d, inRange=%d, wasPlaying=%d", 0, ++i, 1, 0);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_SnprintfReference)->Threads(1)->Threads(4)->UseRealTime();

// Four producers filling an empty ring together (63 lines each, 252 in all), timed from a
// common start to the last enqueue; the flush between rounds is not timed. This is the
// claim-and-copy path under contention, with the formatting, as diagLogf runs it.
void BM_DiagLogfFourProducersIntoEmptyRing(benchmark::State& state)
{
    constexpr int kProducers = 4;
    constexpr int kLinesEach = 63;
    auto& log = alc::DiagnosticLog::getInstance();
    // Start signal: the main thread adds 1 for each round, and a producer runs when the value
    // differs from the one it saw last. Going from 0 to 1 frees all four; each logs its 63 lines,
    // then spins until the value is 2.
    std::atomic<int> round{ 0 };
    std::atomic<int> finished{ 0 };
    std::atomic<bool> quit{ false };
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back(
            [&, p]
            {
                int seen = 0;
                while (true)
                {
                    int r;
                    while ((r = round.load(std::memory_order_acquire)) == seen && !quit.load())
                    {
                    }
                    if (quit.load())
                        return;
                    seen = r;
                    for (int i = 0; i < kLinesEach; ++i)
                        alc::diagLogf(
                            "[BPM] processBlock: host %d -> %d, inRange=%d, wasPlaying=%d", p, i, 1,
                            0);
                    finished.fetch_add(1, std::memory_order_acq_rel);
                }
            });

    for (auto _ : state)
    {
        log.flush();
        // Reset before the new round is announced: done afterwards, it could wipe the count of a
        // quick producer, and the wait below for 4 would never end.
        finished = 0;
        const auto t0 = std::chrono::steady_clock::now();
        round.fetch_add(1, std::memory_order_acq_rel);
        while (finished.load(std::memory_order_acquire) < kProducers)
        {
        }
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // The last round is complete here, so the producers are only spinning. They must be joined
    // before this function returns, since they use its locals by reference.
    quit = true;
    for (auto& t : producers)
        t.join();
    // The rate is calls per second of manual time, and kInvert turns it into seconds per call: 252
    // calls in 25.2 microseconds give 1e-7, that is 100 ns.
    state.counters["ns_per_call"] =
        benchmark::Counter((double)state.iterations() * kProducers * kLinesEach,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DiagLogfFourProducersIntoEmptyRing)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Flush255PendingLines(benchmark::State& state)
{
    auto file =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("bench-flush.log");
    file.deleteFile();
    alc::DiagnosticLog log(file);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 255; ++i)
            log.enqueueForTesting(
                "[BENCH] a typical line: key=value other=12.5 url=https://example.invalid/x");
        if (file.getSize() > 64 * 1024 * 1024)
            file.replaceWithText({});
        state.ResumeTiming();
        log.flush();
    }
    file.deleteFile();
}
BENCHMARK(BM_Flush255PendingLines)->Unit(benchmark::kMicrosecond);

void BM_ProcessorProcessBlock(benchmark::State& state)
{
    constexpr double kRate = 48000.0;
    constexpr int kFrames = 512;
    CratewellProcessor processor;
    processor.prepareToPlay(kRate, kFrames);
    juce::AudioBuffer<float> buffer(2, kFrames);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    // 512 / 48000 is about 10.67 ms of audio per block. The counter divides audio time by CPU
    // time, so a block that costs 100 microseconds shows about 107.
    const double secondsPerBlock = kFrames / kRate;
    state.counters["x_realtime"] = benchmark::Counter(secondsPerBlock * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessorProcessBlock);
} // namespace

int main(int argc, char** argv)
{
    // Every processor seeds the free tracks into this home: it is removed at the end.
    char home[] = "/tmp/quilo-bench-home-XXXXXX";
    if (::mkdtemp(home) == nullptr)
        return 1;
    ::setenv("HOME", home, 1);
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete g_flusher;
    benchmark::Shutdown();
    juce::File(home).deleteRecursively();
    return 0;
}
