/*
 * Carries out one track download from start to finish on the calling thread. runTrackDownload
 * wraps download so that exceptions become a false result; download reads the whole body into
 * memory, and from there a zip target goes through unpackArchive while other targets are written
 * directly. An archive is checked and extracted by unpackZipStrictly in a staging folder of its
 * own, then mergeMove brings it into the track folder, and sample paths are patched last. No state
 * is shared between calls: the buffers and the staging folder belong to one call.
 */
#include "plugin/DownloadWorker.h"

#include "cache/AlcSamplePathPatcher.h"
#include "cache/DirectoryWalk.h"
#include "cache/TrackCache.h"
#include "plugin/DiagnosticLog.h"

#include <vector>

namespace alc
{
namespace
{
constexpr int kConnectTimeoutMs = 15000;
constexpr int kChunkBytes = 65536;

/** Moves every entry of from into to, replacing files of the same name; folders are merged. */
bool mergeMove(const juce::File& from, const juce::File& to)
{
    if (!to.isDirectory() && !to.createDirectory())
        return false;
    // The move stands left of && below, so later entries are still tried after one has failed, and
    // a single failure makes the final result false.
    bool ok = true;
    for (const auto& entry :
         juce::RangedDirectoryIterator(from, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto source = entry.getFile();
        const auto dest = to.getChildFile(source.getFileName());
        if (source.isDirectory() && dest.isDirectory())
        {
            ok = mergeMove(source, dest) && ok;
            continue;
        }
        // Reached when at least one side is a file: an existing dest of either kind is deleted
        // first, so a file can take the place of a folder and the reverse.
        if (dest.exists())
            dest.deleteRecursively();
        ok = source.moveFileTo(dest) && ok;
    }
    return ok;
}

/** Empties folder (a refused archive leaves it as it was given). Every name is removed, the
    ones the framework's listing skips included. */
void removeContents(const juce::File& folder)
{
    // Names are gathered first and deleted afterwards, so the walk never runs over a folder that
    // is changing under it.
    std::vector<juce::File> children;
    walkDirectory(folder, false,
                  [&children](const WalkEntry& entry)
                  {
                      children.push_back(entry.file());
                      return true;
                  });
    for (const auto& child : children)
        child.deleteRecursively();
}

juce::Array<juce::File> findClips(const juce::File& folder, const char* pattern)
{
    return TrackCache::findFilesIgnoringCase(folder, pattern, true);
}

bool unpackArchive(const juce::MemoryBlock& body, const TrackDownload& job)
{
    // The random part of the name keeps two downloads of the same track from sharing a staging
    // folder.
    const auto staging =
        getDownloadStagingRoot().getChildFile(job.trackId + "-" + juce::Uuid().toString());
    // Deletes staging on each way out, exceptions included; after a successful merge it removes
    // what is left of the folder tree.
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup{ staging };

    juce::String reason;
    bool ok = staging.createDirectory() && unpackZipStrictly(body, staging, reason);
    if (ok && findClips(staging, "*.alc").isEmpty() && findClips(staging, "*.als").isEmpty())
    {
        ok = false;
        reason = "no clip file in the archive";
    }
    if (!ok)
    {
        diagLog("[CACHE] zip refused: " + reason + " trackId=" + job.trackId);
        diagLog("[CACHE] zip extraction failed for: " + job.trackId);
        return false;
    }

    // Checked in staging: only now does anything reach the track folder.
    if (!mergeMove(staging, job.trackDir))
    {
        diagLog("[CACHE] zip extraction failed for: " + job.trackId);
        return false;
    }

    // Patched in place, since the rewritten absolute paths must name the final files.
    for (const auto* pattern : { "*.alc", "*.als" })
        for (const auto& clip : findClips(job.trackDir, pattern))
        {
            diagLog("[CACHE] patching: " + clip.getFileName());
            patchAlcSamplePaths(clip);
        }
    diagLog("[CACHE] extracted zip for: " + job.trackId);
    return true;
}

bool download(const TrackDownload& job)
{
    diagLog("[CACHE] url: " + job.url.substring(0, 120));

    if (!job.url.startsWithIgnoreCase("https://") && !job.url.startsWithIgnoreCase("http://"))
    {
        diagLog("[CACHE] refused url (not http or https) trackId=" + job.trackId);
        return false;
    }

    // Filled through the pointer given to the stream options. It stays 0 when no status arrives,
    // which the 2xx test below treats as failure.
    int statusCode = 0;
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    auto stream = juce::URL(job.url).createInputStream(
        juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
            .withConnectionTimeoutMs(kConnectTimeoutMs)
            .withStatusCode(&statusCode));
    const double t1 = juce::Time::getMillisecondCounterHiRes();

    if (stream == nullptr)
    {
        diagLogf("[CACHE] stream null connect_ms=%.0f trackId=%s", t1 - t0,
                 job.trackId.toRawUTF8());
        return false;
    }

    juce::MemoryBlock body;
    double firstByte = 0.0;
    juce::HeapBlock<char> chunk(kChunkBytes);
    while (!stream->isExhausted())
    {
        const int got = stream->read(chunk.get(), kChunkBytes);
        if (got <= 0)
            break;
        if (firstByte == 0.0)
            firstByte = juce::Time::getMillisecondCounterHiRes();
        body.append(chunk.get(), (size_t)got);
    }
    stream.reset();

    const double t2 = juce::Time::getMillisecondCounterHiRes();
    // Example: t1 = 1000, first byte at 1080 and t2 = 1500 give ttfb 80 and dl 420. Without a
    // first byte both are 0, not a difference from the 0.0 marker.
    const double ttfb = firstByte > 0.0 ? firstByte - t1 : 0.0;
    const double dl = firstByte > 0.0 ? t2 - firstByte : 0.0;
    diagLogf(
        "[CACHE] complete connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu trackId=%s file=%s",
        t1 - t0, ttfb, dl, body.getSize(), job.trackId.toRawUTF8(),
        job.target.getFileName().toRawUTF8());

    // An error page is not a track.
    if (statusCode < 200 || statusCode > 299)
    {
        diagLogf("[CACHE] http status=%d trackId=%s", statusCode, job.trackId.toRawUTF8());
        return false;
    }
    if (body.isEmpty())
        return false;

    // The job's file name decides, not the content or its type header: Pack.ZIP is unpacked too,
    // and the archive itself is not stored in the track folder.
    if (job.target.getFileExtension().toLowerCase() == ".zip")
        return unpackArchive(body, job);

    // Written through a temporary file in the same folder, then moved into place.
    return job.target.replaceWithData(body.getData(), body.getSize()) && job.target.existsAsFile();
}
} // namespace

bool isPlainFileName(const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && !name.containsAnyOf("/\\");
}

juce::File getDownloadStagingRoot()
{
    return TrackCache::getCacheDir().getParentDirectory().getChildFile("track-staging");
}

bool unpackZipStrictly(const juce::MemoryBlock& zipData, const juce::File& dest,
                       juce::String& reason)
{
    // false means the bytes are read in place, not copied, so zipData has to outlive in and zip.
    juce::MemoryInputStream in(zipData, false);
    juce::ZipFile zip(in);
    if (zip.getNumEntries() == 0)
    {
        reason = "not a zip archive (or an empty one)";
        return false;
    }

    // Every entry is checked before anything is written: one bad entry refuses the archive.
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry(i);
        // Backslashes count as separators before the check, so ..\x.alc is judged as ../x.alc,
        // which resolves beside dest and is refused.
        const auto path = entry->filename.replaceCharacter('\\', '/');
        if (entry->isSymbolicLink)
        {
            reason = "symbolic link entry " + path;
            return false;
        }
        const auto landing = dest.getChildFile(path);
        if (path.isNotEmpty() && !landing.isAChildOf(dest))
        {
            reason = "entry outside the folder " + path;
            return false;
        }
    }

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto result = zip.uncompressEntry(i, dest, juce::ZipFile::OverwriteFiles::yes,
                                                juce::ZipFile::FollowSymlinks::no);
        if (result.failed())
        {
            reason = result.getErrorMessage();
            removeContents(dest);
            return false;
        }
    }
    return true;
}

bool runTrackDownload(const TrackDownload& job)
{
    bool ok = false;
    try
    {
        ok = download(job);
        diagLog((ok ? "[CACHE] download ok: " : "[CACHE] download failed: ") + job.trackId);
    }
    catch (...)
    {
        diagLog("[CACHE] exception during download/extraction: " + job.trackId);
        // Set again because the exception may come after download has already returned true, from
        // the log call.
        ok = false;
    }
    return ok;
}
} // namespace alc
