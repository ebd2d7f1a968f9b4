// bench_stretch: the time-stretch engines a pitch-kept preview can use, measured in one run on
// the same signals. Rubber Band's R3 (finer) and R2 (faster) engines, and SoundTouch when the
// build found it, each stretch a wrap-padded loop offline exactly as the preview worker would.
//
//   Pitch:      a 440 Hz tone rendered at the nearest of renders 10 BPM apart, stretched to each
//               host tempo 60-180 (step 5: the worst ratios, about +-8 %, are at 65, 125, 175);
//               the largest error in cents, and a +2 st transposition against its target.
//   Transients: a click track at 120 BPM stretched to 115, 125, 65 (from 60) and 175 (from 180);
//               the largest distance of a detected onset from its grid position, in ms.
//   Cost:       an offline stretch of a 32-beat loop (120 -> 124 BPM, stereo, 48 kHz) as a ratio
//               to decoding the same loop from Ogg Vorbis (median of the runs; goal <= 0.2x).
//   Real time:  the per-block cost of a streaming stretch at 48 kHz (512 frames) as a share of
//               one core, against a plain copy of the block, and the engine's latency.
//
//   bench_stretch [--quick]
#include "audio/LoopStretcher.h"
#include "support/OggEncoding.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <soundtouch/SoundTouch.h>
#if QUILO_BENCH_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
using Clock = std::chrono::steady_clock;
using Channels = std::vector<std::vector<float>>;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The loop with `pad` frames of its own end before it and of its own start after it, so the
// stretcher sees the wrap as continuous audio; the exact window is cut from the output.
Channels padded(const Channels& loop, int pad)
{
    Channels out;
    for (const auto& c : loop)
    {
        const int n = static_cast<int>(c.size());
        std::vector<float> p(static_cast<size_t>(n + 2 * pad));
        for (int i = 0; i < n + 2 * pad; ++i)
            p[static_cast<size_t>(i)] = c[static_cast<size_t>(((i - pad) % n + n) % n)];
        out.push_back(std::move(p));
    }
    return out;
}

Channels cut(const Channels& all, long start, long frames)
{
    Channels out;
    for (const auto& c : all)
    {
        std::vector<float> o(static_cast<size_t>(frames), 0.0f);
        for (long i = 0; i < frames; ++i)
        {
            const long j = start + i;
            if (j >= 0 && j < static_cast<long>(c.size()))
                o[static_cast<size_t>(i)] = c[static_cast<size_t>(j)];
        }
        out.push_back(std::move(o));
    }
    return out;
}

struct Engine
{
    const char* name;
    // Stretches the whole (padded) input by timeRatio (output/input length) and pitch scale.
    std::function<Channels(const Channels&, double, double)> offline;
    // Streams `blocks` blocks of 512 frames; returns seconds spent, latency in frames.
    std::function<double(int blocks, double timeRatio, int& latency)> realTime;
    // Or the whole loop to an exact length, wrap handled inside (our LoopStretcher).
    std::function<Channels(const Channels&, long target, double pitch)> whole = {};
};

#if QUILO_BENCH_RUBBERBAND
Channels rubberOffline(const Channels& in, double ratio, double pitch, bool finer)
{
    using RB = RubberBand::RubberBandStretcher;
    const auto channels = in.size();
    const auto frames = in[0].size();
    RB rb(static_cast<size_t>(kRate), channels,
          RB::OptionProcessOffline | (finer ? RB::OptionEngineFiner : RB::OptionEngineFaster) |
              RB::OptionPitchHighQuality,
          ratio, pitch);
    rb.setExpectedInputDuration(frames);
    constexpr size_t kChunk = 4096;
    rb.setMaxProcessSize(kChunk);
    std::vector<const float*> ptr(channels);
    for (size_t at = 0; at < frames; at += kChunk)
    {
        const size_t n = std::min(kChunk, frames - at);
        for (size_t c = 0; c < channels; ++c)
            ptr[c] = in[c].data() + at;
        rb.study(ptr.data(), n, at + n == frames);
    }
    Channels out(channels);
    std::vector<std::vector<float>> tmp(channels, std::vector<float>(kChunk * 4));
    std::vector<float*> optr(channels);
    auto drain = [&]
    {
        while (rb.available() > 0)
        {
            const size_t n = std::min(static_cast<size_t>(rb.available()), tmp[0].size());
            for (size_t c = 0; c < channels; ++c)
                optr[c] = tmp[c].data();
            rb.retrieve(optr.data(), n);
            for (size_t c = 0; c < channels; ++c)
                out[c].insert(out[c].end(), tmp[c].begin(), tmp[c].begin() + static_cast<long>(n));
        }
    };
    for (size_t at = 0; at < frames; at += kChunk)
    {
        const size_t n = std::min(kChunk, frames - at);
        for (size_t c = 0; c < channels; ++c)
            ptr[c] = in[c].data() + at;
        rb.process(ptr.data(), n, at + n == frames);
        drain();
    }
    while (rb.available() >= 0)
    {
        drain();
        if (rb.available() < 0)
            break;
        if (rb.available() == 0)
            break;
    }
    return out;
}

double rubberRealTime(int blocks, double ratio, int& latency, bool finer)
{
    using RB = RubberBand::RubberBandStretcher;
    RB rb(static_cast<size_t>(kRate), 2,
          RB::OptionProcessRealTime | (finer ? RB::OptionEngineFiner : RB::OptionEngineFaster),
          ratio, 1.0);
    constexpr int kBlock = 512;
    rb.setMaxProcessSize(4096);
    latency = static_cast<int>(rb.getStartDelay() + rb.getPreferredStartPad());
    std::vector<float> l(4096), r(4096), ol(kBlock), orr(kBlock);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / kRate));
    const float* in[2] = { l.data(), r.data() };
    float* out[2] = { ol.data(), orr.data() };
    double spent = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        const auto t0 = Clock::now();
        int produced = 0;
        while (produced < kBlock)
        {
            const int avail = rb.available();
            if (avail > 0)
            {
                const int n = std::min(avail, kBlock - produced);
                float* o[2] = { out[0] + produced, out[1] + produced };
                produced += static_cast<int>(rb.retrieve(o, static_cast<size_t>(n)));
                continue;
            }
            const size_t need =
                std::min<size_t>(std::max<size_t>(rb.getSamplesRequired(), 1), 4096);
            rb.process(in, need, false);
        }
        spent += seconds(t0, Clock::now());
    }
    return spent;
}

#endif

Channels touchOffline(const Channels& in, double ratio, double pitch, int& latency,
                      bool shortSequence)
{
    soundtouch::SoundTouch st;
    if (shortSequence) // shorter pieces place transients closer to their time
    {
        st.setSetting(SETTING_SEQUENCE_MS, 40);
        st.setSetting(SETTING_SEEKWINDOW_MS, 15);
        st.setSetting(SETTING_OVERLAP_MS, 8);
    }
    const auto channels = static_cast<int>(in.size());
    const auto frames = in[0].size();
    st.setSampleRate(static_cast<unsigned>(kRate));
    st.setChannels(static_cast<unsigned>(channels));
    st.setTempo(1.0 / ratio);
    st.setPitch(pitch);
    latency = st.getSetting(SETTING_INITIAL_LATENCY);
    constexpr size_t kChunk = 4096;
    std::vector<float> inter(kChunk * static_cast<size_t>(channels));
    Channels out(static_cast<size_t>(channels));
    auto drain = [&]
    {
        unsigned got;
        while ((got = st.receiveSamples(inter.data(), kChunk)) > 0)
            for (unsigned i = 0; i < got; ++i)
                for (int c = 0; c < channels; ++c)
                    out[static_cast<size_t>(c)].push_back(
                        inter[i * static_cast<unsigned>(channels) + static_cast<unsigned>(c)]);
    };
    for (size_t at = 0; at < frames; at += kChunk)
    {
        const size_t n = std::min(kChunk, frames - at);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                inter[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                    in[static_cast<size_t>(c)][at + i];
        st.putSamples(inter.data(), static_cast<unsigned>(n));
        drain();
    }
    st.flush();
    drain();
    return out;
}

double touchRealTime(int blocks, double ratio, int& latency)
{
    soundtouch::SoundTouch st;
    st.setSampleRate(static_cast<unsigned>(kRate));
    st.setChannels(2);
    st.setTempo(1.0 / ratio);
    latency = st.getSetting(SETTING_INITIAL_LATENCY);
    constexpr int kBlock = 512;
    std::vector<float> in(2 * kBlock), out(2 * kBlock);
    for (int i = 0; i < kBlock; ++i)
        in[2 * static_cast<size_t>(i)] = in[2 * static_cast<size_t>(i) + 1] =
            0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / kRate));
    double spent = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        const auto t0 = Clock::now();
        unsigned produced = 0;
        while (produced < kBlock)
        {
            const unsigned got = st.receiveSamples(out.data() + 2 * produced, kBlock - produced);
            produced += got;
            if (got == 0)
                st.putSamples(in.data(), 128);
        }
        spent += seconds(t0, Clock::now());
    }
    return spent;
}

// The exact target window of a padded stretch: the stretch maps input frame x to x * ratio
// (engines that report a latency have it removed), so the loop starts at pad * ratio.
Channels stretchLoop(const Engine& e, const Channels& loop, long target, double pitch)
{
    if (e.whole)
        return e.whole(loop, target, pitch);
    const long frames = static_cast<long>(loop[0].size());
    const int pad = static_cast<int>(std::min<long>(frames, 8192));
    const double ratio = static_cast<double>(target) / static_cast<double>(frames);
    const Channels out = e.offline(padded(loop, pad), ratio, pitch);
    return cut(out, std::lround(pad * ratio), target);
}

Channels tone(double seconds, double freq)
{
    const auto n = static_cast<size_t>(seconds * kRate);
    Channels c(2, std::vector<float>(n));
    for (size_t i = 0; i < n; ++i)
        c[0][i] = c[1][i] =
            0.5f * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(i) / kRate));
    return c;
}

// Frequency from rising zero crossings (linear interpolation) over the middle 80 %.
double measuredHz(const std::vector<float>& x)
{
    const size_t a = x.size() / 10, b = x.size() - x.size() / 10;
    double first = -1, last = -1;
    long count = 0;
    for (size_t i = a; i + 1 < b; ++i)
        if (x[i] < 0.0f && x[i + 1] >= 0.0f)
        {
            const double t = static_cast<double>(i) + x[i] / (x[i] - x[i + 1]);
            if (first < 0)
                first = t;
            last = t;
            ++count;
        }
    return count > 1 ? (count - 1) * kRate / (last - first) : 0.0;
}

double cents(double f, double ref)
{
    return 1200.0 * std::log2(f / ref);
}

int nearestRender(int host)
{
    int best = 60;
    for (int r = 60; r <= 180; r += 10)
        if (std::abs(r - host) < std::abs(best - host))
            best = r;
    return best;
}

long loopFrames(int bpm, int beats)
{
    return std::lround(beats * 60.0 / bpm * kRate);
}

Channels clicks(int bpm, int beats)
{
    const long n = loopFrames(bpm, beats);
    Channels c(2, std::vector<float>(static_cast<size_t>(n), 0.0f));
    juce::Random rnd(7);
    for (int k = 0; k < beats; ++k)
    {
        const long at = std::lround(k * 60.0 / bpm * kRate);
        for (int i = 0; i < 480; ++i) // 10 ms decaying burst
        {
            const float v = 0.8f * std::exp(-i / 96.0f) * (rnd.nextFloat() * 2.0f - 1.0f);
            c[0][static_cast<size_t>(at + i)] = c[1][static_cast<size_t>(at + i)] = v;
        }
    }
    return c;
}

// Largest distance (ms) of an onset from its grid position: an onset is the first frame above
// a quarter of the peak after 20 ms below it.
double worstOnsetMs(const std::vector<float>& x, int beats)
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::abs(v));
    const float thr = 0.25f * peak;
    const double beatFrames = static_cast<double>(x.size()) / beats;
    double worst = 0.0;
    std::vector<bool> seen(static_cast<size_t>(beats), false);
    long quiet = 100000;
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (std::abs(x[i]) > thr)
        {
            if (quiet > static_cast<long>(0.02 * kRate))
            {
                const int k =
                    static_cast<int>(std::lround(static_cast<double>(i) / beatFrames)) % beats;
                double err = static_cast<double>(i) - k * beatFrames;
                if (err > x.size() / 2.0)
                    err -= static_cast<double>(x.size());
                worst = std::max(worst, std::abs(err) * 1000.0 / kRate);
                seen[static_cast<size_t>(k)] = true;
            }
            quiet = 0;
        }
        else
            ++quiet;
    }
    for (bool s : seen)
        if (!s)
            return 1e9; // a click was lost
    return worst;
}

double decodeSeconds(const std::string& ogg, long& frames)
{
    juce::OggVorbisAudioFormat format;
    const auto t0 = Clock::now();
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(ogg.data(), ogg.size(), false), true));
    juce::AudioBuffer<float> buf(static_cast<int>(reader->numChannels),
                                 static_cast<int>(reader->lengthInSamples));
    reader->read(&buf, 0, buf.getNumSamples(), 0, true, true);
    frames = buf.getNumSamples();
    return seconds(t0, Clock::now());
}
} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::vector<Engine> engines;
#if QUILO_BENCH_RUBBERBAND
    engines.push_back(
        { "rubberband-R3",
          [](const Channels& in, double r, double p) { return rubberOffline(in, r, p, true); },
          [](int b, double r, int& lat) { return rubberRealTime(b, r, lat, true); } });
    engines.push_back(
        { "rubberband-R2",
          [](const Channels& in, double r, double p) { return rubberOffline(in, r, p, false); },
          [](int b, double r, int& lat) { return rubberRealTime(b, r, lat, false); } });
#endif
    engines.push_back({ "soundtouch",
                        [](const Channels& in, double r, double p)
                        {
                            int latency = 0;
                            return touchOffline(in, r, p, latency, false);
                        },
                        [](int b, double r, int& lat) { return touchRealTime(b, r, lat); } });
    engines.push_back({ "soundtouch-40ms",
                        [](const Channels& in, double r, double p)
                        {
                            int latency = 0;
                            return touchOffline(in, r, p, latency, true);
                        },
                        [](int b, double r, int& lat) { return touchRealTime(b, r, lat); } });

    engines.push_back(
        { "LoopStretcher (ours: SoundTouch 40 ms, wrap crossfade)",
          {},
          {},
          [](const Channels& in, long target, double pitch)
          {
              juce::AudioBuffer<float> loop(static_cast<int>(in.size()),
                                            static_cast<int>(in[0].size()));
              for (size_t c = 0; c < in.size(); ++c)
                  std::memcpy(loop.getWritePointer(static_cast<int>(c)), in[c].data(),
                              in[c].size() * sizeof(float));
              juce::AudioBuffer<float> out;
              alc::LoopStretcher::stretch(loop, kRate, static_cast<int>(target),
                                          static_cast<int>(std::lround(12.0 * std::log2(pitch))),
                                          out);
              Channels result(in.size());
              for (size_t c = 0; c < in.size(); ++c)
                  result[c].assign(out.getReadPointer(static_cast<int>(c)),
                                   out.getReadPointer(static_cast<int>(c)) + out.getNumSamples());
              return result;
          } });

    // The reference for cost: decoding the 32-beat loop (120 BPM, 16 s, stereo, 48 kHz).
    const Channels loopTone = tone(16.0, 440.0);
    // Encoded from a loop with a music-like bit rate (tone, clicks and a noise bed): a pure
    // tone encodes to almost nothing and would decode unrealistically fast.
    const Channels loopClicks = clicks(120, 32);
    juce::AudioBuffer<float> buf(2, static_cast<int>(loopTone[0].size()));
    juce::Random noise(3);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < loopTone[0].size(); ++i)
            buf.setSample(c, static_cast<int>(i),
                          0.4f * loopTone[static_cast<size_t>(c)][i] +
                              0.4f * loopClicks[static_cast<size_t>(c)][i] +
                              0.1f * (noise.nextFloat() * 2.0f - 1.0f));
    const std::string ogg = alc::test::encodeOgg(buf, kRate, 5);
    std::vector<double> decodes;
    long decodedFrames = 0;
    for (int i = 0; i < 5; ++i)
        decodes.push_back(decodeSeconds(ogg, decodedFrames));
    const double decode = median(decodes);
    std::printf(
        "reference: Ogg decode of a 32-beat loop (%ld frames, stereo, 48 kHz): median %.1f ms\n",
        decodedFrames, decode * 1000.0);

    // The reference for the real-time share: copying a stereo block.
    constexpr int kBlocks = 2000;
    const double blockSeconds = 512.0 / kRate;
    {
        std::vector<float> a(1024), b(1024);
        const auto t0 = Clock::now();
        for (int i = 0; i < kBlocks; ++i)
        {
            a[static_cast<size_t>(i % 1024)] = static_cast<float>(i);
            std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
            asm volatile("" : : "r"(b.data()) : "memory");
        }
        std::printf("reference: copy of a 512-frame stereo block: %.4f %% of one core\n",
                    100.0 * seconds(t0, Clock::now()) / kBlocks / blockSeconds);
    }

    for (const auto& e : engines)
    {
        std::printf("\n== %s\n", e.name);

        // Pitch at every host tempo 60-180 (step 5) from the nearest render 10 BPM apart.
        double worstCents = 0.0;
        int worstAt = 0;
        for (int host = 60; host <= 180; host += quick ? 15 : 5)
        {
            const int render = nearestRender(host);
            const Channels src = tone(4.0, 440.0);
            const long target = std::lround(static_cast<double>(src[0].size()) * render / host);
            const Channels out = stretchLoop(e, src, target, 1.0);
            const double c = cents(measuredHz(out[0]), 440.0);
            if (std::abs(c) > std::abs(worstCents))
                worstCents = c, worstAt = host;
        }
        std::printf("pitch: worst %+.3f cents (host %d BPM); goal within 1 cent\n", worstCents,
                    worstAt);
        {
            const Channels src = tone(4.0, 440.0);
            const long target = std::lround(static_cast<double>(src[0].size()) * 120.0 / 124.0);
            const double want = 440.0 * std::pow(2.0, 2.0 / 12.0);
            const Channels out = stretchLoop(e, src, target, std::pow(2.0, 2.0 / 12.0));
            std::printf("pitch: 120->124 BPM, +2 st: %+.3f cents from %.2f Hz\n",
                        cents(measuredHz(out[0]), want), want);
        }

        // Transients.
        const int pairs[][2] = { { 120, 115 }, { 120, 125 }, { 60, 65 }, { 180, 175 } };
        double worstMs = 0.0;
        for (const auto& p : pairs)
        {
            const Channels src = clicks(p[0], 16);
            const long target = loopFrames(p[1], 16);
            const Channels out = stretchLoop(e, src, target, 1.0);
            const double ms = worstOnsetMs(out[0], 16);
            std::printf("transients: %d->%d BPM worst onset %.2f ms\n", p[0], p[1], ms);
            worstMs = std::max(worstMs, ms);
        }
        std::printf("transients: worst %.2f ms; goal within 5 ms\n", worstMs);

        // Cost of an offline stretch of the 32-beat loop, 120 -> 124 BPM.
        std::vector<double> runs;
        for (int i = 0; i < (quick ? 1 : 3); ++i)
        {
            const auto t0 = Clock::now();
            const Channels out = stretchLoop(e, loopTone, loopFrames(124, 32), 1.0);
            runs.push_back(seconds(t0, Clock::now()));
        }
        const double st = median(runs);
        std::printf("offline cost: median %.1f ms = %.3fx the decode; goal <= 0.2x\n", st * 1000.0,
                    st / decode);

        // Real time.
        if (!e.realTime)
            continue;
        int latency = 0;
        const double spent = e.realTime(kBlocks, 120.0 / 124.0, latency);
        std::printf("real time: %.2f %% of one core per 512-frame block at 48 kHz (goal <= 5 %%), "
                    "latency %d frames = %.1f ms\n",
                    100.0 * spent / kBlocks / blockSeconds, latency, latency * 1000.0 / kRate);
    }
    return 0;
}
