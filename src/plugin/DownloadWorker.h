#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
/** One track download: what the worker owns (copies, nothing shared). */
struct TrackDownload
{
    juce::String url;
    juce::String trackId;
    juce::File trackDir; // the track's folder in the cache (created by the caller)
    juce::File target;   // trackDir's child named after the request's file name
};

/**
    Download worker body: fetches the URL into memory, stores it as the target file, and when it
    is a zip archive unpacks it, checks it holds a clip and patches the clips' sample paths.
    Returns true on success. Runs on the download thread; blocks for the whole download (15 s
    connection timeout); writes only below the cache and its staging folder; never throws.

    A zip is unpacked into a staging folder outside the cache root and moved into the track
    folder only once it has been checked, so a failed or hostile archive never leaves files
    that make the track count as cached. Entries that are symbolic links, or whose paths would
    leave the folder, make the whole archive fail. Only http(s) URLs are fetched, and a response
    whose status is not 2xx is a failed download.
*/
bool runTrackDownload(const TrackDownload& job);

/** The folder under which downloads stage their archives (beside the cache root, never inside
    it, so a staging folder is never listed as a track). */
juce::File getDownloadStagingRoot();

/** Unpacks zipData into an empty folder dest, refusing the whole archive (false, reason filled)
    when an entry is a symbolic link or would land outside dest, when it is not a zip, or when
    an entry cannot be written; a refused archive leaves dest empty. */
bool unpackZipStrictly(const juce::MemoryBlock& zipData, const juce::File& dest,
                       juce::String& reason);

/** A plain file name: not empty, not "." or "..", no "/" or "\". */
bool isPlainFileName(const juce::String& name);
} // namespace alc
