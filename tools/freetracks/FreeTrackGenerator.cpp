/*
 * Synthesises short loops as 16-bit stereo WAV files and writes a gzip-compressed Live clip next
 * to each one's sample folder. generateFreeTracks walks a table of recipes: for each it creates
 * the folders, has writeWav render the recipe's voice function, then builds the clip's XML with
 * makeClipDocument and compresses it. The audio has to come first, because the document states the
 * frame count and the size of the finished file. The first failure ends the run with false, and
 * what was already written stays on disk.
 */
#include "FreeTrackGenerator.h"

#include "cache/AlcSamplePathPatcher.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <iostream>

namespace alc::freetracks
{
namespace
{
constexpr double kSampleRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// voice is called once per sample and channel, and writeWav renders all of channel 0 before
// channel 1. A voice must therefore work out its output from the time and channel alone and keep
// no state between calls.
struct TrackRecipe
{
    const char* trackId;
    const char* element;
    const char* clipStem;   // the clip's file name without ".alc"
    const char* sampleName; // the sample's file name
    // Sets only the length of the rendered loop. The voices below have their own timing built in,
    // so a new tempo has to be changed in both places.
    double bpm;
    std::function<float(double seconds, int channel)> voice;
};

// Equal temperament around note 69 at 440 Hz: note 57 lies 12 semitones lower, so it gives 440 *
// 2^-1 = 220 Hz.
double noteHz(int midi)
{
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// A soft pad: an A minor triad of slightly detuned sines under a slow swell.
float duskPad(double t, int channel)
{
    const double bar = 2.0; // one 4/4 bar at 120 BPM
    // Half a sine per bar, zero at both ends, so the detuned partials need not finish whole cycles
    // at the loop point.
    const double envelope = std::sin(juce::MathConstants<double>::pi * std::fmod(t, bar) / bar);
    // Left is 0.2 % flat and right 0.2 % sharp: 220 Hz becomes 219.56 and 220.44 Hz, which widens
    // the stereo image.
    const double detune = channel == 0 ? 0.998 : 1.002;
    double sum = 0.0;
    for (int note : { 57, 60, 64, 69 })
        sum += std::sin(kTwoPi * noteHz(note) * detune * t);
    // Four sines add up to at most 4, so the gain keeps the peak within 0.72.
    return static_cast<float>(0.18 * envelope * sum);
}

// A plucked C sharp minor arpeggio in eighth notes at 124 BPM.
float tidePluck(double t, int channel)
{
    const double eighth = 60.0 / 124.0 / 2.0;
    const int step = static_cast<int>(t / eighth);
    const double since = t - step * eighth;
    static constexpr int kNotes[] = { 61, 64, 68, 73, 68, 64, 61, 56 };
    const double hz = noteHz(kNotes[step % 8]);
    // Falls to about 11 % by the end of an eighth (0.242 s), when the next note takes over.
    const double decay = std::exp(-since * 9.0);
    const double tone = std::sin(kTwoPi * hz * t) + 0.3 * std::sin(kTwoPi * 2.0 * hz * t);
    // Even steps are louder on the left, odd steps on the right: step 1 on channel 1 compares
    // false with false and gets 1.0, on channel 0 it gets 0.7.
    const double pan = (step % 2 == 0) == (channel == 0) ? 1.0 : 0.7;
    return static_cast<float>(0.35 * decay * tone * pan);
}

// The ampersand must be replaced first; done later, it would escape the ampersands that the other
// two replacements insert.
juce::String attr(const juce::String& value)
{
    return value.replace("&", "&amp;").replace("<", "&lt;").replace("\"", "&quot;");
}

bool writeWav(const juce::File& file, double seconds, const TrackRecipe& recipe,
              juce::int64& framesOut)
{
    // Rounded to whole frames: four beats at 124 BPM last 85354.84 frames and become 85355.
    const auto frames = static_cast<int>(std::lround(seconds * kSampleRate));
    juce::AudioBuffer<float> buffer(2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, recipe.voice(i / kSampleRate, ch));

    // Short fades keep the loop point click-free.
    const int fade = static_cast<int>(0.005 * kSampleRate);
    // The cast cuts 220.5 down to 220 frames. The loop must be at least that long, or the fade-out
    // would start at a negative index.
    buffer.applyGainRamp(0, fade, 0.0f, 1.0f);
    buffer.applyGainRamp(frames - fade, fade, 1.0f, 0.0f);

    // FileOutputStream appends to an existing file, so an old sample has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), kSampleRate, 2, 16, {}, 0));
    // Without a writer nobody has taken over the stream, so the unique_ptr still frees it on this
    // return.
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now
    framesOut = frames;
    // Leaving the function destroys the writer, which completes the WAV header and closes the
    // file; the caller may read the file size only after that.
    return writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}
} // namespace

juce::String makeClipDocument(const juce::String& clipName, const juce::String& storedRelative,
                              const juce::String& storedAbsolute, double lengthBeats,
                              double sampleRate, juce::int64 numFrames, juce::int64 fileSize)
{
    const auto beats = juce::String(lengthBeats);
    // Taken from the real frame count, not from the tempo, so the last warp marker sits at the
    // file's end: 85355 frames give 1.935488.
    const auto seconds = juce::String(static_cast<double>(numFrames) / sampleRate, 6);
    juce::StringArray lines;
    lines.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    lines.add("<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_433\" SchemaChangeCount=\"1\" "
              "Creator=\"Quilo free-track generator\" Revision=\"\">");
    lines.add("\t<AudioClip Id=\"0\" Time=\"0\">");
    lines.add("\t\t<LomId Value=\"0\" />");
    lines.add("\t\t<CurrentStart Value=\"0\" />");
    lines.add("\t\t<CurrentEnd Value=\"" + beats + "\" />");
    lines.add("\t\t<Loop>");
    lines.add("\t\t\t<LoopStart Value=\"0\" />");
    lines.add("\t\t\t<LoopEnd Value=\"" + beats + "\" />");
    lines.add("\t\t\t<StartRelative Value=\"0\" />");
    lines.add("\t\t\t<LoopOn Value=\"true\" />");
    lines.add("\t\t</Loop>");
    lines.add("\t\t<Name Value=\"" + attr(clipName) + "\" />");
    lines.add("\t\t<ColorIndex Value=\"16\" />");
    lines.add("\t\t<SampleRef>");
    lines.add("\t\t\t<FileRef>");
    lines.add("\t\t\t\t<RelativePathType Value=\"3\" />");
    lines.add("\t\t\t\t<RelativePath Value=\"" + attr(storedRelative) + "\" />");
    lines.add("\t\t\t\t<Path Value=\"" + attr(storedAbsolute) + "\" />");
    lines.add("\t\t\t\t<Type Value=\"1\" />");
    lines.add("\t\t\t\t<LivePackName Value=\"\" />");
    lines.add("\t\t\t\t<LivePackId Value=\"\" />");
    lines.add("\t\t\t\t<OriginalFileSize Value=\"" + juce::String(fileSize) + "\" />");
    lines.add("\t\t\t\t<OriginalCrc Value=\"0\" />");
    lines.add("\t\t\t</FileRef>");
    lines.add("\t\t\t<DefaultDuration Value=\"" + juce::String(numFrames) + "\" />");
    lines.add("\t\t\t<DefaultSampleRate Value=\"" + juce::String(juce::roundToInt(sampleRate)) +
              "\" />");
    lines.add("\t\t</SampleRef>");
    lines.add("\t\t<WarpMode Value=\"4\" />");
    lines.add("\t\t<IsWarped Value=\"true\" />");
    lines.add("\t\t<WarpMarkers>");
    // The two markers tie the sample's start to beat 0 and its end to the last beat; 4 beats over
    // 2 seconds amount to 120 BPM.
    lines.add("\t\t\t<WarpMarker Id=\"0\" SecTime=\"0\" BeatTime=\"0\" />");
    lines.add("\t\t\t<WarpMarker Id=\"1\" SecTime=\"" + seconds + "\" BeatTime=\"" + beats +
              "\" />");
    lines.add("\t\t</WarpMarkers>");
    lines.add("\t</AudioClip>");
    lines.add("</Ableton>");
    return lines.joinIntoString("\n") + "\n";
}

bool generateFreeTracks(const juce::File& folder)
{
    const TrackRecipe recipes[] = {
        { "quilo-free-dusk-pad", "Dusk Pad", "Dusk_Pad_Am_120", "Dusk Pad Am 120.wav", 120.0,
          duskPad },
        { "quilo-free-tide-pluck", "Tide Pluck", "Tide_Pluck_C#m_124", "Tide Pluck C#m 124.wav",
          124.0, tidePluck },
    };

    for (const auto& recipe : recipes)
    {
        const auto element = folder.getChildFile(recipe.trackId).getChildFile(recipe.element);
        const auto samples = element.getChildFile("Samples");
        // Creates missing parent folders too, so the output folder itself need not exist.
        if (!samples.createDirectory())
        {
            std::cerr << "cannot create " << samples.getFullPathName() << "\n";
            return false;
        }

        // One bar, which fits one swell of duskPad and one pass through the eight notes of
        // tidePluck.
        const double beats = 4.0;
        const auto sample = samples.getChildFile(recipe.sampleName);
        juce::int64 frames = 0;
        if (!writeWav(sample, beats * 60.0 / recipe.bpm, recipe, frames))
        {
            std::cerr << "cannot write " << sample.getFullPathName() << "\n";
            return false;
        }

        // Paths as the producer's project had them: the patcher finds the sample by name.
        const juce::String relative = juce::String("Samples/Recorded/") + recipe.sampleName;
        const juce::String absolute =
            juce::String("/Users/producer/Music/") + recipe.element + " Project/" + relative;
        const auto document = makeClipDocument(recipe.clipStem, relative, absolute, beats,
                                               kSampleRate, frames, sample.getSize());

        // The XML header declares UTF-8, so the bytes to compress must be in that encoding.
        const auto utf8 = document.toStdString();
        const auto gz = alc::patcher::gzipCompress(utf8);
        const auto clip = element.getChildFile(juce::String(recipe.clipStem) + ".alc");
        if (!clip.replaceWithData(gz.getData(), gz.getSize()))
        {
            std::cerr << "cannot write " << clip.getFullPathName() << "\n";
            return false;
        }
    }
    return true;
}

} // namespace alc::freetracks
