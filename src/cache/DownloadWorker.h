#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace alc
{
/** The largest track body a download keeps (it is held in memory until stored or unpacked). */
constexpr size_t kMaxTrackDownloadBytes = size_t(512) << 20;

/** The most an archive may unpack to, by the sizes its entries declare. */
constexpr juce::int64 kMaxUnpackedBytes = juce::int64(4) << 30;

/** One track download: what the worker owns (copies, nothing shared). */
struct TrackDownload
{
    juce::String url;
    juce::String trackId;
    juce::File trackDir; // the track's folder in the cache (created by the caller)
    juce::File target;   // trackDir's child named after the request's file name
    /** A longer body (announced, or as it arrives) fails the download before it is kept. */
    size_t maxBodyBytes = kMaxTrackDownloadBytes;
};

/** A stop flag that is never raised. */
const std::atomic<bool>& neverStop();

/**
    Download worker body: fetches the URL into memory, stores it as the target file, and when it
    is a zip archive unpacks it, checks it holds a clip and patches the clips' sample paths.
    Returns true on success. Runs on the download thread; blocks for the whole download (15 s
    connection timeout) unless stop is raised, which ends the transfer within about a second
    (an unpacking, once begun, finishes; the patching stops between two sample references and
    leaves that clip as it was); writes only below the cache and its staging folder; never
    throws. A second call for a track id whose download runs waits for it and returns its
    answer.

    A zip is unpacked into a staging folder outside the cache root and moved into the track
    folder only once it has been checked, so a failed or hostile archive never leaves files
    that make the track count as cached. Entries that are symbolic links, or whose paths would
    leave the folder, make the whole archive fail. Only http(s) URLs are fetched, and a response
    whose status is not 2xx, or whose body ended on a transfer error or short of its announced
    length, is a failed download.
*/
bool runTrackDownload(const TrackDownload& job, const std::atomic<bool>& stop = neverStop());

/** The folder under which downloads stage their archives (beside the cache root, never inside
    it, so a staging folder is never listed as a track). */
juce::File getDownloadStagingRoot();

/** Removes the staging folders that downloads of ended processes left below the staging root
    (a crash mid-unpack), and those of an earlier process that had this one's pid; only folders
    named as downloads name theirs. Any thread; the first download of a process and the seeder
    run it once. Never call it while this process stages a download. */
void sweepDownloadStaging();

/** sweepDownloadStaging, at most once per process. */
void sweepDownloadStagingOnce();

/** Unpacks zipData into an empty folder dest, refusing the whole archive (false, reason filled)
    when it is not a zip, or an entry is a symbolic link, has a name that is not UTF-8, is
    absolute, would land outside dest, has a step that is no plain name (see isPlainName) or
    does not decompress to its stated size, and before writing anything when the stated sizes
    add up to more than kMaxUnpackedBytes or than dest's file system has free. No entry is
    written past its stated size. Nothing but folders and regular files is created, and a
    refusal during writing leaves dest empty again. */
bool unpackZipStrictly(const juce::MemoryBlock& zipData, const juce::File& dest,
                       juce::String& reason);

/** A plain file name (isPlainName): not empty, not dots only, no "/" or "\", no leading "~",
    strict UTF-8. */
bool isPlainFileName(const juce::String& name);
} // namespace alc
