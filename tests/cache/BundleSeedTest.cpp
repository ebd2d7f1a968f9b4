// The built VST3 bundle, loaded by our JUCE-based host as a DAW would: it ships the free
// tracks, and the plug-in seeds and patches them into a fresh home's track cache by itself
// (the seeder finds them next to the plug-in's own .so). Links only the host's copy of JUCE,
// so the cache is read back here with plain JUCE calls.
#include "HostSession.h"

#include <gtest/gtest.h>

using quilo::host::HostSession;

namespace
{
juce::File bundleUnderTest()
{
    if (const char* path = std::getenv("QUILO_TEST_BUNDLE"))
        return juce::File(juce::String::fromUTF8(path));
    return juce::File::getCurrentWorkingDirectory().getChildFile("Quilo Plugin.vst3");
}

juce::File trackCache()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("QuiloPlugin/track-cache");
}

juce::String gunzip(const juce::File& file)
{
    juce::FileInputStream in(file);
    juce::GZIPDecompressorInputStream gzip(&in, false,
                                           juce::GZIPDecompressorInputStream::gzipFormat);
    return gzip.readEntireStreamAsString();
}

juce::Array<juce::File> clipsBelow(const juce::File& folder)
{
    return folder.findChildFiles(juce::File::findFiles, true, "*.alc");
}

struct Reference
{
    juce::String type, relative, absolute;
};

Reference firstReference(const juce::File& clip)
{
    auto xml = juce::parseXML(gunzip(clip));
    if (xml == nullptr)
        return {};
    auto* fileRef =
        xml->getChildByName("AudioClip")->getChildByName("SampleRef")->getChildByName("FileRef");
    return { fileRef->getChildByName("RelativePathType")->getStringAttribute("Value"),
             fileRef->getChildByName("RelativePath")->getStringAttribute("Value"),
             fileRef->getChildByName("Path")->getStringAttribute("Value") };
}
} // namespace

TEST(BundleSeed, TheBundleShipsFreeTracksLaidOutAsTheCacheKeepsThem)
{
    const auto freeTracks = bundleUnderTest().getChildFile("Contents/Resources/free-tracks");
    const auto tracks = freeTracks.findChildFiles(juce::File::findDirectories, false);
    ASSERT_GE(tracks.size(), 2) << freeTracks.getFullPathName();
    for (const auto& track : tracks)
    {
        SCOPED_TRACE(track.getFileName());
        const auto clips = clipsBelow(track);
        ASSERT_EQ(clips.size(), 1);
        const auto element = clips[0].getParentDirectory();
        EXPECT_EQ(element.getParentDirectory(), track);
        const auto ref = firstReference(clips[0]);
        EXPECT_EQ(ref.type, "3");
        // The sample the clip names is in the element's Samples folder, under its own name.
        const auto sample = element.getChildFile("Samples").getChildFile(
            ref.relative.fromLastOccurrenceOf("/", false, false));
        EXPECT_TRUE(sample.existsAsFile()) << ref.relative;
        EXPECT_GT(sample.getSize(), 10000);
    }
}

TEST(BundleSeed, AFreshHomeGetsTheFreeTracksSeededAndPatchedByTheFirstInstance)
{
    trackCache().deleteRecursively();
    const auto sentinel = trackCache().getChildFile(".seed-version");

    juce::String error;
    auto session = HostSession::load(bundleUnderTest(), 48000.0, 512, error);
    ASSERT_NE(session, nullptr) << error;
    for (int waited = 0; !sentinel.existsAsFile() && waited < 20000; waited += 10)
        juce::Thread::sleep(10);
    session.reset();
    ASSERT_TRUE(sentinel.existsAsFile());
    EXPECT_TRUE(sentinel.loadFileAsString().contains("+dirty="));

    const auto bundled = bundleUnderTest().getChildFile("Contents/Resources/free-tracks");
    for (const auto& track : bundled.findChildFiles(juce::File::findDirectories, false))
    {
        SCOPED_TRACE(track.getFileName());
        const auto cached = trackCache().getChildFile(track.getFileName());
        const auto clips = clipsBelow(cached);
        ASSERT_EQ(clips.size(), 1);
        const auto ref = firstReference(clips[0]);
        EXPECT_EQ(ref.type, "0");
        const juce::File sample(ref.absolute);
        EXPECT_TRUE(sample.existsAsFile()) << ref.absolute;
        EXPECT_TRUE(sample.isAChildOf(cached));
        EXPECT_EQ(clips[0].getParentDirectory().getChildFile(ref.relative), sample);
    }
}
