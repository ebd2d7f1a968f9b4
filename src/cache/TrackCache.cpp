/*
 * Answers what the track cache holds by looking at the disk on each call; no index or other state
 * is kept between calls. A track id becomes a folder through getTrackDir, which yields an empty
 * File for an id that is no plain name, and the lookups by id test for that before they walk
 * anything. The walks share one pattern: a callback inspects each entry and returns false to end
 * the walk early. Names are compared without regard to case, except for the key spellings, which
 * must match exactly.
 */
#include "cache/TrackCache.h"

#include "cache/SafePath.h"
#include "core/DirectoryWalk.h"

#include <algorithm>

namespace alc
{
namespace
{
// Every number in the table is positive, so parseTonalityFromFilename can use -1 for "no key" and
// callers can test for values above 0.
struct KeyName
{
    const char* spelling;
    int number;
};

// Searched in this order; the spellings are the ones clip file names use (sharps as "#").
constexpr KeyName kKeyNames[] = {
    { "A#m", 2 }, { "C#m", 5 }, { "D#m", 7 }, { "F#m", 10 }, { "G#m", 12 }, { "Am", 1 },
    { "Bm", 3 },  { "Cm", 4 },  { "Dm", 6 },  { "Em", 8 },   { "Fm", 9 },   { "Gm", 11 },
};

juce::Array<juce::File> subfolders(const juce::File& folder)
{
    juce::Array<juce::File> result;
    walkDirectory(folder, false,
                  [&](const WalkEntry& entry)
                  {
                      if (entry.isDirectory)
                          result.add(entry.file());
                      return true;
                  });
    return result;
}

// found is overwritten for each entry, which works only because the walk ends at the first match;
// going on would let a later entry reset it.
bool holdsFileMatching(const juce::File& folder, const char* pattern, bool recursive)
{
    bool found = false;
    walkDirectory(folder, recursive,
                  [&](const WalkEntry& entry)
                  {
                      found = !entry.isDirectory &&
                              juce::String::fromUTF8(entry.name).matchesWildcard(pattern, true);
                      return !found;
                  });
    return found;
}

// Looks for .alc only, so a track that counts as cached through an .als file alone gives an empty
// File here. With several clips, the walk order decides which one is returned.
juce::File firstClipBelow(const juce::File& trackDir)
{
    juce::File found;
    walkDirectory(trackDir, true,
                  [&](const WalkEntry& entry)
                  {
                      if (!entry.isDirectory &&
                          juce::String::fromUTF8(entry.name).endsWithIgnoreCase(".alc"))
                          found = entry.file();
                      return found == juce::File();
                  });
    return found;
}

// Looks one level down only: a clip lying directly in trackDir, or two folders deep, does not make
// an element folder.
juce::File elementDirIn(const juce::File& trackDir)
{
    for (const auto& sub : subfolders(trackDir))
        if (holdsFileMatching(sub, "*.als", false) || holdsFileMatching(sub, "*.alc", false))
            return sub;
    return {};
}

bool isClipFile(const juce::String& name)
{
    return name.endsWithIgnoreCase(".alc") || name.endsWithIgnoreCase(".als");
}

/** The one rule of a cached track: a Live Clip anywhere below its folder, or a clip directly
    inside one of its element folders. */
bool makesTrackCached(const WalkEntry& entry, const juce::String& name, const juce::File& trackDir)
{
    if (entry.isDirectory)
        return false;
    if (name.endsWithIgnoreCase(".alc"))
        return true;
    // The grandparent must be the track folder: "track/Drums/x.als" counts, "track/x.als" and
    // "track/a/b/x.als" do not. This compares paths, so trackDir must be the same folder the walk
    // was started on.
    return name.endsWithIgnoreCase(".als") &&
           entry.file().getParentDirectory().getParentDirectory() == trackDir;
}

bool isCachedIn(const juce::File& trackDir)
{
    bool cached = false;
    walkDirectory(trackDir, true,
                  [&](const WalkEntry& entry)
                  {
                      cached =
                          makesTrackCached(entry, juce::String::fromUTF8(entry.name), trackDir);
                      return !cached;
                  });
    return cached;
}
} // namespace

// The download staging folder is derived from this folder's parent, so archives still being
// unpacked lie beside the cache and are not listed as tracks. The folder is not created here.
juce::File TrackCache::getCacheDir()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("QuiloPlugin")
        .getChildFile("track-cache");
}

bool TrackCache::isValidTrackId(const juce::String& trackId)
{
    // One folder name: a leading "~" would make JUCE resolve it to a home folder.
    return isPlainName(trackId);
}

juce::File TrackCache::getTrackDir(const juce::String& trackId)
{
    return childOf(getCacheDir(), trackId);
}

juce::Array<juce::File> TrackCache::findFilesIgnoringCase(const juce::File& folder,
                                                          const juce::String& pattern,
                                                          bool recursive, int maxResults)
{
    // JUCE matches wildcards case-sensitively where the file system is; clip files named
    // X.ALC must count like X.alc everywhere, so the names are matched here.
    juce::Array<juce::File> result;
    walkDirectory(folder, recursive,
                  [&](const WalkEntry& entry)
                  {
                      if (!entry.isDirectory &&
                          juce::String::fromUTF8(entry.name).matchesWildcard(pattern, true))
                          result.add(entry.file());
                      // Tested after the add, so a limit of 1 stops at the first match; 0 or less
                      // means no limit.
                      return maxResults <= 0 || result.size() < maxResults;
                  });
    return result;
}

juce::File TrackCache::getCachedFile(const juce::String& trackId)
{
    const auto dir = getTrackDir(trackId);
    return dir == juce::File() ? juce::File() : firstClipBelow(dir);
}

juce::File TrackCache::getCachedElementDir(const juce::String& trackId)
{
    const auto dir = getTrackDir(trackId);
    return dir == juce::File() ? juce::File() : elementDirIn(dir);
}

bool TrackCache::isCached(const juce::String& trackId)
{
    const auto dir = getTrackDir(trackId);
    return dir != juce::File() && isCachedIn(dir);
}

juce::StringArray TrackCache::getCachedTrackIds()
{
    juce::StringArray ids;
    // Only folders are considered, which leaves out the seeder's .seed-version file. Checking the
    // name as well means each id returned here is one that getTrackDir accepts.
    for (const auto& sub : subfolders(getCacheDir()))
        if (isValidTrackId(sub.getFileName()) && isCachedIn(sub))
            ids.add(sub.getFileName());
    return ids;
}

// Cuts the name at its last dot, splits the rest at "_" and returns the number of the first piece
// that is exactly a key: "Loop_F#m.alc" gives "Loop" and "F#m", hence 10. "Loop_Am.v2.alc" gives
// -1, because its last piece is "Am.v2".
int TrackCache::parseTonalityFromFilename(const juce::String& fileName)
{
    // JUCE's string searches over-read bytes that are not UTF-8; no key is spelled so anyway.
    if (fileName.isEmpty() || !isStrictUtf8(fileName))
        return -1;

    const int dot = fileName.lastIndexOfChar('.');
    const auto stem = dot >= 0 ? fileName.substring(0, dot) : fileName;

    juce::StringArray pieces;
    pieces.addTokens(stem, "_", "");
    for (const auto& piece : pieces)
        for (const auto& key : kKeyNames)
            if (piece == key.spelling)
                return key.number;
    return -1;
}

// Gathers the cached flag and the keys in a single walk, which runs to the end because any later
// clip may add a key. The two can differ: a lone "x_Am.als" directly in trackDir yields key 1 but
// leaves cached false.
TrackCache::TrackSummary TrackCache::summariseTrackDir(const juce::File& trackDir)
{
    TrackSummary summary;
    if (!trackDir.isDirectory())
        return summary;
    walkDirectory(trackDir, true,
                  [&](const WalkEntry& entry)
                  {
                      const auto name = juce::String::fromUTF8(entry.name);
                      if (entry.isDirectory || !isClipFile(name))
                          return true;
                      summary.cached = summary.cached || makesTrackCached(entry, name, trackDir);
                      const int key = parseTonalityFromFilename(name);
                      if (key > 0)
                          summary.keys.addIfNotAlreadyThere(key);
                      return true;
                  });
    // Entries arrive in directory order; sorting makes the result independent of it.
    std::sort(summary.keys.begin(), summary.keys.end());
    return summary;
}

juce::Array<int> TrackCache::getCachedTonalityKeys(const juce::String& trackId)
{
    const auto dir = getTrackDir(trackId);
    return dir == juce::File() ? juce::Array<int>() : summariseTrackDir(dir).keys;
}

bool TrackCache::isTonalityCached(const juce::String& trackId, int tonality)
{
    // Stored keys are all above 0, so this answers without walking the folder.
    if (tonality <= 0)
        return false;
    return getCachedTonalityKeys(trackId).contains(tonality);
}

} // namespace alc
