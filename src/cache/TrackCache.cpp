#include "cache/TrackCache.h"

#include <algorithm>

namespace alc
{
namespace
{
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

// Longest file name the common Linux and macOS file systems accept, in bytes.
constexpr size_t kMaxNameBytes = 255;

juce::Array<juce::File> subfolders(const juce::File& folder)
{
    juce::Array<juce::File> result;
    for (const auto& entry : juce::RangedDirectoryIterator(
             folder, false, "*", juce::File::findDirectories, juce::File::FollowSymlinks::noCycles))
        result.add(entry.getFile());
    return result;
}
} // namespace

juce::File TrackCache::getCacheDir()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("QuiloPlugin")
        .getChildFile("track-cache");
}

bool TrackCache::isValidTrackId(const juce::String& trackId)
{
    return trackId.isNotEmpty() && trackId != "." && trackId != ".." &&
           !trackId.containsChar('/') && !trackId.containsChar('\\') &&
           trackId.getNumBytesAsUTF8() <= kMaxNameBytes;
}

juce::File TrackCache::getTrackDir(const juce::String& trackId)
{
    if (!isValidTrackId(trackId))
        return {};
    return getCacheDir().getChildFile(trackId);
}

juce::Array<juce::File> TrackCache::findFilesIgnoringCase(const juce::File& folder,
                                                          const juce::String& pattern,
                                                          bool recursive, int maxResults)
{
    juce::Array<juce::File> result;
    if (!folder.isDirectory())
        return result;

    // JUCE matches wildcards case-sensitively where the file system is; clip files named
    // X.ALC must count like X.alc everywhere, so match the names ourselves.
    for (const auto& entry : juce::RangedDirectoryIterator(
             folder, recursive, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
    {
        const auto file = entry.getFile();
        if (file.getFileName().matchesWildcard(pattern, true))
        {
            result.add(file);
            if (maxResults > 0 && result.size() >= maxResults)
                break;
        }
    }
    return result;
}

juce::File TrackCache::getCachedFile(const juce::String& trackId)
{
    const auto dir = getTrackDir(trackId);
    if (dir == juce::File() || !dir.isDirectory())
        return {};
    const auto found = findFilesIgnoringCase(dir, "*.alc", true, 1);
    return found.isEmpty() ? juce::File() : found.getFirst();
}

juce::File TrackCache::getCachedElementDir(const juce::String& trackId)
{
    const auto dir = getTrackDir(trackId);
    if (dir == juce::File() || !dir.isDirectory())
        return {};

    for (const auto& sub : subfolders(dir))
        if (!findFilesIgnoringCase(sub, "*.als", false, 1).isEmpty() ||
            !findFilesIgnoringCase(sub, "*.alc", false, 1).isEmpty())
            return sub;
    return {};
}

bool TrackCache::isCached(const juce::String& trackId)
{
    if (!isValidTrackId(trackId))
        return false;
    if (getCachedFile(trackId).existsAsFile())
        return true;
    const auto element = getCachedElementDir(trackId);
    return element != juce::File() && element.isDirectory();
}

juce::StringArray TrackCache::getCachedTrackIds()
{
    juce::StringArray ids;
    const auto root = getCacheDir();
    if (!root.isDirectory())
        return ids;

    for (const auto& sub : subfolders(root))
        if (isCached(sub.getFileName()))
            ids.add(sub.getFileName());
    return ids;
}

int TrackCache::parseTonalityFromFilename(const juce::String& fileName)
{
    if (fileName.isEmpty())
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

juce::Array<int> TrackCache::getCachedTonalityKeys(const juce::String& trackId)
{
    juce::Array<int> keys;
    const auto dir = getTrackDir(trackId);
    if (dir == juce::File() || !dir.isDirectory())
        return keys;

    // One walk for both kinds of clip file; the set of keys does not depend on the order.
    for (const auto& entry : juce::RangedDirectoryIterator(dir, true, "*", juce::File::findFiles,
                                                           juce::File::FollowSymlinks::noCycles))
    {
        const auto name = entry.getFile().getFileName();
        if (!name.endsWithIgnoreCase(".alc") && !name.endsWithIgnoreCase(".als"))
            continue;
        const int key = parseTonalityFromFilename(name);
        if (key > 0)
            keys.addIfNotAlreadyThere(key);
    }

    std::sort(keys.begin(), keys.end());
    return keys;
}

bool TrackCache::isTonalityCached(const juce::String& trackId, int tonality)
{
    if (tonality <= 0)
        return false;
    return getCachedTonalityKeys(trackId).contains(tonality);
}

} // namespace alc
