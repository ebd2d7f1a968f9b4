/*
 * Pins down how the cache answers from what is on disk: which folders count as cached tracks,
 * where their clip and element folder are found, and which keys their file names give. Where a
 * test needs files, put() lays them out below the cache folder before TrackCache is asked. Each
 * test starts and ends without that folder, so no answer depends on an earlier one. A refused id
 * or a missing track gives an empty juce::File or an empty list.
 */
#include "CacheFixtures.h"

#include <gtest/gtest.h>

using namespace alc;
using namespace alc::test;

namespace
{
class TrackCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { TrackCache::getCacheDir().deleteRecursively(); }
    void TearDown() override { TrackCache::getCacheDir().deleteRecursively(); }

    static juce::File put(const juce::String& relative)
    {
        const auto file = TrackCache::getCacheDir().getChildFile(relative);
        touch(file);
        return file;
    }
};
} // namespace

TEST_F(TrackCacheTest, LayoutUnderTheApplicationDataFolder)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    EXPECT_EQ(TrackCache::getCacheDir(), home.getChildFile(".config/QuiloPlugin/track-cache"));
    EXPECT_EQ(TrackCache::getTrackDir("abc"), TrackCache::getCacheDir().getChildFile("abc"));
}

TEST_F(TrackCacheTest, NoCacheRootMeansNothingIsCached)
{
    EXPECT_TRUE(TrackCache::getCachedTrackIds().isEmpty());
    EXPECT_FALSE(TrackCache::isCached("any"));
    EXPECT_EQ(TrackCache::getCachedFile("any"), juce::File());
    EXPECT_TRUE(TrackCache::getCachedTonalityKeys("any").isEmpty());
}

TEST_F(TrackCacheTest, WhatCountsAsCached)
{
    put("loose/track.alc");
    put("element/Pad/Pad.ALC"); // upper-case extension counts
    put("set-only-element/Set/Song.als");
    put("nested/A/B/Deep.alc");
    put("samples-only/Samples/kick.wav");
    put("top-level-set/Song.als");
    put(".seed-version");

    EXPECT_EQ(TrackCache::getCachedFile("loose"),
              TrackCache::getTrackDir("loose").getChildFile("track.alc"));
    EXPECT_EQ(TrackCache::getCachedElementDir("element"),
              TrackCache::getTrackDir("element").getChildFile("Pad"));
    EXPECT_EQ(TrackCache::getCachedFile("set-only-element"), juce::File());
    // An .als file makes its element folder count, so this track is cached although getCachedFile,
    // which looks for .alc only, finds nothing.
    EXPECT_EQ(TrackCache::getCachedElementDir("set-only-element"),
              TrackCache::getTrackDir("set-only-element").getChildFile("Set"));
    // Two levels deep: found by the recursive clip search, not by the one-level element search.
    EXPECT_EQ(TrackCache::getCachedFile("nested"),
              TrackCache::getTrackDir("nested").getChildFile("A/B/Deep.alc"));
    EXPECT_EQ(TrackCache::getCachedElementDir("nested"), juce::File());

    auto ids = TrackCache::getCachedTrackIds();
    ids.sort(false);
    // Four of the seven entries count. A set directly in the track folder does not, nor does a
    // folder with samples only.
    EXPECT_EQ(ids.joinIntoString(","), "element,loose,nested,set-only-element");
    EXPECT_FALSE(TrackCache::isCached("samples-only"));
    EXPECT_FALSE(TrackCache::isCached("top-level-set"));
    EXPECT_FALSE(TrackCache::isCached(".seed-version"));
}

TEST_F(TrackCacheTest, HostileIdsNameNoFolder)
{
    // Real clips stand where "../track-cache/real" and "a/b" would lead, so an id that slipped
    // through would show up as a hit.
    put("real/x.alc");
    put("a/b/x.alc");
    // ".." would be the application-data folder; "a/b" a folder two levels down.
    const juce::String ids[] = {
        "", ".", "..", "a/b", "a\\b", "../track-cache/real", juce::String::repeatedString("x", 256)
    };
    for (const auto& id : ids)
    {
        SCOPED_TRACE(id.substring(0, 40));
        EXPECT_EQ(TrackCache::getTrackDir(id), juce::File());
        EXPECT_FALSE(TrackCache::isCached(id));
        EXPECT_EQ(TrackCache::getCachedFile(id), juce::File());
        EXPECT_EQ(TrackCache::getCachedElementDir(id), juce::File());
        EXPECT_TRUE(TrackCache::getCachedTonalityKeys(id).isEmpty());
    }
    // 255 characters are still accepted; 256, the last id in the list above, is refused.
    EXPECT_NE(TrackCache::getTrackDir(juce::String::repeatedString("x", 255)), juce::File());
}

TEST_F(TrackCacheTest, IdsStartingWithATildeStayInTheCache)
{
    // A leading "~" names a user's home folder for the framework's child lookup.
    for (const juce::String id : { "~", "~root", "~no-such-user-here", "~~" })
    {
        SCOPED_TRACE(id);
        const auto dir = TrackCache::getTrackDir(id);
        // The parent must be the cache folder and the name must stay as given, so the tilde is
        // neither expanded nor dropped.
        EXPECT_EQ(dir.getParentDirectory(), TrackCache::getCacheDir());
        EXPECT_EQ(dir.getFileName(), id);
    }
}

TEST_F(TrackCacheTest, TonalityFromFileNames)
{
    // Keys count semitones up from Am = 1, so Cm is 4 and G#m is 12; -1 means none. Only the last
    // extension is cut: "Keys_Gm.v2.alc" leaves the part "Gm.v2", which is no key. In
    // "Groove_Cm_F#m.alc" Cm wins with 4 over F#m with 10.
    const std::pair<const char*, int> cases[] = {
        { "Groove_A#m_124.alc", 2 }, { "Am.als", 1 },
        { "Groove_am.alc", -1 },     { "Groove_Bbm.alc", -1 },
        { "Groove_Cm_F#m.alc", 4 },  { "", -1 },
        { "Pad_G#m", 12 },           { "Pad__Em_.alc", 8 },
        { "Pad_C.alc", -1 },         { "Keys_Gm.v2.alc", -1 },
        { "Keys_Fm_.alc", 9 },       { "A#m_x.alc", 2 },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(TrackCache::parseTonalityFromFilename(name), expected) << name;
}

TEST_F(TrackCacheTest, CachedTonalitiesAreUniqueAndAscending)
{
    put("t/Pad_C#m.alc");
    put("t/El/Pad_Am.alc");
    put("t/El/Pad_Am.als");
    put("t/El/Samples/Pad_Dm.wav"); // not a clip file
    // C#m gives 5, and Am gives 1 twice, once for each file type. Dm would be 6, but only a .wav
    // carries it.
    EXPECT_EQ(TrackCache::getCachedTonalityKeys("t"), juce::Array<int>({ 1, 5 }));
    EXPECT_TRUE(TrackCache::isTonalityCached("t", 5));
    EXPECT_FALSE(TrackCache::isTonalityCached("t", 6));
    EXPECT_FALSE(TrackCache::isTonalityCached("t", 0));
    // -1 is the parser's answer for no key, so it must not pass for a cached one.
    EXPECT_FALSE(TrackCache::isTonalityCached("t", -1));
}
