// The library's account of the track cache from the files themselves: each clip's sample,
// tempo and key; what the page may name to play or delete, and what it may not.
#include "cache/CachedTracks.h"
#include "CacheFixtures.h"
#include "FreeTrackGenerator.h"
#include "cache/FreeTrackSeeder.h"
#include "cache/InFlightTracks.h"
#include "support/HostileNames.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace alc;
using namespace alc::test;

namespace
{
class CachedTracksTest : public ::testing::Test
{
protected:
    void SetUp() override { TrackCache::getCacheDir().deleteRecursively(); }
    void TearDown() override { TrackCache::getCacheDir().deleteRecursively(); }

    static juce::File cache() { return TrackCache::getCacheDir(); }

    /** A clip at track/relative naming the sample by relative and absolute paths. */
    static juce::File clip(const juce::String& relative, const juce::String& sampleRelative,
                           const juce::String& sampleAbsolute, const juce::String& warp = {})
    {
        juce::String xml = "<?xml version=\"1.0\"?>\n<Ableton><AudioClip>";
        xml << "<SampleRef><FileRef><RelativePathType Value=\"0\" /><RelativePath Value=\""
            << sampleRelative << "\" /><Path Value=\"" << sampleAbsolute
            << "\" /></FileRef></SampleRef>";
        xml << "<WarpMarkers>" << warp << "</WarpMarkers></AudioClip></Ableton>\n";
        const auto file = cache().getChildFile(relative);
        writeGzip(file, xml.toStdString());
        return file;
    }
};
} // namespace

TEST_F(CachedTracksTest, FreeTracksListTheirSamplesTemposAndKeysFromTheFiles)
{
    ASSERT_TRUE(freetracks::generateFreeTracks(cache()));
    for (const auto& c : TrackCache::findFilesIgnoringCase(cache(), "*.alc", true))
        patchAlcSamplePaths(c); // as the seeder leaves them

    const auto tracks = cachedtracks::listTracks();
    ASSERT_EQ(tracks.size(), 2u);
    const auto dusk = cachedtracks::describeTrack("quilo-free-dusk-pad");
    ASSERT_TRUE(dusk.has_value());
    EXPECT_EQ(dusk->pack, "Dusk Pad");
    ASSERT_EQ(dusk->elements.size(), 1u);
    const auto& e = dusk->elements[0];
    EXPECT_EQ(e.name, "Dusk_Pad_Am_120");
    EXPECT_EQ(e.clip, "Dusk Pad/Dusk_Pad_Am_120.alc");
    EXPECT_EQ(e.sample, "Dusk Pad/Samples/Dusk Pad Am 120.wav");
    EXPECT_DOUBLE_EQ(e.bpm, 120.0);
    EXPECT_EQ(e.bpmSource, "clip");
    EXPECT_EQ(e.key, "Am");
    EXPECT_TRUE(e.playable());

    const auto loop =
        cachedtracks::resolveLoop("quilo-free-tide-pluck", "Tide Pluck/Tide_Pluck_C#m_124.alc");
    ASSERT_TRUE(loop.has_value());
    EXPECT_DOUBLE_EQ(loop->bpm, 124.0);
    EXPECT_EQ(loop->sample, cache().getChildFile("quilo-free-tide-pluck/Tide Pluck/Samples/"
                                                 "Tide Pluck C#m 124.wav"));

    // The page's JSON carries what it shows.
    const auto json = juce::JSON::toString(cachedtracks::toVar(tracks), true);
    EXPECT_TRUE(json.contains("\"bpm\": 124")) << json;
    EXPECT_TRUE(json.contains("\"playable\": true")) << json;
}

TEST_F(CachedTracksTest, TempoAndKeyFromTheClipElseFromTheNames)
{
    const juce::String twoBars = "<WarpMarker Id=\"0\" SecTime=\"0\" BeatTime=\"0\" />"
                                 "<WarpMarker Id=\"1\" SecTime=\"3.75\" BeatTime=\"8\" />";
    struct Case
    {
        const char* clipPath;
        const char* samplePath;
        juce::String warp;
        double bpm;
        const char* source;
        const char* key;
    };
    const Case cases[] = {
        // Warp markers win over a name that says otherwise (8 beats in 3.75 s: 128).
        { "t/E/Bass_Keys_Fm_96.alc", "t/E/Samples/a.wav", twoBars, 128.0, "clip", "Fm" },
        { "t/E/Bass_Keys_Fm_96.alc", "t/E/Samples/a.wav", {}, 96.0, "name", "Fm" },
        // A clip name without fields: the sample's blank-separated name gives them.
        { "t/E/Loop.alc", "t/E/Samples/Pad Dm 100.wav", {}, 100.0, "name", "Dm" },
        { "t/E/Loop.alc", "t/E/Samples/pad.wav", {}, 0.0, "", "" },
        // Markers that give no tempo (no second marker, time running backwards) are no tempo.
        { "t/E/Loop.alc", "t/E/Samples/pad.wav",
          "<WarpMarker Id=\"0\" SecTime=\"0\" BeatTime=\"0\" />", 0.0, "", "" },
        { "t/E/Loop.alc", "t/E/Samples/pad.wav",
          "<WarpMarker SecTime=\"2\" BeatTime=\"0\" /><WarpMarker SecTime=\"1\" BeatTime=\"4\" />",
          0.0, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.clipPath + juce::String(" ") + c.samplePath);
        cache().getChildFile("t").deleteRecursively();
        const auto sample = cache().getChildFile(c.samplePath);
        touch(sample);
        clip(c.clipPath, "Samples/" + sample.getFileName(), sample.getFullPathName(), c.warp);
        const auto track = cachedtracks::describeTrack("t");
        ASSERT_TRUE(track.has_value());
        ASSERT_EQ(track->elements.size(), 1u);
        const auto& e = track->elements[0];
        EXPECT_DOUBLE_EQ(e.bpm, c.bpm);
        EXPECT_EQ(e.bpmSource, c.source);
        EXPECT_EQ(e.key, c.key);
        EXPECT_EQ(e.playable(), c.bpm > 0.0);
    }
}

TEST_F(CachedTracksTest, NothingOutsideTheTrackIsListedOrPlayed)
{
    touch(cache().getChildFile("other/Samples/secret.wav"));
    const auto outside = cache().getChildFile("other/Samples/secret.wav");
    const auto warp = juce::String("<WarpMarker SecTime=\"0\" BeatTime=\"0\" />"
                                   "<WarpMarker SecTime=\"2\" BeatTime=\"4\" />");
    // A clip whose references lead into another track, by its absolute and its relative path.
    clip("t/E/Out_Am_120.alc", "../../other/Samples/secret.wav", outside.getFullPathName(), warp);
    clip("other/E/Own_Am_120.alc", "../Samples/secret.wav", outside.getFullPathName(), warp);
    // A sample link inside the track that leads out of it.
    touch(cache().getChildFile("t/F/Samples/real.wav"));
    ASSERT_EQ(symlink(outside.getFullPathName().toRawUTF8(),
                      cache().getChildFile("t/F/Samples/link.wav").getFullPathName().toRawUTF8()),
              0);
    clip("t/F/Link_Am_120.alc", "Samples/link.wav",
         cache().getChildFile("t/F/Samples/link.wav").getFullPathName(), warp);

    const auto t = cachedtracks::describeTrack("t");
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->elements.size(), 2u);
    for (const auto& e : t->elements)
    {
        EXPECT_TRUE(e.sample.isEmpty()) << e.clip;
        EXPECT_FALSE(e.playable());
    }
    EXPECT_FALSE(cachedtracks::resolveLoop("t", "E/Out_Am_120.alc").has_value());
    EXPECT_TRUE(cachedtracks::resolveLoop("other", "E/Own_Am_120.alc").has_value());

    // Clip paths the page might send: climbing, absolute, hostile bytes, not a clip.
    const char* clips[] = {
        "../other/E/Own_Am_120.alc", "/etc/passwd",       "E/../../other/E/Own_Am_120.alc", "E", "",
        "E/Samples/real.wav",        "~/E/Own_Am_120.alc"
    };
    for (const auto* c : clips)
        EXPECT_FALSE(cachedtracks::resolveLoop("t", juce::String::fromUTF8(c)).has_value()) << c;
    for (const auto& id : hostileNames())
    {
        const auto text = juce::String::fromUTF8(id.data(), static_cast<int>(id.size()));
        EXPECT_FALSE(cachedtracks::resolveLoop(text, "E/Own_Am_120.alc").has_value()) << id;
        EXPECT_FALSE(cachedtracks::describeTrack(text).has_value()) << id;
        EXPECT_FALSE(cachedtracks::removeTrack(text)) << id;
    }
    EXPECT_TRUE(outside.existsAsFile());
}

TEST_F(CachedTracksTest, DeleteRemovesThatTracksFolderAndNothingElse)
{
    ASSERT_TRUE(freetracks::generateFreeTracks(cache()));
    touch(cache().getChildFile(".seed-version"), FreeTrackSeeder::getSeedVersion());
    touch(cache().getChildFile("el-1/E/Keys_Bm_128.alc"));
    // A track folder that is a link to a folder elsewhere: neither the link's target nor the
    // link is judged ours.
    const auto elsewhere = cache().getSiblingFile("elsewhere-" + juce::String(getpid()));
    touch(elsewhere.getChildFile("E/keep.alc"));
    ASSERT_EQ(symlink(elsewhere.getFullPathName().toRawUTF8(),
                      cache().getChildFile("linked").getFullPathName().toRawUTF8()),
              0);

    EXPECT_TRUE(cachedtracks::removeTrack("quilo-free-dusk-pad"));
    EXPECT_FALSE(cache().getChildFile("quilo-free-dusk-pad").exists());
    EXPECT_TRUE(cache()
                    .getChildFile("quilo-free-tide-pluck/Tide Pluck/Tide_Pluck_C#m_124.alc")
                    .existsAsFile());
    EXPECT_TRUE(cache().getChildFile("el-1/E/Keys_Bm_128.alc").existsAsFile());
    // The sentinel stays: the same build does not seed the deleted free track again.
    EXPECT_TRUE(cache().getChildFile(".seed-version").existsAsFile());
    EXPECT_FALSE(cachedtracks::removeTrack("linked"));
    EXPECT_TRUE(elsewhere.getChildFile("E/keep.alc").existsAsFile());
    elsewhere.deleteRecursively();

    // A track a download is writing is left to it.
    {
        const auto claim = InFlightTracks::tryClaim("el-1");
        ASSERT_NE(claim, nullptr);
        EXPECT_FALSE(cachedtracks::removeTrack("el-1"));
        EXPECT_TRUE(cache().getChildFile("el-1/E/Keys_Bm_128.alc").existsAsFile());
    }
    EXPECT_FALSE(cachedtracks::removeTrack("never-there"));
    EXPECT_TRUE(cachedtracks::removeTrack("el-1"));
    EXPECT_EQ(TrackCache::getCachedTrackIds().joinIntoString(","), "quilo-free-tide-pluck");
}

TEST_F(CachedTracksTest, AFreshlySeededCacheDoesNotBringADeletedFreeTrackBack)
{
    const auto bundle = cache().getSiblingFile("bundle-" + juce::String(getpid()));
    ASSERT_TRUE(freetracks::generateFreeTracks(bundle));
    FreeTrackSeeder::setBundledDirForTesting(bundle);
    ASSERT_TRUE(FreeTrackSeeder::seedIfNeeded());
    ASSERT_TRUE(cachedtracks::removeTrack("quilo-free-dusk-pad"));
    // The next start of this build: the sentinel is current, nothing is copied again.
    ASSERT_TRUE(FreeTrackSeeder::seedIfNeeded());
    EXPECT_FALSE(TrackCache::isCached("quilo-free-dusk-pad"));
    FreeTrackSeeder::setBundledDirForTesting({});
    bundle.deleteRecursively();
}
