#pragma once

#include <juce_core/juce_core.h>

namespace alc
{

/**
    Layout of the on-disk track cache: QuiloPlugin/track-cache in the user's application-data
    folder, one folder per track id. Stateless: every answer is read from the disk at the time
    of the call, nothing is written. Any thread (no shared state, no lock).
*/
class TrackCache
{
public:
    static juce::File getCacheDir();

    /** The track's folder, or an empty File for an id that is not a plain folder name
        (empty, dots only, beginning with "~", containing a slash or backslash, not UTF-8,
        or too long for a file name). */
    static juce::File getTrackDir(const juce::String& trackId);
    static bool isValidTrackId(const juce::String& trackId);

    /** The first .alc file anywhere below the track's folder (walk order), or none. */
    static juce::File getCachedFile(const juce::String& trackId);
    /** The first immediate subfolder that directly holds an .als, else one with an .alc. */
    static juce::File getCachedElementDir(const juce::String& trackId);
    static bool isCached(const juce::String& trackId);
    static juce::StringArray getCachedTrackIds();

    /** 1 (A minor) to 12 (G sharp minor) from the first "_"-separated piece of the name
        (without its extension) that spells a minor key, else -1. */
    static int parseTonalityFromFilename(const juce::String& fileName);
    /** Tonalities of every .alc and .als below the track's folder, ascending, unique. */
    static juce::Array<int> getCachedTonalityKeys(const juce::String& trackId);
    static bool isTonalityCached(const juce::String& trackId, int tonality);

    /** What one walk over a track folder tells: whether it counts as cached (as isCached) and
        the tonalities of its .alc and .als files, ascending, unique. */
    struct TrackSummary
    {
        bool cached = false;
        juce::Array<int> keys;
    };
    static TrackSummary summariseTrackDir(const juce::File& trackDir);

    /** Files below folder whose names match pattern without regard to case, in walk order,
        symbolic links followed (cycles excepted). Shared with the seeder and the patcher. */
    static juce::Array<juce::File> findFilesIgnoringCase(const juce::File& folder,
                                                         const juce::String& pattern,
                                                         bool recursive, int maxResults = -1);
};

} // namespace alc
