// quilo_democontent: writes the demo catalogue that the stand-in service serves.
//
//   quilo_democontent --out <folder> [--quick] [--packs N]   (N: only the first N packs)
//
// <folder>/catalogue.json          the catalogue document (format in docs/catalogue-api.md)
// <folder>/renders/<id>/<bpm>.ogg  each element rendered every 10 BPM from 60 to 180 and at its
//                                  own tempo, 32 beats long (--quick: two tempos)
// <folder>/downloads/<id>.zip      each element as a track archive (clip + Samples/)
#include "ClipArchive.h"
#include "Synth.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <vector>

namespace
{
using alc::demo::Part;

// rootSemitone counts semitones above A and indexes kMinorKeys, so it must stay within 0 to 11.
// The middle entry of bpms is the native tempo, and quick mode takes the first two, so a pack
// needs at least two tempos.
struct PackDef
{
    const char* id;
    const char* name;
    const char* genre;
    const char* description;
    const char* color;
    bool free;
    int rootSemitone;
    std::vector<int> bpms;
};

// The word goes into the element's id, display name and clip name. It must differ between parts,
// or two elements of a pack would share an id and overwrite each other's files. The category goes
// only into the catalogue.
struct PartDef
{
    Part part;
    const char* category;
    const char* word;
};

// Quick mode copies the first two packs, so the list must keep at least two. The ids prefix folder
// and file names and have to be unique.
const std::vector<PackDef> kPacks{
    { "night-drive",
      "Night Drive",
      "Synthwave",
      "Warm analogue-style loops for late-night tracks.",
      "#7b5cd6",
      true,
      0,
      { 90, 100, 110 } },
    { "warehouse-tools",
      "Warehouse Tools",
      "Techno",
      "Driving drums and hypnotic stabs.",
      "#d65c5c",
      false,
      5,
      { 124, 128, 132 } },
    { "sunday-house",
      "Sunday House",
      "House",
      "Loose grooves and soft chords.",
      "#d6a35c",
      true,
      3,
      { 118, 122, 126 } },
    { "tape-dust",
      "Tape Dust",
      "Lo-Fi",
      "Dusty beats and mellow keys.",
      "#5cb8d6",
      false,
      8,
      { 78, 84, 90 } },
    { "rolling-hills",
      "Rolling Hills",
      "Drum & Bass",
      "Fast breaks and deep subs.",
      "#5cd68a",
      false,
      10,
      { 165, 170, 174 } },
};

const std::vector<PartDef> kParts{ { Part::drums, "Drums", "Beat" },
                                   { Part::bass, "Bass", "Bassline" },
                                   { Part::chords, "Keys", "Chords" },
                                   { Part::lead, "Lead", "Arp" } };

// Indexed by semitones above A, the same zero point that noteHz() in the synth uses, so the label
// matches the sound: root 5 is "Dm", root 10 is "Gm".
const char* kMinorKeys[12] = { "Am",  "A#m", "Bm", "Cm",  "C#m", "Dm",
                               "D#m", "Em",  "Fm", "F#m", "Gm",  "G#m" };

// Joins the words without a separator, so "Night Drive" becomes "NightDrive" and the pack stays a
// single piece of the clip name, whose pieces are divided by "_".
juce::String camel(const juce::String& s)
{
    juce::String out;
    for (auto w : juce::StringArray::fromTokens(s, " -", ""))
        out << w.substring(0, 1).toUpperCase() << w.substring(1);
    return out;
}

// A real catalogue renders every element across the whole range the player accepts, so the
// render nearest any host tempo is never far off (a far one plays audibly off pitch).
constexpr int kLowestRenderBpm = 60;
constexpr int kHighestRenderBpm = 180;
constexpr int kRenderStepBpm = 10;

/** Every kRenderStepBpm from 60 to 180 BPM, plus the pack's own tempos, ascending. */
std::vector<int> renderTempos(const PackDef& p)
{
    std::vector<int> bpms;
    for (int b = kLowestRenderBpm; b <= kHighestRenderBpm; b += kRenderStepBpm)
        bpms.push_back(b);
    // Adds the middle tempo, which run() treats as native. It has to be in the list because run()
    // takes the archive's sample from the render at that tempo. For { 124, 128, 132 } this adds
    // 128 and gives 14 tempos.
    bpms.push_back(p.bpms[p.bpms.size() / 2]);
    std::sort(bpms.begin(), bpms.end());
    // std::unique drops only neighbouring duplicates, hence the sort before it. A native tempo of
    // 100 is already on the grid, so that list ends with 13 entries.
    bpms.erase(std::unique(bpms.begin(), bpms.end()), bpms.end());
    return bpms;
}

bool encodeOgg(const juce::AudioBuffer<float>& audio, double sr, juce::MemoryBlock& out)
{
    juce::OggVorbisAudioFormat ogg;
    out.reset();
    // Index 2 of the quality list: small files that still sound clean for previews.
    std::unique_ptr<juce::AudioFormatWriter> w(ogg.createWriterFor(
        new juce::MemoryOutputStream(out, false), sr, (unsigned)audio.getNumChannels(), 16, {}, 2));
    if (w == nullptr)
        return false;
    // The writer finishes the Ogg stream when it is destroyed on return, so the caller may read
    // out only after this function has come back.
    return w->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// Returns the process exit code and stops at the first failure, leaving the files written so far
// in place. The catalogue is written last, after the renders and archives it refers to.
int run(const juce::File& outDir, bool quick, int maxPacks)
{
    constexpr double kRate = 44100.0;
    auto packs = quick ? std::vector<PackDef>(kPacks.begin(), kPacks.begin() + 2) : kPacks;
    // A limit of 0 or less keeps all packs, and one above the list size changes nothing: with
    // quick set, a limit of 5 still gives two packs.
    if (maxPacks > 0 && (size_t)maxPacks < packs.size())
        packs.resize((size_t)maxPacks);
    auto* catPacks = new juce::DynamicObject();
    juce::Array<juce::var> packList, elementList;
    int renders = 0;

    for (const auto& p : packs)
    {
        auto* pack = new juce::DynamicObject();
        pack->setProperty("id", p.id);
        pack->setProperty("name", p.name);
        pack->setProperty("genre", p.genre);
        pack->setProperty("description", p.description);
        pack->setProperty("color", p.color);
        pack->setProperty("free", p.free);
        packList.add(juce::var(pack));

        // Quick mode uses the first two of the pack's own tempos instead of the grid, for example
        // 90 and 100 for the first pack.
        const auto bpms =
            quick ? std::vector<int>(p.bpms.begin(), p.bpms.begin() + 2) : renderTempos(p);
        const auto nParts = quick ? 2u : (unsigned)kParts.size();
        for (unsigned k = 0; k < nParts; ++k)
        {
            const auto& part = kParts[k];
            // The id, such as "night-drive-bassline", names the render folder and the zip and also
            // seeds the synth, so changing it changes the audio as well.
            const juce::String id =
                juce::String(p.id) + "-" + juce::String(part.word).toLowerCase();
            const juce::String name = juce::String(p.name) + " " + part.word;
            const bool keyed = part.part != Part::drums;
            const juce::String key = keyed ? kMinorKeys[p.rootSemitone] : "";
            // Both branches give the same tempo for three-entry packs: quick mode picks index 1 of
            // { 90, 100 }, the full run index 1 of { 90, 100, 110 }, and both are 100.
            const int nativeBpm = quick ? bpms[bpms.size() / 2] : p.bpms[p.bpms.size() / 2];

            // The renders of one element are independent: four at a time.
            struct Render
            {
                bool ok = false;
                juce::MemoryBlock ogg;
                int64_t frames = 0;
            };
            // Runs on several threads at once. It only reads what it captures by reference, and
            // each call writes its own Render and its own file, which relies on the tempos in bpms
            // being distinct.
            const auto renderOne = [&](int bpm)
            {
                alc::demo::LoopSpec loop;
                loop.part = part.part;
                loop.rootSemitone = p.rootSemitone;
                loop.bpm = bpm;
                // The seed depends on the id alone and not on the tempo, so the renders of one
                // element play the same pattern at different speeds. The mask clears the sign bit
                // of the hash.
                loop.seed = (uint32_t)(juce::String(id).hashCode() & 0x7fffffff);
                loop.sampleRate = kRate;
                const auto audio = alc::demo::renderLoop(loop);
                Render r;
                r.frames = audio.getNumSamples();
                const auto file = outDir.getChildFile("renders").getChildFile(id).getChildFile(
                    juce::String(bpm) + ".ogg");
                // Four renders of one element may create its folder at once: JUCE's
                // createDirectory then fails for all but one, so the folder's existence counts.
                const auto folder = file.getParentDirectory();
                // The order matters: the encoder must have returned before r.ogg is read, and
                // nothing is written to disk when encoding fails.
                r.ok = encodeOgg(audio, kRate, r.ogg) &&
                       (folder.createDirectory() || folder.isDirectory()) &&
                       file.replaceWithData(r.ogg.getData(), r.ogg.getSize());
                if (!r.ok)
                    std::fprintf(stderr, "[DEMO] render failed: %s\n",
                                 file.getFullPathName().toRawUTF8());
                return r;
            };
            juce::MemoryBlock nativeOgg;
            int64_t nativeFrames = 0;
            constexpr size_t kRenderThreads = 4;
            // Each batch is collected completely before the next one starts. With 14 tempos the
            // batches hold 4, 4, 4 and 2 renders.
            for (size_t first = 0; first < bpms.size(); first += kRenderThreads)
            {
                std::vector<std::future<Render>> batch;
                for (size_t i = first; i < std::min(bpms.size(), first + kRenderThreads); ++i)
                    batch.push_back(std::async(std::launch::async, renderOne, bpms[i]));
                for (size_t i = 0; i < batch.size(); ++i)
                {
                    auto r = batch[i].get();
                    // On this early return the futures still in the batch block in their
                    // destructors until their threads end, so the captured locals outlive the
                    // threads that use them.
                    if (!r.ok)
                        return 1;
                    ++renders;
                    // Batch order follows bpms, so first + i is the tempo of this result. Exactly
                    // one render matches, and its audio and length go into the archive.
                    if (bpms[first + i] == nativeBpm)
                    {
                        nativeOgg = std::move(r.ogg);
                        nativeFrames = r.frames;
                    }
                }
            }

            alc::demo::ClipInfo clip;
            // Gives "NightDrive_Bassline_Am_100" for a keyed part and "NightDrive_Beat_100" for
            // drums, which have no key piece.
            clip.clipName = camel(p.name) + "_" + part.word + (keyed ? "_" + key : juce::String()) +
                            "_" + juce::String(nativeBpm);
            clip.sampleName = clip.clipName + ".ogg";
            clip.bpm = nativeBpm;
            clip.sampleRate = kRate;
            // Length and tempo must come from the same render, or the clip's warp markers would
            // imply another tempo. The beats field keeps its default of 32.
            clip.lengthFrames = nativeFrames;
            if (!alc::demo::writeTrackZip(
                    outDir.getChildFile("downloads").getChildFile(id + ".zip"), name, clip,
                    nativeOgg))
                return 1;

            auto* el = new juce::DynamicObject();
            el->setProperty("id", id);
            el->setProperty("packId", p.id);
            el->setProperty("name", name);
            el->setProperty("category", part.category);
            // Drums get a void var, which is written as null in the JSON.
            el->setProperty("key", keyed ? juce::var(key) : juce::var());
            el->setProperty("bpm", nativeBpm);
            // Eight bars of four beats are the 32 beats of ClipInfo; the two have to change
            // together.
            el->setProperty("bars", 8);
            auto* r = new juce::DynamicObject();
            // "{bpm}" is stored literally. Replacing it with a number from the bpms list below
            // gives the path of a file written by renderOne.
            r->setProperty("urlTemplate", "renders/" + id + "/{bpm}.ogg");
            juce::Array<juce::var> bpmList;
            for (int b : bpms)
                bpmList.add(b);
            r->setProperty("bpms", bpmList);
            el->setProperty("renders", juce::var(r));
            auto* d = new juce::DynamicObject();
            d->setProperty("fileName", id + ".zip");
            el->setProperty("download", juce::var(d));
            elementList.add(juce::var(el));
        }
    }

    catPacks->setProperty("format", "quilo-catalogue");
    catPacks->setProperty("version", 1);
    catPacks->setProperty("packs", packList);
    catPacks->setProperty("elements", elementList);
    const auto json = juce::JSON::toString(juce::var(catPacks), false);
    // The flags select UTF-8 without a byte order mark, and the last argument gives the same line
    // ends on every platform.
    if (!outDir.getChildFile("catalogue.json").replaceWithText(json, false, false, "\n"))
    {
        std::fprintf(stderr, "[DEMO] cannot write catalogue.json in %s\n",
                     outDir.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf("[DEMO] wrote %d packs, %d elements, %d renders to %s\n", packList.size(),
                elementList.size(), renders, outDir.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace

// Exit code 2 means wrong usage, 1 a failure while writing, 0 success.
int main(int argc, char** argv)
{
    juce::String out;
    bool quick = false;
    // 0 means no limit. Text without a leading number is also read as 0, so it selects all packs.
    int maxPacks = 0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a(argv[i]);
        // An option that lacks its value, being the last argument, fails this test and ends in the
        // usage message.
        if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--quick")
            quick = true;
        else if (a == "--packs" && i + 1 < argc)
            maxPacks = juce::String(argv[++i]).getIntValue();
        else
        {
            std::fprintf(stderr, "usage: quilo_democontent --out <folder> [--quick] [--packs N]\n");
            return 2;
        }
    }
    if (out.isEmpty())
    {
        std::fprintf(stderr, "usage: quilo_democontent --out <folder> [--quick] [--packs N]\n");
        return 2;
    }
    // A relative path is resolved against the working directory, while an absolute one is taken as
    // it is.
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(out);
    if (!dir.createDirectory())
    {
        std::fprintf(stderr, "[DEMO] cannot create %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }
    return run(dir, quick, maxPacks);
}
