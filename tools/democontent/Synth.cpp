/*
 * Synthesises short stereo loops of drums, bass, chords or an arpeggio from a LoopSpec.
 * renderLoop() allocates a silent buffer, lets the chosen part add its sounds on top, and finally
 * scales the result to a fixed peak. The pitched parts are built from addTone() calls, while drums
 * are computed sample by sample in renderDrums(). Randomness comes from one Rng seeded from the
 * spec and passed along, so the order in which numbers are drawn is part of the sound.
 */
#include "Synth.h"

#include <array>
#include <cmath>

namespace alc::demo
{
namespace
{
constexpr double kTwoPi = 6.283185307179586;

/** Small deterministic generator: the same LoopSpec always renders the same audio. */
struct Rng
{
    // Must not start at 0: shifting and xoring 0 gives 0 again, and next() would return -1 for
    // ever.
    uint32_t state;
    float next() // -1 .. 1
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float)((double)state / 2147483648.0 - 1.0);
    }
};

// Equal temperament with 0 at 110 Hz, so 12 gives 220 Hz and -12 gives 55 Hz.
double noteHz(int semitoneFromA2)
{
    return 110.0 * std::pow(2.0, semitoneFromA2 / 12.0);
}

// Minor-key chord roots of an i - VI - III - VII progression, two bars each.
constexpr std::array<int, 4> kProgression{ 0, 8, 3, 10 };
constexpr std::array<int, 5> kPentatonic{ 0, 3, 5, 7, 10 };

// Mixes a tone into out, with the overtones weighted 1/h. The release comes after len, so the tone
// lasts len plus the release time. A pan of -1 is left, 0 is centre and 1 is right.
void addTone(juce::AudioBuffer<float>& out, int64_t start, int64_t len, double hz, float gain,
             double sr, double attackS, double releaseS, int harmonics, float pan)
{
    const int64_t total = out.getNumSamples();
    // At least one sample each, since both are divisors in the envelope.
    const auto a = std::max<int64_t>(1, (int64_t)(attackS * sr));
    const auto r = std::max<int64_t>(1, (int64_t)(releaseS * sr));
    for (int64_t i = 0; i < len + r; ++i)
    {
        const int64_t n = start + i;
        // A tail that runs past the end is cut off and not wrapped round to the start of the loop.
        if (n >= total)
            break;
        float env = i < a ? (float)i / (float)a : 1.0f;
        if (i >= len)
            env *= 1.0f - (float)(i - len) / (float)r;
        double s = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            s += std::sin(kTwoPi * hz * h * (double)i / sr) / h;
        const float v = (float)s * env * gain;
        out.addSample(0, (int)n, v * (1.0f - pan));
        out.addSample(1, (int)n, v * (1.0f + pan));
    }
}

void renderDrums(juce::AudioBuffer<float>& out, const LoopSpec& s, double beatLen, Rng& rng)
{
    const double sr = s.sampleRate;
    const int64_t total = out.getNumSamples();
    for (int step = 0; step < s.beats * 4; ++step) // sixteenth notes
    {
        // Computed from the step number each time, so rounding does not add up over the loop.
        const auto t = (int64_t)(step * beatLen / 4.0);
        const bool onBeat = step % 4 == 0;
        if (onBeat) // kick: a falling sine
        {
            const auto len = (int64_t)(0.35 * sr);
            double phase = 0.0;
            for (int64_t i = 0; i < len && t + i < total; ++i)
            {
                const double x = (double)i / sr;
                // The pitch falls from 155 Hz towards 45 Hz. The phase is summed per sample
                // because the frequency keeps changing.
                phase += kTwoPi * (45.0 + 110.0 * std::exp(-x * 30.0)) / sr;
                const float v = (float)(std::sin(phase) * std::exp(-x * 7.0)) * 0.9f;
                out.addSample(0, (int)(t + i), v);
                out.addSample(1, (int)(t + i), v);
            }
        }
        if (step % 16 == 4 || step % 16 == 12) // snare on 2 and 4: filtered noise with a body
        {
            const auto len = (int64_t)(0.2 * sr);
            float lp = 0.0f;
            for (int64_t i = 0; i < len && t + i < total; ++i)
            {
                const double x = (double)i / sr;
                lp += 0.5f * (rng.next() - lp);
                const float v =
                    (float)((lp * 0.7 + 0.3 * std::sin(kTwoPi * 190.0 * x)) * std::exp(-x * 18.0)) *
                    0.6f;
                out.addSample(0, (int)(t + i), v);
                out.addSample(1, (int)(t + i), v);
            }
        }
        // Even steps always sound. Odd ones depend on the seed: with seed 0 these are steps 7, 21,
        // 35 and so on, whatever the tempo.
        if (step % 2 == 0 || (s.seed + (uint32_t)step) % 7 == 0) // hats: high-passed noise ticks
        {
            const auto len = (int64_t)((onBeat ? 0.03 : 0.05) * sr);
            float prev = 0.0f;
            const float pan = (step % 4 == 2) ? 0.3f : -0.2f;
            for (int64_t i = 0; i < len && t + i < total; ++i)
            {
                const float n = rng.next();
                const float hp = n - prev;
                prev = n;
                const float v = hp * (float)std::exp(-(double)i / sr * 90.0) * 0.18f;
                out.addSample(0, (int)(t + i), v * (1.0f - pan));
                out.addSample(1, (int)(t + i), v * (1.0f + pan));
            }
        }
    }
}
} // namespace

juce::AudioBuffer<float> renderLoop(const LoopSpec& s)
{
    const double beatLen = s.sampleRate * 60.0 / s.bpm;
    // The fraction is dropped: 32 beats at 110 BPM are 769745.45 frames, giving 769745. The bpm
    // must not be 0.
    const auto total = (int)(beatLen * s.beats);
    juce::AudioBuffer<float> out(2, total);
    // A new AudioBuffer is not zeroed, and the parts only add to what is there.
    out.clear();
    // The + 1 keeps seed 0 from producing state 0, where the generator would stick.
    Rng rng{ s.seed * 2654435761u + 1u };

    switch (s.part)
    {
    case Part::drums:
        renderDrums(out, s, beatLen, rng);
        break;
    case Part::bass:
        for (int e = 0; e < s.beats * 2; ++e) // eighth notes on the chord root, octave jumps
        {
            // Sixteen eighth notes are two bars, so 64 of them, or 32 beats, pass through the
            // progression once.
            const int chord = kProgression[(size_t)((e / 16) % 4)];
            const int note = s.rootSemitone + chord - 12 + ((e % 4 == 3) ? 12 : 0);
            addTone(out, (int64_t)(e * beatLen / 2), (int64_t)(beatLen * 0.4), noteHz(note), 0.35f,
                    s.sampleRate, 0.005, 0.04, 5, 0.0f);
        }
        break;
    case Part::chords:
        for (int bar2 = 0; bar2 < s.beats / 8; ++bar2) // one minor-ish triad per two bars
        {
            const int root = s.rootSemitone + kProgression[(size_t)(bar2 % 4)];
            // Only the first chord is minor. With root 0 the second is 8, 12, 15, which is F
            // major.
            const bool minor = bar2 % 4 == 0;
            const std::array<int, 3> tones{ root, root + (minor ? 3 : 4), root + 7 };
            // Each chord is held until 0.3 s before the next and fades for 0.25 s, leaving a gap
            // of 0.05 s. The three tones are panned -0.3, 0 and 0.3.
            for (size_t k = 0; k < tones.size(); ++k)
                addTone(out, (int64_t)(bar2 * 8 * beatLen),
                        (int64_t)(8 * beatLen - 0.3 * s.sampleRate), noteHz(tones[k] + 12), 0.16f,
                        s.sampleRate, 0.25, 0.25, 3, (float)k * 0.3f - 0.3f);
        }
        break;
    case Part::lead:
        for (int sx = 0; sx < s.beats * 4; ++sx) // a sixteenth-note pentatonic arpeggio, with rests
        {
            // The random draw stands first so that every step uses up one number. With the
            // operands swapped, each skipped eighth step would shift the later rests.
            if ((rng.next() > 0.55f) || sx % 8 == 7)
                continue;
            // Steps of 3 modulo 5 visit all five degrees: when seed % 5 is 0, the order is 0, 7,
            // 3, 10, 5 semitones.
            const int degree = kPentatonic[(size_t)((sx * 3 + (int)(s.seed % 5)) % 5)];
            const int octave = (sx / 16) % 2 ? 24 : 12;
            addTone(out, (int64_t)(sx * beatLen / 4), (int64_t)(beatLen / 8),
                    noteHz(s.rootSemitone + degree + octave), 0.22f, s.sampleRate, 0.002, 0.12, 4,
                    (sx % 2) ? 0.35f : -0.35f);
        }
        break;
    }

    // One gain for both channels keeps the panning. A silent loop has peak 0 and is left alone,
    // which avoids dividing by zero.
    const float peak = out.getMagnitude(0, total);
    if (peak > 0.0f)
        out.applyGain(0.89f / peak);
    return out;
}
} // namespace alc::demo
