// The preview engine's block rendering under whatever a host's play head may report: the bytes
// are a script of blocks (size, transport, ppq and tempo as raw doubles, so NaN, infinities and
// absurd values come up) mixed with the player's own events (play or swap one of two loops,
// stop, a volume change, the host re-preparing or releasing).
//
// Invariants: every output sample is a number no louder than the volume allows (two loops
// crossfading over a mode crossfade add up to at most twice a loop's peak); reads stay inside
// the loop buffers (AddressSanitizer); the block neither allocates nor crashes.
#include "FuzzSupport.h"

#include "audio/AudioPlayer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>

using fuzz::require;

namespace
{
struct ScriptHead final : juce::AudioPlayHead
{
    bool hasPosition = true, hasTempo = true, hasPpq = true, playing = false;
    double bpm = 120.0, ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition)
            return {};
        PositionInfo info;
        info.setIsPlaying(playing);
        if (hasTempo)
            info.setBpm(bpm);
        if (hasPpq)
            info.setPpqPosition(ppq);
        return info;
    }
};

/** Reads the script; past its end every value is zero. */
struct Reader
{
    const std::uint8_t* data;
    std::size_t size, at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    double real()
    {
        std::uint8_t raw[8] = {};
        for (auto& b : raw)
            b = byte();
        double value;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }
};

constexpr int kLoopFrames = 6000;
constexpr double kFileRate = 44100.0;

struct Fixture
{
    std::map<int, std::string> renders[2];
    float peak = 0.0f;
};

Fixture& fixture()
{
    static Fixture f = []
    {
        Fixture made;
        juce::WavAudioFormat wav;
        for (int which = 0; which < 2; ++which)
        {
            juce::AudioBuffer<float> loop(2, kLoopFrames);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kLoopFrames; ++i)
                {
                    const double t = double(i) / kLoopFrames * juce::MathConstants<double>::twoPi;
                    loop.setSample(c, i,
                                   float(0.3 * std::sin((5 + which) * t + c) +
                                         0.2 * std::sin((17 + 3 * which) * t)));
                }
            made.peak = std::max(made.peak, loop.getMagnitude(0, kLoopFrames));
            const auto file = fuzz::home().getChildFile("loop" + juce::String(which) + ".wav");
            file.deleteFile();
            {
                std::unique_ptr<juce::AudioFormatWriter> writer(
                    wav.createWriterFor(new juce::FileOutputStream(file), kFileRate, 2, 32, {}, 0));
                require(writer != nullptr, "the fixture's loop can be written");
                writer->writeFromAudioSampleBuffer(loop, 0, kLoopFrames);
            }
            made.renders[which][which == 0 ? 120 : 125] = file.getFullPathName().toStdString();
        }
        return made;
    }();
    return f;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(true);
    alc::AudioPlayer player;
    player.prepare(44100.0, 512);
    require(player.loadAndPlay(fixture().renders[0], 120.0, {}), "the fixture's loop plays");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& f = fixture();
    Reader in{ data, size };
    alc::AudioPlayer player;
    ScriptHead head;
    double rate = 44100.0;
    float loudest = 0.8f; // the player's volume before anything sets it
    player.prepare(rate, 512);
    juce::AudioBuffer<float> buffer(2, 4096);

    for (int step = 0; step < 64 && in.more(); ++step)
    {
        const std::uint8_t op = in.byte();
        switch (op % 8)
        {
        case 0: // the host's next block and its play head
        case 1:
        case 2:
        case 3:
        {
            const std::uint8_t flags = in.byte();
            head.hasPosition = (flags & 1) == 0;
            head.hasTempo = (flags & 2) == 0;
            head.hasPpq = (flags & 4) == 0;
            head.playing = (flags & 8) != 0;
            if ((flags & 16) != 0)
                head.ppq = in.real();
            else if (std::isfinite(head.ppq) && std::isfinite(head.bpm))
                head.ppq += 512.0 / rate * head.bpm / 60.0;
            if ((flags & 32) != 0)
                head.bpm = in.real();
            const int frames = 1 + ((in.byte() << 8 | in.byte()) % 4096);
            buffer.setSize(2, frames, false, false, true);
            buffer.clear();
            const double processorTempo = (flags & 64) != 0 ? in.real() : 120.0;
            player.processBlock(buffer, &head, processorTempo);
            const float bound = 2.0f * loudest * f.peak * 1.0001f + 1.0e-6f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                {
                    const float s = buffer.getSample(c, i);
                    require(std::isfinite(s), "every output sample is a number");
                    require(std::abs(s) <= bound, "no sample louder than the volume allows");
                }
            break;
        }
        case 4: // play (or swap to) one of the loops
            player.loadAndPlay(f.renders[op >> 7], 120.0, {});
            break;
        case 5:
            player.stop();
            break;
        case 6:
        {
            const float volume = float(in.byte()) / 255.0f;
            loudest = std::max(loudest, volume);
            player.setVolume(volume);
            break;
        }
        default: // the host re-prepares, after releasing or not
        {
            if ((op & 16) != 0)
                player.release();
            static constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0 };
            rate = rates[(op >> 5) & 3];
            player.prepare(rate, 1 + in.byte() * 16);
            break;
        }
        }
    }
    player.drainPendingDelete();
    return 0;
}
