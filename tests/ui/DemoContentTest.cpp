// The demo content that the stand-in service serves must work in the plug-in's track cache the
// way a real download does: the archive unpacks into an element folder, the clip's type-3 sample
// reference gets patched onto the installed sample, the tonality in the clip name is found, and
// every render is exactly the 32 beats that the preview player loops.
#include "cache/AlcSamplePathPatcher.h"
#include "cache/TrackCache.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
juce::File generateContent(const juce::StringArray& options)
{
    // In this process's private home: cases run as processes side by side, and a name picked
    // in the shared temporary folder could be picked by another at the same moment.
    auto d = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                 .getNonexistentChildFile("quilo-demo", "");
    juce::ChildProcess proc;
    juce::StringArray cmd{ QUILO_DEMOCONTENT_TOOL, "--out", d.getFullPathName() };
    cmd.addArray(options);
    EXPECT_TRUE(proc.start(cmd));
    proc.waitForProcessToFinish(120000);
    EXPECT_EQ(proc.getExitCode(), 0u) << proc.readAllProcessOutput();
    return d;
}

juce::File generateQuickContent()
{
    static const juce::File dir = generateContent({ "--quick" });
    return dir;
}

juce::String gunzip(const juce::File& f)
{
    juce::FileInputStream in(f);
    juce::GZIPDecompressorInputStream gz(&in, false, juce::GZIPDecompressorInputStream::gzipFormat);
    return gz.readEntireStreamAsString();
}
} // namespace

TEST(DemoContent, CatalogueListsEveryRenderAndDownload)
{
    const auto dir = generateQuickContent();
    const auto cat = juce::JSON::parse(dir.getChildFile("catalogue.json"));
    ASSERT_EQ(cat["format"].toString(), "quilo-catalogue");
    const auto* elements = cat["elements"].getArray();
    ASSERT_NE(elements, nullptr);
    ASSERT_GT(elements->size(), 0);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& el : *elements)
    {
        const auto id = el["id"].toString();
        EXPECT_TRUE(alc::TrackCache::isValidTrackId(id)) << id;
        EXPECT_TRUE(
            dir.getChildFile("downloads/" + el["download"]["fileName"].toString()).existsAsFile())
            << id;
        for (const auto& bpmVar : *el["renders"]["bpms"].getArray())
        {
            const int bpm = bpmVar;
            const auto url =
                el["renders"]["urlTemplate"].toString().replace("{bpm}", juce::String(bpm));
            std::unique_ptr<juce::AudioFormatReader> reader(
                formats.createReaderFor(dir.getChildFile(url)));
            ASSERT_NE(reader, nullptr) << url;
            EXPECT_EQ(reader->numChannels, 2u);
            EXPECT_EQ(reader->lengthInSamples, (juce::int64)(reader->sampleRate * 1920.0 / bpm))
                << url;
        }
    }
}

TEST(DemoContent, DownloadedArchiveInstallsAndPatchesInTheTrackCache)
{
    const auto dir = generateQuickContent();
    const juce::String id = "night-drive-bassline";
    const auto trackDir = alc::TrackCache::getTrackDir(id);
    ASSERT_TRUE(trackDir.createDirectory());

    // What the download worker does with a .zip: unpack into the track folder, patch each clip.
    juce::ZipFile zip(dir.getChildFile("downloads/" + id + ".zip"));
    ASSERT_TRUE(zip.uncompressTo(trackDir, true).wasOk());
    const auto clips = alc::TrackCache::findFilesIgnoringCase(trackDir, "*.alc", true);
    ASSERT_EQ(clips.size(), 1);
    const auto before = gunzip(clips[0]);
    ASSERT_TRUE(before.contains("<RelativePathType Value=\"3\" />"));
    ASSERT_TRUE(before.contains("<RelativePath Value=\"Samples/Recorded/"));
    alc::patchAlcSamplePaths(clips[0]);

    const auto elementDir = alc::TrackCache::getCachedElementDir(id);
    EXPECT_EQ(elementDir, clips[0].getParentDirectory());
    EXPECT_TRUE(alc::TrackCache::isCached(id));
    EXPECT_EQ(alc::TrackCache::getCachedTrackIds(), juce::StringArray{ id });
    EXPECT_EQ(alc::TrackCache::getCachedTonalityKeys(id), juce::Array<int>{ 1 }); // A minor

    const auto sample = elementDir.getChildFile("Samples").getChildFile(
        clips[0].getFileNameWithoutExtension() + ".ogg");
    ASSERT_TRUE(sample.existsAsFile());
    const auto after = gunzip(clips[0]);
    EXPECT_TRUE(after.contains("<RelativePathType Value=\"0\" />"));
    EXPECT_TRUE(after.contains("<RelativePath Value=\"Samples/" + sample.getFileName() + "\" />"));
    EXPECT_TRUE(after.contains("<Path Value=\"" + sample.getFullPathName() + "\" />"));
    EXPECT_TRUE(juce::XmlDocument::parse(after) != nullptr)
        << "patched clip is no longer well-formed XML";
}

TEST(DemoContent, EveryElementIsRenderedAcrossTheWholeTempoRange)
{
    // One pack of the full content: its renders must leave no host tempo from 60 to 180 BPM
    // more than 5 BPM from a render, and include the element's own tempo.
    const auto dir = generateContent({ "--packs", "1" });
    const auto cat = juce::JSON::parse(dir.getChildFile("catalogue.json"));
    const auto* elements = cat["elements"].getArray();
    ASSERT_NE(elements, nullptr);
    ASSERT_EQ(elements->size(), 4);
    for (const auto& el : *elements)
    {
        const auto* bpms = el["renders"]["bpms"].getArray();
        ASSERT_NE(bpms, nullptr);
        juce::Array<int> tempos;
        for (const auto& b : *bpms)
            tempos.add((int)b);
        EXPECT_TRUE(tempos.contains((int)el["bpm"])) << el["id"].toString();
        EXPECT_EQ(tempos.getFirst(), 60);
        EXPECT_EQ(tempos.getLast(), 180);
        for (int i = 1; i < tempos.size(); ++i)
            EXPECT_LE(tempos[i] - tempos[i - 1], 10) << el["id"].toString();
        for (int bpm : tempos)
            EXPECT_TRUE(dir.getChildFile("renders/" + el["id"].toString() + "/" +
                                         juce::String(bpm) + ".ogg")
                            .existsAsFile())
                << el["id"].toString() << " " << bpm;
    }
    dir.deleteRecursively();
}
