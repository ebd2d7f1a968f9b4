// bench_pitch_kept: what Keep pitch costs the click and how true its loop stays, on a host in
// 512-frame blocks (48 and 44.1 kHz), against Keep pitch off measured in the same run.
//
// 1. Click to first sound with a prefetch hit: a fresh 440 Hz render at 120 BPM (32 beats,
//    stereo 44.1 kHz Ogg, served on loopback and prefetched) is played at host 124 while a
//    thread renders blocks at the pace of real time; runs alternate between Keep pitch on and
//    off. For each run: milliseconds from the load's start to the first non-silent sample, and
//    (pitch kept) to the moment the pitch-kept loop is heard alone: the start of the first 20 ms
//    window (5 ms hops) of the output from which on every window is within 3 cents of 440 Hz
//    (the crossfade from the varispeed loop done; mid-fade, the two tones' beating reads
//    anywhere between them, so no earlier moment is told apart reliably).
//    Median and 90th percentile of each; the ratio of the two modes' p90s, from the figures
//    printed beside it.
// 2. Drift over 10 minutes of synced playback: a click track (one burst a beat into its 32
//    beats) at 120 BPM, pitch kept at host 124.5, rendered offline in blocks against a host
//    clock counted in samples; each cycle's burst is located (cross-correlation with the first
//    whole cycle's, sub-sample) against the host's beat grid. The figure is the largest move of
//    any cycle's burst relative to the grid; the reference is the same render played varispeed.
//
//   bench_pitch_kept [runs per mode, default 20]
#include "audio/AudioPlayer.h"
#include "audio/LoopBuffer.h"
#include "net/PrefetchManager.h"
#include "support/HttpTestServer.h"
#include "support/OggEncoding.h"
#include "support/ScriptedPlayHead.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using alc::AudioPlayer;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

double msSince(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1.0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(std::max(
        0.0, std::min<double>(double(v.size()) - 1.0, std::ceil(p * double(v.size())) - 1.0)));
    return v[i];
}

/** Frequency of x[from, from + n) from its rising zero crossings, interpolated. */
double windowHz(const std::vector<float>& x, size_t from, size_t n, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < from + n && i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

/** The start (ms after sample `start`) of the first 20 ms window (5 ms hops) from which on
    every window's pitch is within maxCents of 440 Hz; -1 when none is. */
double settledMs(const std::vector<float>& x, size_t start, double maxCents, double rate)
{
    const size_t n = static_cast<size_t>(0.020 * rate), hop = static_cast<size_t>(0.005 * rate);
    double from = -1.0;
    for (size_t w = start; w + n <= x.size(); w += hop)
    {
        const double hz = windowHz(x, w, n, rate);
        const bool near = hz > 0.0 && std::abs(1200.0 * std::log2(hz / 440.0)) < maxCents;
        if (!near)
            from = -1.0;
        else if (from < 0.0)
            from = double(w - start) * 1000.0 / rate;
    }
    return from;
}

struct ClickRun
{
    double firstSound = -1.0, keptSettled = -1.0;
    double job = -1.0; // the worker's whole job: load, install (and the stretch and its swap)
};

/** One click: a fresh URL, prefetched, loaded while blocks render at the pace of real time. */
ClickRun clickRun(alc::test::HttpTestServer& server, alc::PrefetchManager& prefetch, int run,
                  bool keepPitch, double rate)
{
    const std::string url = server.url("/tone120.ogg") + "?run=" + std::to_string(run) +
                            (keepPitch ? "k" : "v") + std::to_string(int(rate));
    // As the editor's bridge asks for it: at the host's rate, so a hit needs no resampling.
    prefetch.setWorkingSet({ url }, url, rate);
    while (prefetch.tryGet(url, rate) == nullptr)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    AudioPlayer player;
    player.setVolume(1.0f);
    player.setKeepPitch(keepPitch);
    player.prepare(rate, kBlock);
    alc::test::ScriptedPlayHead head;
    head.playing = true;
    head.bpm = 124.0;

    const int kBlocks = static_cast<int>(0.6 * rate / kBlock); // 600 ms after the click
    std::vector<float> out(static_cast<size_t>(kBlocks) * kBlock, 0.0f);
    std::atomic<bool> go{ false };
    Clock::time_point t0;
    // Where in a block the click lands: spread over the runs (a host's blocks do not wait for
    // it), so the figures hold the block's quantisation as a host's click would meet it.
    const double phase = std::fmod(0.618034 * (run + 2), 1.0) * kBlock / rate;
    const auto blockStart = [&](int b)
    {
        return t0 + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(b * kBlock / rate - phase));
    };
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, kBlock);
            while (!go.load())
                std::this_thread::yield();
            for (int b = 0; b < kBlocks; ++b)
            {
                std::this_thread::sleep_until(blockStart(b));
                buffer.clear();
                player.processBlock(buffer, &head, head.bpm);
                head.advance(kBlock, rate);
                std::copy_n(buffer.getReadPointer(0), kBlock, out.begin() + b * kBlock);
            }
        });
    t0 = Clock::now();
    go.store(true);
    // The preview worker's job, as a click queues it.
    Clock::time_point jobEnd;
    std::thread worker(
        [&]
        {
            player.loadAndPlay({ { 120, url } }, 124.0, {});
            jobEnd = Clock::now();
        });
    worker.join();
    audio.join();
    player.release();
    player.drainPendingDelete();

    ClickRun r;
    r.job = msSince(t0, jobEnd);
    const auto first =
        std::find_if(out.begin(), out.end(), [](float v) { return std::abs(v) > 0.0f; });
    if (first == out.end())
        return r;
    const auto at = static_cast<size_t>(first - out.begin());
    // The sample's place in the host's stream (its block starts on schedule; a late block is
    // the machine's, the same for both modes).
    r.firstSound = (double(at) / rate - phase) * 1000.0;
    if (keepPitch)
    {
        const double toWallMs = r.firstSound; // where the output's sample `at` lies
        const double settled = settledMs(out, at, 3.0, rate);
        r.keptSettled = settled < 0.0 ? -1.0 : toWallMs + settled;
    }
    return r;
}

/** A 32-beat click track at 120 BPM, 48 kHz stereo WAV: one 3 ms 2 kHz burst a beat in. */
std::string clickTrackWav()
{
    const int frames = static_cast<int>(kRate * 1920.0 / 120.0);
    juce::AudioBuffer<float> audio(2, frames);
    audio.clear();
    const int at = static_cast<int>(kRate * 0.5), len = static_cast<int>(0.003 * kRate);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < len; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / len);
            audio.setSample(c, at + i,
                            static_cast<float>(0.8 * w *
                                               std::sin(2.0 * juce::MathConstants<double>::pi *
                                                        2000.0 * i / kRate)));
        }
    auto* stream = new juce::MemoryOutputStream();
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream, kRate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
        writer->flush();
        block = stream->getMemoryBlock();
    }
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

/** Sub-sample lag of b against a (b later: positive) within +-maxLag. */
double lagOf(const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    auto corr = [&](int lag)
    {
        double s = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            const long j = long(i) + lag;
            if (j >= 0 && j < long(b.size()))
                s += double(a[i]) * double(b[static_cast<size_t>(j)]);
        }
        return s;
    };
    int best = 0;
    double bestValue = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
        if (const double v = corr(lag); v > bestValue)
            bestValue = v, best = lag;
    const double l = corr(best - 1), r = corr(best + 1), d = l - 2.0 * bestValue + r;
    return best + (std::abs(d) > 0.0 ? 0.5 * (l - r) / d : 0.0);
}

struct Drift
{
    int cycles = 0;
    double worst = 0.0;  // samples, the largest move of a burst against the grid
    double offset = 0.0; // samples from its grid beat to the first whole cycle's burst peak
};

/** Ten minutes at host 124.5 in blocks, the host clock counted in samples. */
Drift drift(const std::string& url, bool keepPitch)
{
    AudioPlayer player;
    player.setVolume(1.0f);
    player.setKeepPitch(keepPitch);
    player.prepare(kRate, kBlock);
    alc::test::ScriptedPlayHead head;
    head.playing = true;
    head.bpm = 124.5;
    head.ppq = 0.0;
    player.loadAndPlay({ { 120, url } }, head.bpm, {});

    const double framesPerBeat = kRate * 60.0 / head.bpm;
    const long long total = static_cast<long long>(600.0 * kRate);
    constexpr int kHalf = 1024;
    // Beat 1 of cycle k, on the host's grid (the burst's place).
    auto gridBurst = [&](int k) { return (32.0 * k + 1.0) * framesPerBeat; };
    std::vector<std::vector<float>> windows;
    for (int k = 0; gridBurst(k) + kHalf < double(total); ++k)
        windows.emplace_back(2 * kHalf, 0.0f);

    juce::AudioBuffer<float> buffer(2, kBlock);
    for (long long n = 0; n < total; n += kBlock)
    {
        head.ppq = double(n) / framesPerBeat; // the host's clock: samples, not summed blocks
        buffer.clear();
        player.processBlock(buffer, &head, head.bpm);
        player.drainPendingDelete();
        for (size_t k = 0; k < windows.size(); ++k)
        {
            const long long from = static_cast<long long>(std::floor(gridBurst(int(k)))) - kHalf;
            for (int i = 0; i < kBlock; ++i)
                if (const long long at = n + i - from; at >= 0 && at < 2 * kHalf)
                    windows[k][static_cast<size_t>(at)] = buffer.getSample(0, i);
        }
    }
    player.release();
    player.drainPendingDelete();

    // Each window starts at the floor of its grid beat: the lag is corrected by that fraction.
    Drift d;
    const auto& reference = windows[1]; // the first whole cycle (the start's swap fades in cycle 0)
    const double refFrac = gridBurst(1) - std::floor(gridBurst(1));
    for (size_t k = 2; k < windows.size(); ++k)
    {
        const double frac = gridBurst(int(k)) - std::floor(gridBurst(int(k)));
        const double move = lagOf(reference, windows[k], 64) - (frac - refFrac);
        d.worst = std::max(d.worst, std::abs(move));
        ++d.cycles;
    }
    // Where the burst lies in the first whole cycle, against its beat (the stretch's own offset).
    int peak = 0;
    for (int i = 0; i < 2 * kHalf; ++i)
        if (std::abs(reference[size_t(i)]) > std::abs(reference[size_t(peak)]))
            peak = i;
    d.offset = peak - kHalf - refFrac;
    return d;
}
} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    juce::ScopedJuceInitialiser_GUI juceInit;

    alc::test::HttpTestServer server;
    server.serveBody("/tone120.ogg", alc::test::encodeSineOgg(16.0, 440.0), "audio/ogg");
    server.serveBody("/click120.wav", clickTrackWav(), "audio/wav");
    juce::SharedResourcePointer<alc::PrefetchManager> prefetch; // as while the editor is open
    // Resampled as the processor has its prefetched renders resampled.
    prefetch->setResampler(
        [](const juce::AudioBuffer<float>& audio, double from, double to, int channels)
        { return alc::resampleWrapPadded(audio, from, to, channels); });

    // 48 kHz (the render is prefetched resampled to it) and 44.1 kHz (the render's own rate).
    for (const double rate : { 48000.0, 44100.0 })
    {
        std::vector<double> firstOff, firstOn, settled, jobOff, jobOn;
        clickRun(server, *prefetch, -1, true, rate); // warms the code paths and the caches
        for (int i = 0; i < runs; ++i)
            for (const bool keep : { false, true })
            {
                const auto r = clickRun(server, *prefetch, i, keep, rate);
                (keep ? firstOn : firstOff).push_back(r.firstSound);
                (keep ? jobOn : jobOff).push_back(r.job);
                if (keep)
                    settled.push_back(r.keptSettled);
            }

        std::printf("\nClick to first sound, prefetch hit, 120 BPM render at host 124, %.1f kHz, "
                    "%d-frame blocks, %d runs each (ms)\n",
                    rate / 1000.0, kBlock, runs);
        std::printf("  %-34s %8s %8s\n", "", "median", "p90");
        const auto row = [](const char* what, const std::vector<double>& v)
        { std::printf("  %-34s %8.1f %8.1f\n", what, percentile(v, 0.5), percentile(v, 0.9)); };
        row("first sound, Keep pitch off (ref)", firstOff);
        row("first sound, Keep pitch on", firstOn);
        row("load job, Keep pitch off", jobOff);
        row("load job + stretch + swap, on", jobOn);
        row("pitch-kept loop settled (3 c)", settled);
        const double offP90 = percentile(firstOff, 0.9), onP90 = percentile(firstOn, 0.9);
        std::printf("  first sound p90 on / off: %.2fx (%.1f / %.1f ms); goal on <= 20 ms: %s\n",
                    offP90 > 0.0 ? onP90 / offP90 : 0.0, onP90, offP90,
                    onP90 >= 0.0 && onP90 <= 20.0 ? "met" : "NOT met");
        const double settledP90 = percentile(settled, 0.9);
        std::printf("  pitch-kept audio heard p90 %.1f ms = %.2fx the first sound's p90 (off); "
                    "goal <= 150 ms: %s\n",
                    settledP90, offP90 > 0.0 ? settledP90 / offP90 : 0.0,
                    settledP90 >= 0.0 && settledP90 <= 150.0 ? "met" : "NOT met");
    }

    const std::string clicks = server.url("/click120.wav");
    const auto kept = drift(clicks, true), varispeed = drift(clicks, false);
    std::printf("\nDrift over 10 minutes at host 124.5 BPM, 48 kHz, %d-frame blocks, against the "
                "host's beat grid (samples)\n",
                kBlock);
    std::printf("  %-34s %8s %10s %12s\n", "", "cycles", "worst move", "burst peak");
    std::printf("  %-34s %8d %10.3f %12.1f\n", "varispeed (ref)", varispeed.cycles, varispeed.worst,
                varispeed.offset);
    std::printf("  %-34s %8d %10.3f %12.1f\n", "pitch kept", kept.cycles, kept.worst, kept.offset);
    std::printf("  worst move, pitch kept: %.3f samples (reference %.3f); goal < 1 sample: %s\n",
                kept.worst, varispeed.worst, kept.worst < 1.0 ? "met" : "NOT met");
    return 0;
}
