#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
/** The file a drag of a cached track takes, and whether it is the pack form (a clip beside a
    Samples folder that must not be empty). */
struct CachedDragChoice
{
    juce::File chosen; // none when the track is not cached
    bool pack = false;
};

/**
    Any thread (reads the disk only). Chooses the clip file of a cached track in this order: the
    preferred file name in the track folder; a Live Set, then a Live Clip, directly inside the
    track's element folder; the first Live Clip anywhere below the track folder. Writes the
    "[DRAG]" lines of each step.
*/
CachedDragChoice chooseCachedDragFile(const juce::String& trackId,
                                      const juce::String& preferredFileName);

/** The file or folder a "startDrag" request names, or none: the path must be absolute and name
    an existing file or folder inside the track cache (symbolic links resolved). Logs a
    refusal of a path outside the cache. Any thread. */
juce::File resolveDragPath(const juce::String& path);

/** A pack is intact when the Samples folder beside the clip holds at least one file. */
bool isPackIntact(const juce::File& chosenClip);

/** The file:// URI of a file, every path segment percent-escaped, as text/uri-list carries it. */
juce::String toFileUri(const juce::File& file);
} // namespace alc
