// A loop as the host hears it, as a WAV file: the audio a drag of a row gives to a host that
// does not read clips.
#include "audio/LoopWavExport.h"

#include "audio/AudioPlayer.h"
#include "audio/KeyMatch.h"
#include "audio/LoopLoader.h"
#include "audio/LoopStretcher.h"
#include "core/CheckedWriter.h"
#include "core/DiagnosticLog.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace alc::loopWav
{
namespace
{
constexpr int kBitsPerSample = 24;
constexpr int kMaxNameBytes = 120;

bool cancelledBy(const std::function<bool()>& isCancelled)
{
    return isCancelled && isCancelled();
}

/** The frames the player repeats, the seam frame (heard at the cycle's start) first. */
juce::AudioBuffer<float> cycleOf(const LoopBuffer& loop)
{
    const auto frames = static_cast<int>(loop.effectiveLoop);
    const int channels = loop.audio.getNumChannels();
    juce::AudioBuffer<float> cycle(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        cycle.copyFrom(c, 0, loop.audio, c, 0, frames);
        cycle.setSample(c, 0, loop.audio.getSample(c, frames));
    }
    return cycle;
}
} // namespace

juce::int64 framesForBeats(double bpm, double sampleRate) noexcept
{
    if (!AudioPlayer::isPlausibleTempo(bpm) || !(sampleRate > 0.0))
        return 0;
    return static_cast<juce::int64>(std::llround(sampleRate * 1920.0 / bpm));
}

juce::AudioBuffer<float> renderAsHeard(const LoopBuffer& loop, const LoopHearing& hearing,
                                       juce::String& whyNot)
{
    if (!loop.isPlayable() || loop.sampleRate <= 0)
    {
        whyNot = "the loop is not playable";
        return {};
    }
    const auto target = framesForBeats(hearing.hostBpm, loop.sampleRate);
    // A loop is read at most twice as fast or slow, as the stretcher allows.
    if (target < LoopStretcher::kMinFrames ||
        static_cast<double>(target) >
            LoopStretcher::kMaxRatio * static_cast<double>(loop.effectiveLoop) ||
        static_cast<double>(target) * LoopStretcher::kMaxRatio <
            static_cast<double>(loop.effectiveLoop))
    {
        whyNot = "the host tempo is too far from the loop's";
        return {};
    }
    const int frames = static_cast<int>(target);
    const auto cycle = cycleOf(loop);
    const int channels = cycle.getNumChannels();

    if (hearing.keepPitch || hearing.semitones != 0)
    {
        juce::AudioBuffer<float> out;
        const auto result =
            LoopStretcher::stretch(cycle, loop.sampleRate, frames, hearing.semitones, out);
        if (result != LoopStretcher::Result::ok)
        {
            whyNot = LoopStretcher::describe(result);
            return {};
        }
        return out;
    }
    if (frames == cycle.getNumSamples())
        return cycle;
    // Faster or slower with the pitch, as the player reads the cycle against the host's beats;
    // read as a ring so that the file's end joins its start.
    auto out = resampleWrapPadded(cycle, static_cast<double>(cycle.getNumSamples()),
                                  static_cast<double>(frames), channels, frames);
    if (out.getNumSamples() != frames)
    {
        whyNot = "resampling gave " + juce::String(out.getNumSamples()) + " frames";
        return {};
    }
    return out;
}

juce::Result writeWav(const juce::AudioBuffer<float>& audio, double sampleRate,
                      const juce::File& target)
{
    if (audio.getNumChannels() < 1 || audio.getNumSamples() < 1 || !(sampleRate > 0.0))
        return juce::Result::fail("no audio to write");

    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        auto* memory = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
            memory, sampleRate, static_cast<unsigned int>(audio.getNumChannels()), kBitsPerSample,
            {}, 0));
        if (writer == nullptr)
        {
            delete memory;
            return juce::Result::fail("the WAV writer refused the format");
        }
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
            return juce::Result::fail("the WAV writer failed");
        // The writer's destructor completes the header and flushes into bytes.
    }
    return CheckedWriter::replaceWithData(target, bytes.getData(), bytes.getSize());
}

juce::String fileName(const juce::String& elementName, double bpm, const juce::String& key)
{
    auto name = elementName.trim().isNotEmpty() ? elementName.trim() : juce::String("Loop");
    name += " - " + juce::String(static_cast<int>(std::lround(bpm))) + " BPM";
    if (key.trim().isNotEmpty())
        name += " - " + key.trim();
    // What no common file system takes goes (a key's "#" stays); a leading dot would hide it.
    juce::String legal;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
        if (*p >= 0x20 && !juce::String("/\\:*?\"<>|").containsChar(*p))
            legal += juce::String::charToString(*p);
    legal = legal.trimCharactersAtStart(". ");
    while (legal.getNumBytesAsUTF8() > static_cast<size_t>(kMaxNameBytes) - 4)
        legal = legal.dropLastCharacters(1);
    return legal.trimEnd() + ".wav";
}

juce::String heardKey(const juce::String& key, int renderBpm, const LoopHearing& hearing)
{
    int shift = hearing.semitones;
    if (!hearing.keepPitch && renderBpm > 0 && hearing.hostBpm > 0.0)
        shift += static_cast<int>(std::lround(12.0 * std::log2(hearing.hostBpm / renderBpm)));
    if (shift == 0)
        return key;
    auto parsed = parseKey(key);
    if (!parsed)
        return {};
    // Spelt with sharps, as the catalogue spells its keys.
    static const char* const kNames[] = { "C",  "C#", "D",  "D#", "E",  "F",
                                          "F#", "G",  "G#", "A",  "A#", "B" };
    return juce::String(kNames[((parsed->tonic + shift) % 12 + 12) % 12]) +
           (parsed->minor ? "m" : "");
}

void prune(const juce::File& folder, int keepNewest, const juce::File& keep)
{
    if (!folder.isDirectory())
        return;
    std::vector<juce::File> wavs;
    const auto now = juce::Time::getCurrentTime();
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (file.isSymbolicLink())
            continue;
        if (file.getFileName().startsWith("."))
        {
            // A checked writer's temporary file that outlived its writer (a crash).
            if ((now - file.getLastModificationTime()).inMinutes() > 1.0)
                file.deleteFile();
            continue;
        }
        if (file.hasFileExtension("wav") && file != keep)
            wavs.push_back(file);
    }
    std::sort(wavs.begin(), wavs.end(),
              [](const juce::File& a, const juce::File& b)
              { return a.getLastModificationTime() > b.getLastModificationTime(); });
    for (size_t i = static_cast<size_t>(std::max(0, keepNewest)); i < wavs.size(); ++i)
        if (!wavs[i].deleteFile())
            diagLogf("[DRAG] could not remove an old export: %s",
                     juce::String(wavs[i].getFileName()).toRawUTF8());
}

juce::Result exportLoop(const LoopWavRequest& request, const std::function<bool()>& isCancelled,
                        int connectTimeoutMs)
{
    const int chosen = AudioPlayer::chooseRenderBpm(request.renders, request.hearing.hostBpm);
    if (chosen <= 0)
        return juce::Result::fail("no render");

    // A loader of its own: its decoded-audio cache is this export's alone, the prefetch cache
    // it reads first is the one the player reads.
    const std::atomic<double> rate{ request.sampleRate };
    LoopLoader loader(rate, connectTimeoutMs);
    const auto& url = request.renders.at(chosen);
    auto raw = loader.loadRawAudio(url, chosen, isCancelled);
    if (!raw)
        return juce::Result::fail("the render could not be loaded");
    if (cancelledBy(isCancelled))
        return juce::Result::fail("cancelled");
    auto loop = loader.toHostRate(*raw);
    if (loop == nullptr)
        return juce::Result::fail("the render could not be resampled");
    LoopLoader::finishLoop(*loop, 1);

    juce::String whyNot;
    const auto audio = renderAsHeard(*loop, request.hearing, whyNot);
    if (audio.getNumSamples() == 0)
        return juce::Result::fail(whyNot);
    if (cancelledBy(isCancelled))
        return juce::Result::fail("cancelled");
    return writeWav(audio, static_cast<double>(loop->sampleRate), request.target);
}

} // namespace alc::loopWav
