#include "CacheFixtures.h"
#include "support/HostileNames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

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
    EXPECT_EQ(TrackCache::getCachedElementDir("set-only-element"),
              TrackCache::getTrackDir("set-only-element").getChildFile("Set"));
    // Two levels deep: found by the recursive clip search, not by the one-level element search.
    EXPECT_EQ(TrackCache::getCachedFile("nested"),
              TrackCache::getTrackDir("nested").getChildFile("A/B/Deep.alc"));
    EXPECT_EQ(TrackCache::getCachedElementDir("nested"), juce::File());

    auto ids = TrackCache::getCachedTrackIds();
    ids.sort(false);
    EXPECT_EQ(ids.joinIntoString(","), "element,loose,nested,set-only-element");
    EXPECT_FALSE(TrackCache::isCached("samples-only"));
    EXPECT_FALSE(TrackCache::isCached("top-level-set"));
    EXPECT_FALSE(TrackCache::isCached(".seed-version"));
}

TEST_F(TrackCacheTest, HostileIdsNameNoFolder)
{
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
    EXPECT_NE(TrackCache::getTrackDir(juce::String::repeatedString("x", 255)), juce::File());
}

TEST_F(TrackCacheTest, OutsideIdsNeverReachTheHomeFolderOrBeyond)
{
    // "~" is the home folder to JUCE and "~root" /root: a clip there must stay invisible.
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    touch(home.getChildFile("Pack/home.alc"));
    put("real/x.alc");
    auto ids = hostileNames();
    // The kept names (raw bytes, one per file), shared with the fuzz targets as seeds.
    for (const auto& file : juce::File(QUILO_SOURCE_DIR)
                                .getChildFile("tests/cache/regressions/names")
                                .findChildFiles(juce::File::findFiles, false))
    {
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        ids.emplace_back(static_cast<const char*>(block.getData()), block.getSize());
        EXPECT_EQ(TrackCache::parseTonalityFromFilename(fromBytes(ids.back())), -1)
            << shown(ids.back());
    }
    for (const auto& id : ids)
    {
        SCOPED_TRACE(shown(id));
        const auto name = fromBytes(id);
        EXPECT_FALSE(TrackCache::isValidTrackId(name));
        EXPECT_EQ(TrackCache::getTrackDir(name), juce::File());
        EXPECT_FALSE(TrackCache::isCached(name));
        EXPECT_EQ(TrackCache::getCachedFile(name), juce::File());
        EXPECT_EQ(TrackCache::getCachedElementDir(name), juce::File());
        EXPECT_TRUE(TrackCache::getCachedTonalityKeys(name).isEmpty());
    }
    home.getChildFile("Pack").deleteRecursively();
}

TEST_F(TrackCacheTest, FoldersWithUnusableNamesAreNotListed)
{
    put("real/Pad_Am.alc");
    // Built from the full path: getChildFile would read "~x" as user x's home.
    const auto cacheRoot = TrackCache::getCacheDir().getFullPathName();
    touch(juce::File(cacheRoot + "/~x/Pad_Bm.alc"));
    touch(juce::File(cacheRoot + "/..../Pad_Cm.alc"));
    // A name that is not UTF-8, written past JUCE (which would not make one).
    const auto root = TrackCache::getCacheDir().getFullPathName().toStdString();
    const std::string bad = root + "/bad\xFF";
    ASSERT_EQ(::mkdir(bad.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((bad + "/E\xF0").c_str(), 0700), 0);
    const auto create = [](const std::string& path)
    {
        if (auto* f = std::fopen(path.c_str(), "w"))
            std::fclose(f);
    };
    create(bad + "/E\xF0/Pad_Dm\xC0.alc");
    ASSERT_EQ(::mkdir((root + "/real/E").c_str(), 0700), 0);
    create(root + "/real/E/Keys_Em\xED\xA0\x80.alc");

    EXPECT_EQ(TrackCache::getCachedTrackIds(), juce::StringArray{ "real" });
    EXPECT_EQ(TrackCache::getCachedTonalityKeys("real"), (juce::Array<int>{ 1 }));

    // JUCE cannot remove what it cannot name, nor what its directory iterator skips.
    juce::File(cacheRoot + "/..../Pad_Cm.alc").deleteFile();
    juce::File(cacheRoot + "/....").deleteFile();
    ::unlink((bad + "/E\xF0/Pad_Dm\xC0.alc").c_str());
    ::rmdir((bad + "/E\xF0").c_str());
    ::rmdir(bad.c_str());
    ::unlink((root + "/real/E/Keys_Em\xED\xA0\x80.alc").c_str());
}

TEST_F(TrackCacheTest, TonalityFromFileNames)
{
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

    // Bytes that are not UTF-8 name no key (JUCE's searches would read past them).
    for (const char* bytes : { "Pad_Am_\xF0", "\xC0\xAF_Am.alc", "Am\xFF.alc", "\xE2\x82" })
        EXPECT_EQ(TrackCache::parseTonalityFromFilename(fromBytes(bytes)), -1) << shown(bytes);
}

TEST_F(TrackCacheTest, CachedTonalitiesAreUniqueAndAscending)
{
    put("t/Pad_C#m.alc");
    put("t/El/Pad_Am.alc");
    put("t/El/Pad_Am.als");
    put("t/El/Samples/Pad_Dm.wav"); // not a clip file
    EXPECT_EQ(TrackCache::getCachedTonalityKeys("t"), juce::Array<int>({ 1, 5 }));
    EXPECT_TRUE(TrackCache::isTonalityCached("t", 5));
    EXPECT_FALSE(TrackCache::isTonalityCached("t", 6));
    EXPECT_FALSE(TrackCache::isTonalityCached("t", 0));
    EXPECT_FALSE(TrackCache::isTonalityCached("t", -1));
}
