// The track cache's id checks, folder lookups and tonality parsing on arbitrary text (an id
// from the page, a file name from a download), against a cache holding a few tracks.
//
// Invariants: a valid id's folder is a direct child of the cache and an invalid id has none;
// a lookup answers only with files inside that folder; tonalities are -1 or 1 to 12.
#include "FuzzSupport.h"

#include "cache/TrackCache.h"

using fuzz::require;

namespace
{
void makeCache()
{
    const auto cache = alc::TrackCache::getCacheDir();
    for (const auto* path :
         { "t1/Pack/Loop_Am_120.alc", "t1/Pack/Loop_Fsm.als", "t2/x/y.alc", "t3/Samples/Kick.wav" })
        fuzz::writeFile(cache.getChildFile(path), "x");
    fuzz::writeFile(fuzz::home().getChildFile("Outside_Am.alc"), "x");
}

void checkTonality(int key)
{
    require(key == -1 || (key >= 1 && key <= 12), "tonality in range");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(false);
    makeCache();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using alc::TrackCache;
    const auto text = fuzz::textOf(data, size);
    checkTonality(TrackCache::parseTonalityFromFilename(text));

    const auto cache = TrackCache::getCacheDir();
    const auto dir = TrackCache::getTrackDir(text);
    if (!TrackCache::isValidTrackId(text))
    {
        require(dir == juce::File(), "an invalid id has no folder");
        require(!TrackCache::isCached(text) && TrackCache::getCachedFile(text) == juce::File(),
                "an invalid id is never cached");
        return 0;
    }
    require(dir.getParentDirectory() == cache && dir.isAChildOf(cache),
            "a valid id's folder is a direct child of the cache");

    const auto clip = TrackCache::getCachedFile(text);
    require(clip == juce::File() || clip.isAChildOf(dir), "the cached clip lies in the folder");
    const auto element = TrackCache::getCachedElementDir(text);
    require(element == juce::File() || element.isAChildOf(dir), "the element folder lies in it");
    for (const int key : TrackCache::getCachedTonalityKeys(text))
        require(key >= 1 && key <= 12, "cached tonality in range");
    return 0;
}
