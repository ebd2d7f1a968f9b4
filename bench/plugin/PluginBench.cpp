// Cost of a log call from several producers, of a full flush, and of the processor's
// processBlock relative to real time.
#include "plugin/DiagnosticLog.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
// Keeps the process-wide ring drained while producers run, as the editor's timer would
// (here much more often, so producers measure the claim-and-copy path, not the full-ring drop).
class BackgroundFlusher
{
public:
    BackgroundFlusher()
        : thread([this] {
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
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

BackgroundFlusher* g_flusher = nullptr;

void BM_DiagLogf(benchmark::State& state)
{
    if (state.thread_index() == 0 && g_flusher == nullptr)
        g_flusher = new BackgroundFlusher();
    int i = 0;
    for (auto _ : state)
        alc::diagLogf("[BENCH] thread=%d i=%d value=%.3f name=%s", state.thread_index(), ++i, 0.5 * i,
                      "producer");
    if (state.thread_index() == 0)
        state.SetLabel("ns per call, ring drained by a flusher thread");
}
BENCHMARK(BM_DiagLogf)->Threads(1)->Threads(4)->UseRealTime();

void BM_Flush255PendingLines(benchmark::State& state)
{
    auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("bench-flush.log");
    file.deleteFile();
    alc::DiagnosticLog log(file);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 255; ++i)
            log.enqueue("[BENCH] a typical line: key=value other=12.5 url=https://example.invalid/x");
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
    const double secondsPerBlock = kFrames / kRate;
    state.counters["x_realtime"] = benchmark::Counter(secondsPerBlock * (double) state.iterations(),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessorProcessBlock);
} // namespace

int main(int argc, char** argv)
{
    char home[] = "/tmp/quilo-bench-home-XXXXXX";
    if (::mkdtemp(home) != nullptr)
        ::setenv("HOME", home, 1);
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete g_flusher;
    benchmark::Shutdown();
    return 0;
}
