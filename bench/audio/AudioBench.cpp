// processBlock cost per 512-frame stereo block at 48 kHz in the four playback states, as a
// multiple of real time and against a plain copy loop over the same frames; load latency of a
// 32-beat 120 BPM stereo 44.1 kHz Ogg render on a 48 kHz host from the prefetch cache, the own
// cache and a loopback download, against decoding the same file alone (also taken in turns
// with it, as pairs). Ratios are printed after the run, from figures measured in it.
#include "audio/AudioPlayer.h"
#include "net/PrefetchManager.h"
#include "support/HttpTestServer.h"
#include "support/ScriptedPlayHead.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

using alc::AudioPlayer;

namespace
{
constexpr double kHostRate = 48000.0;
constexpr int kBlock = 512;

juce::File benchFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("quilo-audio-bench");
        f.createDirectory();
        return f;
    }();
    return folder;
}

juce::AudioBuffer<float> sineLoop(int frames)
{
    juce::AudioBuffer<float> audio(2, frames);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < frames; ++k)
            audio.setSample(c, k, 0.4f * std::sin(0.031f * k + c) + 0.1f * std::sin(0.0071f * k));
    return audio;
}

juce::File writeFile(const juce::String& name, juce::AudioFormat& format, int frames, double rate,
                     int bits, int quality)
{
    const auto file = benchFolder().getChildFile(name);
    if (file.existsAsFile())
        return file;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), rate, 2, bits, {}, quality));
    stream.release();
    writer->writeFromAudioSampleBuffer(sineLoop(frames), 0, frames);
    return file;
}

/** Short WAV loops at the host rate, for the render states (length does not change the work per
    frame; a short file keeps the untimed reloads quick). */
std::string renderLoop(int which)
{
    juce::WavAudioFormat wav;
    return writeFile("render" + juce::String(which) + ".wav", wav, 96000 + which * 1000, kHostRate,
                     32, 0)
        .getFullPathName()
        .toStdString();
}

/** The full render the load benchmarks use: 32 beats at 120 BPM, stereo, 44.1 kHz Ogg. */
juce::File fullRender()
{
    juce::OggVorbisAudioFormat ogg;
    return writeFile("render120.ogg", ogg, 705600, 44100.0, 16, 6);
}

struct Rig
{
    AudioPlayer player;
    alc::test::ScriptedPlayHead head;
    juce::AudioBuffer<float> buffer{ 2, kBlock };

    Rig()
    {
        player.prepare(kHostRate, kBlock);
        player.setVolume(0.8f);
    }
    void load(int which) { player.loadAndPlay({ { 120, renderLoop(which) } }, head.bpm, {}); }
    void block()
    {
        buffer.clear();
        player.processBlock(buffer, &head, head.bpm);
        head.advance(kBlock, kHostRate);
    }
};

void BM_CopyLoop(benchmark::State& state)
{
    const auto source = sineLoop(96000);
    juce::AudioBuffer<float> out(2, kBlock);
    juce::int64 pos = 0;
    for (auto _ : state)
    {
        out.clear();
        for (int c = 0; c < 2; ++c)
        {
            const float* src = source.getReadPointer(c);
            float* dst = out.getWritePointer(c);
            for (int i = 0; i < kBlock; ++i)
                dst[i] += src[(pos + i) % 96000];
        }
        pos += kBlock;
        benchmark::DoNotOptimize(out.getWritePointer(0));
        benchmark::ClobberMemory();
    }
}

void BM_Free(benchmark::State& state)
{
    Rig rig;
    rig.load(0);
    for (int i = 0; i < 10; ++i)
        rig.block();
    for (auto _ : state)
        rig.block();
}

void BM_Synced(benchmark::State& state)
{
    Rig rig;
    rig.head.playing = true;
    rig.block();
    rig.load(0);
    for (int i = 0; i < 10; ++i)
        rig.block();
    for (auto _ : state)
        rig.block();
}

// A new loop swapped in while a synced one plays; only the crossfade's blocks are timed.
void BM_SwapCrossfade(benchmark::State& state)
{
    Rig rig;
    rig.head.playing = true;
    rig.block();
    rig.load(0);
    rig.block();
    const int crossfadeBlocks = static_cast<int>(0.08 * kHostRate) / kBlock; // 7 full blocks
    int inFade = crossfadeBlocks;
    int which = 1;
    for (auto _ : state)
    {
        if (inFade == crossfadeBlocks)
        {
            state.PauseTiming();
            rig.player.drainPendingDelete();
            rig.load(which);
            which = 1 - which;
            inFade = 0;
            state.ResumeTiming();
        }
        rig.block();
        ++inFade;
    }
}

// Host start under a free loop: the free and the synced voice crossfade for 80 ms.
void BM_ModeCrossfade(benchmark::State& state)
{
    Rig rig;
    const int crossfadeBlocks = static_cast<int>(0.08 * kHostRate) / kBlock;
    int inFade = crossfadeBlocks;
    for (auto _ : state)
    {
        if (inFade == crossfadeBlocks)
        {
            state.PauseTiming();
            rig.head.playing = false;
            rig.block();
            rig.load(0); // free again
            rig.block();
            rig.head.playing = true;
            rig.block(); // the switch block, still free
            inFade = 0;
            state.ResumeTiming();
        }
        rig.block();
        ++inFade;
    }
}

BENCHMARK(BM_CopyLoop);
BENCHMARK(BM_Free);
BENCHMARK(BM_Synced);
BENCHMARK(BM_SwapCrossfade);
BENCHMARK(BM_ModeCrossfade);

// --- load latency -------------------------------------------------------------------------------

juce::MemoryBlock renderBytes()
{
    juce::MemoryBlock bytes;
    fullRender().loadFileAsData(bytes);
    return bytes;
}

/** The reference: the whole file decoded into a buffer of its own with one read. */
void decodeAlone(const juce::MemoryBlock& bytes, juce::AudioFormatManager& formats)
{
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(bytes, false)));
    juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels),
                                   static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    benchmark::DoNotOptimize(audio.getReadPointer(0));
}

void BM_DecodeAlone(benchmark::State& state)
{
    const auto bytes = renderBytes();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state)
        decodeAlone(bytes, formats);
}

void BM_ResampleAlone(benchmark::State& state)
{
    const auto audio = sineLoop(705600);
    for (auto _ : state)
    {
        auto out = alc::resampleWrapPadded(audio, 44100.0, kHostRate, 2);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
}
BENCHMARK(BM_ResampleAlone)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

alc::test::HttpTestServer& server()
{
    static alc::test::HttpTestServer s;
    static const bool routed = []
    {
        const auto bytes = renderBytes();
        s.serveBody("/render120.ogg",
                    std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()),
                    "audio/ogg");
        return true;
    }();
    (void)routed;
    return s;
}

/** Job start to loop installed, for one source. */
void loadLatency(benchmark::State& state, int source)
{
    juce::SharedResourcePointer<alc::PrefetchManager> prefetch; // as while the editor is open
    AudioPlayer player;
    player.prepare(kHostRate, kBlock);
    const std::string base = server().url("/render120.ogg");
    if (source == 0)
    {
        // At the host's rate, resampled as the processor has it done.
        prefetch->setResampler(
            [](const juce::AudioBuffer<float>& audio, double from, double to, int channels)
            { return alc::resampleWrapPadded(audio, from, to, channels); });
        prefetch->setWorkingSet({ base }, {}, kHostRate);
        while (prefetch->tryGet(base, kHostRate) == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (source == 1)
        player.loadAndPlay({ { 120, base + "?own" } }, 120.0, {}); // fills the own cache

    int n = 0;
    for (auto _ : state)
    {
        const std::string url = source == 0 ? base
                                : source == 1
                                    ? base + "?own"
                                    : base + "?dl=" + std::to_string(++n); // a new URL each time
        if (!player.loadAndPlay({ { 120, url } }, 120.0, {}))
            state.SkipWithError("load failed");
        state.PauseTiming();
        player.drainPendingDelete();
        state.ResumeTiming();
    }
}
void BM_LoadFromPrefetch(benchmark::State& state)
{
    loadLatency(state, 0);
}
void BM_LoadFromOwnCache(benchmark::State& state)
{
    loadLatency(state, 1);
}
void BM_LoadFromDownload(benchmark::State& state)
{
    loadLatency(state, 2);
}
// Load times are medians of repeated runs: one page-fault storm or a busy neighbour on the
// machine would otherwise decide a ratio between two separately measured runs.
#define QUILO_LOAD_BENCH(fn)                                                                       \
    BENCHMARK(fn)                                                                                  \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MinTime(0.3)                                                                             \
        ->Repetitions(7)                                                                           \
        ->ReportAggregatesOnly(true)
QUILO_LOAD_BENCH(BM_DecodeAlone);
QUILO_LOAD_BENCH(BM_LoadFromPrefetch);
QUILO_LOAD_BENCH(BM_LoadFromOwnCache);
QUILO_LOAD_BENCH(BM_LoadFromDownload);

/** Download loads and decodes alone taken in turns, so that a drift of the machine's speed
    (a busy neighbour, a clock change) lands on both halves alike. */
struct PairedDownload
{
    double decodeMedianMs = 0.0;
    double downloadMedianMs = 0.0;
    // The figure: the ratio of the two medians of the same pairs, so that it always agrees
    // with the medians printed beside it.
    double ratio() const { return decodeMedianMs > 0.0 ? downloadMedianMs / decodeMedianMs : 0.0; }
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

PairedDownload pairedDownload(int pairs)
{
    juce::SharedResourcePointer<alc::PrefetchManager> prefetch;
    AudioPlayer player;
    player.prepare(kHostRate, kBlock);
    const auto bytes = renderBytes();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::string base = server().url("/render120.ogg");
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point from)
    { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); };

    std::vector<double> decodes, downloads;
    for (int i = -8; i < pairs; ++i) // the first rounds fill the own cache and warm up
    {
        auto start = Clock::now();
        decodeAlone(bytes, formats);
        const double decode = ms(start);
        start = Clock::now();
        if (!player.loadAndPlay({ { 120, base + "?pair=" + std::to_string(i + 8) } }, 120.0, {}))
            return {};
        const double download = ms(start);
        player.drainPendingDelete();
        if (i >= 0)
        {
            decodes.push_back(decode);
            downloads.push_back(download);
        }
    }
    return { median(decodes), median(downloads) };
}

/** Keeps each run's time per iteration (ns) for the summary. */
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;
            const double t = run.GetAdjustedRealTime() *
                             benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                             benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Iteration)
                ns[run.benchmark_name()] = t;
            else if (run.aggregate_name == "median") // repeated runs: their median
                ns[run.run_name.str()] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Runs with options carry them in their names ("BM_DecodeAlone/min_time:1.000").
    const auto get = [&](const std::string& name)
    {
        for (const auto& [runName, ns] : reporter.ns)
            if (runName == name || runName.rfind(name + "/", 0) == 0)
                return ns;
        return 0.0;
    };
    const double blockNs = kBlock / kHostRate * 1e9;
    const double copy = get("BM_CopyLoop");
    std::printf("\nprocessBlock, 512 stereo frames at 48 kHz (real time %.0f us per block):\n",
                blockNs / 1000.0);
    for (const char* name : { "BM_Free", "BM_Synced", "BM_SwapCrossfade", "BM_ModeCrossfade" })
        if (const double t = get(name); t > 0.0)
            std::printf("  %-18s %8.0f ns  %7.0fx real time  %5.1fx the copy loop\n", name, t,
                        blockNs / t, copy > 0.0 ? t / copy : 0.0);

    const double decode = get("BM_DecodeAlone");
    std::printf("\nLoad latency, 32-beat 120 BPM stereo 44.1 kHz Ogg on a 48 kHz host "
                "(medians of 7 runs):\n");
    std::printf("  decoding alone      %7.2f ms\n", decode / 1e6);
    std::printf("  resampling alone    %7.2f ms\n", get("BM_ResampleAlone") / 1e6);
    for (const char* name : { "BM_LoadFromPrefetch", "BM_LoadFromOwnCache", "BM_LoadFromDownload" })
        if (const double t = get(name); t > 0.0)
            std::printf("  %-19s %7.2f ms  %5.2fx decoding alone\n", name, t / 1e6,
                        decode > 0.0 ? t / decode : 0.0);
    // The download path does what the own-cache path does plus the transfer and the decode, so
    // its extra cost over the own cache is what the network side adds to decoding.
    const double own = get("BM_LoadFromOwnCache"), dl = get("BM_LoadFromDownload");
    if (own > 0.0 && dl > 0.0 && decode > 0.0)
        std::printf("  download - own cache %6.2f ms  %5.2fx decoding alone\n", (dl - own) / 1e6,
                    (dl - own) / decode);
    if (get("BM_LoadFromDownload") > 0.0)
    {
        const auto paired = pairedDownload(60);
        std::printf("  download, paired with decoding alone (60 pairs taken in turns): download "
                    "median %.2f ms / decoding median %.2f ms = %5.3fx (goal <= 1.10)\n",
                    paired.downloadMedianMs, paired.decodeMedianMs, paired.ratio());
    }
    benchmark::Shutdown();
    return 0;
}
