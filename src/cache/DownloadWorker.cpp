#include "cache/DownloadWorker.h"

#include "cache/AlcSamplePathPatcher.h"
#include "cache/InFlightTracks.h"
#include "cache/SafePath.h"
#include "cache/TrackCache.h"
#include "core/CheckedWriter.h"
#include "core/DiagnosticLog.h"
#include "core/DirectoryWalk.h"
#include "core/Utf8.h"
#include "net/CurlFetcher.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace alc
{
namespace
{
constexpr int kConnectTimeoutMs = 15000;

/** Staging folders are named "dl-<pid>-<random hex>": short whatever the track id (a name
    built from a 255-byte id could never be made), and the sweep at start can tell ours (and
    whether the process that made one still runs) from anything else in the staging root. */
constexpr const char* kStagingPrefix = "dl-";

juce::String newStagingName()
{
    return juce::String(kStagingPrefix) + juce::String(static_cast<int>(::getpid())) + "-" +
           juce::Uuid().toString();
}

/** The pid in a staging folder's name, or 0 when the name is not one of ours. */
pid_t stagingOwner(const juce::String& name)
{
    if (!name.startsWith(kStagingPrefix))
        return 0;
    const auto rest = name.substring(3);
    const auto pid = rest.upToFirstOccurrenceOf("-", false, false);
    const auto hex = rest.fromFirstOccurrenceOf("-", false, false);
    if (pid.isEmpty() || !pid.containsOnly("0123456789") || pid.length() > 9 ||
        hex.length() != 32 || !hex.containsOnly("0123456789abcdef"))
        return 0;
    return static_cast<pid_t>(pid.getIntValue());
}

/** Puts source where dest is with one rename, so dest never goes missing in between: a file
    (or a link) over a file is replaced at once; anything else at dest is first renamed aside
    into the staging root and removed once source is in its place. Where the staging root and
    the track folder lie on different file systems (the cache folder a link to another disk),
    no rename can cross: the entry is then replaced as before, deleted first and copied. */
bool replaceWith(const juce::File& source, const juce::File& dest)
{
    const auto from = source.getFullPathName().toStdString();
    const auto to = dest.getFullPathName().toStdString();
    const auto acrossDisks = [&] { return errno == EXDEV && source.moveFileTo(dest); };
    const bool destIsLink = dest.isSymbolicLink();
    const bool destPresent = destIsLink || dest.exists();
    const bool destIsFolder = dest.isDirectory() && !destIsLink;
    if (!destPresent || (!source.isDirectory() && !destIsFolder))
        return std::rename(from.c_str(), to.c_str()) == 0 || acrossDisks();

    const auto aside = childOf(getDownloadStagingRoot(), newStagingName());
    if (aside == juce::File())
        return false;
    if (std::rename(to.c_str(), aside.getFullPathName().toRawUTF8()) != 0)
        return errno == EXDEV && removeTree(dest) && source.moveFileTo(dest);
    if (std::rename(from.c_str(), to.c_str()) != 0)
    {
        std::rename(aside.getFullPathName().toRawUTF8(), to.c_str()); // the old one goes back
        return false;
    }
    removeTree(aside);
    return true;
}

/** Moves every entry of from into to, replacing files of the same name; folders are merged. */
bool mergeMove(const juce::File& from, const juce::File& to)
{
    if (ensureDirectory(to).failed())
        return false;
    bool ok = true;
    // Our own walk: JUCE's iterator overflows on a name that is not UTF-8.
    juce::Array<juce::File> entries;
    walkDirectory(from, false,
                  [&entries](const WalkEntry& entry)
                  {
                      entries.add(entry.file());
                      return true;
                  });
    for (const auto& source : entries)
    {
        const auto dest = childOf(to, source.getFileName());
        if (dest == juce::File())
        {
            ok = false;
            continue;
        }
        // A link in the track folder is replaced, never followed out of it.
        if (source.isDirectory() && dest.isDirectory() && !dest.isSymbolicLink())
        {
            ok = mergeMove(source, dest) && ok;
            continue;
        }
        ok = replaceWith(source, dest) && ok;
    }
    return ok;
}

juce::Array<juce::File> findClips(const juce::File& folder, const char* pattern)
{
    return TrackCache::findFilesIgnoringCase(folder, pattern, true);
}

bool unpackArchive(const juce::MemoryBlock& body, const TrackDownload& job,
                   const std::atomic<bool>& stop)
{
    sweepDownloadStagingOnce();
    const auto staging = childOf(getDownloadStagingRoot(), newStagingName());
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { removeTree(folder); }
    } cleanup{ staging };

    juce::String reason;
    bool ok = staging != juce::File() && ensureDirectory(staging).wasOk() &&
              unpackZipStrictly(body, staging, reason);
    if (ok && findClips(staging, "*.alc").isEmpty() && findClips(staging, "*.als").isEmpty())
    {
        ok = false;
        reason = "no clip file in the archive";
    }
    if (!ok)
    {
        diagLogf("[CACHE] zip refused: %s trackId=%s", juce::String(reason).toRawUTF8(),
                 juce::String(job.trackId).toRawUTF8());
        diagLogf("[CACHE] zip extraction failed for: %s", juce::String(job.trackId).toRawUTF8());
        return false;
    }

    // Checked in staging: only now does anything reach the track folder.
    if (!mergeMove(staging, job.trackDir))
    {
        diagLogf("[CACHE] zip extraction failed for: %s", juce::String(job.trackId).toRawUTF8());
        return false;
    }

    // Patched in place, since the rewritten absolute paths must name the final files.
    for (const auto* pattern : { "*.alc", "*.als" })
        for (const auto& clip : findClips(job.trackDir, pattern))
        {
            diagLogf("[CACHE] patching: %s", juce::String(clip.getFileName()).toRawUTF8());
            // A stop (the host quitting) ends a long patch; the clip is then left
            // unpatched and the download counts as failed.
            if (!patchAlcSamplePaths(clip, stop))
                return false;
        }
    diagLogf("[CACHE] extracted zip for: %s", juce::String(job.trackId).toRawUTF8());
    return true;
}

bool download(const TrackDownload& job, const std::atomic<bool>& stop)
{
    diagLogf("[CACHE] url: %s", juce::String(job.url.substring(0, 120)).toRawUTF8());

    if (!job.url.startsWithIgnoreCase("https://") && !job.url.startsWithIgnoreCase("http://"))
    {
        diagLogf("[CACHE] refused url (not http or https) trackId=%s",
                 juce::String(job.trackId).toRawUTF8());
        return false;
    }

    // A direct transfer on this thread: it sees the owner's stop flag between chunks and at
    // least once a second while it waits, and ends at once then.
    FetchRequest request;
    request.url = job.url.toStdString();
    request.connectTimeoutMs = kConnectTimeoutMs;
    request.isCancelled = [&stop] { return stop.load(std::memory_order_relaxed); };
    request.maxBodyBytes = job.maxBodyBytes;
    auto transfer = CurlFetcher().fetch(request);
    if (transfer.outcome == FetchResponse::Outcome::cancelled)
    {
        diagLogf("[CACHE] download stopped (plug-in closing) trackId=%s",
                 juce::String(job.trackId).toRawUTF8());
        return false;
    }
    if (transfer.outcome == FetchResponse::Outcome::noResponse)
    {
        diagLogf("[CACHE] stream null connect_ms=%.0f trackId=%s", transfer.connectMs,
                 job.trackId.toRawUTF8());
        return false;
    }

    if (transfer.overCap)
    {
        diagLogf("[CACHE] download refused: body larger than %zu bytes (announced=%lld "
                 "received=%lld) trackId=%s",
                 job.maxBodyBytes, (long long)transfer.announcedBytes,
                 (long long)transfer.receivedBytes, job.trackId.toRawUTF8());
        return false;
    }

    // A body cut short is not a track: stored, it would count as cached and be dragged broken.
    if (transfer.outcome == FetchResponse::Outcome::incomplete)
    {
        diagLogf("[CACHE] transfer cut short bytes=%lld expected=%lld error=%s trackId=%s",
                 (long long)transfer.receivedBytes, (long long)transfer.announcedBytes,
                 transfer.error.c_str(), job.trackId.toRawUTF8());
        return false;
    }

    const auto& body = transfer.body;
    const int statusCode = (int)transfer.httpStatus;
    diagLogf(
        "[CACHE] complete connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu trackId=%s file=%s",
        transfer.connectMs, transfer.ttfbMs, transfer.downloadMs, body.getSize(),
        job.trackId.toRawUTF8(), job.target.getFileName().toRawUTF8());

    // An error page is not a track.
    if (statusCode < 200 || statusCode > 299)
    {
        diagLogf("[CACHE] http status=%d trackId=%s", statusCode, job.trackId.toRawUTF8());
        return false;
    }
    if (body.isEmpty())
        return false;
    if (job.target.getFileExtension().toLowerCase() == ".zip")
        return unpackArchive(body, job, stop);

    // Written through a temporary file in the same folder, then moved into place; a short
    // write (a full disk) fails the download and leaves any earlier file as it was.
    const auto written = CheckedWriter::replaceWithData(job.target, body.getData(), body.getSize());
    if (written.failed())
    {
        diagLogf("[CACHE] write FAILED trackId=%s file=%s (%s)", job.trackId.toRawUTF8(),
                 job.target.getFileName().toRawUTF8(), written.getErrorMessage().toRawUTF8());
        return false;
    }
    return job.target.existsAsFile();
}
} // namespace

bool isPlainFileName(const juce::String& name)
{
    return isPlainName(name);
}

juce::File getDownloadStagingRoot()
{
    return TrackCache::getCacheDir().getParentDirectory().getChildFile("track-staging");
}

void sweepDownloadStagingOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { sweepDownloadStaging(); });
}

void sweepDownloadStaging()
{
    const auto root = getDownloadStagingRoot();
    juce::Array<juce::File> stale;
    walkDirectory(root, false,
                  [&](const WalkEntry& entry)
                  {
                      const auto owner = stagingOwner(juce::String::fromUTF8(entry.name));
                      if (entry.isDirectory && owner > 0 &&
                          (owner == ::getpid() || (::kill(owner, 0) != 0 && errno == ESRCH)))
                          stale.add(entry.file());
                      return true;
                  });
    for (const auto& folder : stale)
    {
        diagLogf("[CACHE] removing staging folder left by an earlier run: %s",
                 juce::String(folder.getFileName()).toRawUTF8());
        removeTree(folder);
    }
}

namespace
{
/** One entry of an archive as it will be written: where, and whether it is a folder. */
struct PlannedEntry
{
    int index = 0;
    juce::File target;
    bool isFolder = false;
    juce::int64 size = 0;
};

juce::String printable(const std::string& bytes)
{
    return juce::String::fromUTF8(utf8::sanitise(bytes.substr(0, 200)).c_str());
}

/** Where entry i lands below dest, or a refusal reason. The name is checked as bytes before
    any of JUCE's string or path functions sees it. */
bool planEntry(const juce::ZipFile& zip, int i, const juce::File& dest, PlannedEntry& plan,
               juce::String& reason)
{
    const auto* entry = zip.getEntry(i);
    std::string name(entry->filename.toRawUTF8());
    if (!utf8::isValid(name))
    {
        reason = "entry name is not UTF-8: " + printable(name);
        return false;
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    if (entry->isSymbolicLink)
    {
        reason = "symbolic link entry " + printable(name);
        return false;
    }
    if (!name.empty() && name.front() == '/')
    {
        reason = "entry outside the folder (absolute path) " + printable(name);
        return false;
    }
    const auto target = descendantOf(dest, name);
    if (target == juce::File())
    {
        reason = "entry outside the folder or with an unusable name " + printable(name);
        return false;
    }
    const bool isFolder = name.empty() || name.back() == '/';
    if (target == dest && !isFolder)
    {
        reason = "file entry without a name " + printable(name);
        return false;
    }
    plan = { i, target, isFolder, entry->uncompressedSize };
    return true;
}

/** An entry's data up to the size its archive declares, never a byte more: writing stops
    there, and ranPast tells whether the data went on. */
class DeclaredSizeStream final : public juce::InputStream
{
public:
    DeclaredSizeStream(juce::InputStream* sourceToOwn, juce::int64 declared)
        : source(sourceToOwn), limit(std::max<juce::int64>(0, declared))
    {
    }

    bool ranPast() const { return over; }

    juce::int64 getTotalLength() override { return limit; }
    juce::int64 getPosition() override { return position; }
    bool isExhausted() override { return position >= limit; }
    bool setPosition(juce::int64) override { return false; }

    int read(void* dest, int bytes) override
    {
        if (position >= limit)
        {
            char probe = 0;
            if (!over && source->read(&probe, 1) > 0)
                over = true;
            return 0;
        }
        const auto wanted = static_cast<int>(std::min<juce::int64>(bytes, limit - position));
        const int got = source->read(dest, wanted);
        if (got > 0)
            position += got;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    juce::int64 limit = 0, position = 0;
    bool over = false;
};

bool writeEntry(juce::ZipFile& zip, const PlannedEntry& plan, juce::String& reason)
{
    const auto shown = plan.target.getFileName();
    if (plan.isFolder)
    {
        if (ensureDirectory(plan.target).wasOk())
            return true;
        reason = "cannot create folder " + shown;
        return false;
    }

    auto* entryData = zip.createStreamForEntry(plan.index);
    auto* bounded = entryData != nullptr ? new DeclaredSizeStream(entryData, plan.size) : nullptr;
    std::unique_ptr<juce::InputStream> in(bounded);
    if (in == nullptr)
    {
        reason = "cannot read entry " + shown;
        return false;
    }
    if (ensureDirectory(plan.target.getParentDirectory()).failed() ||
        (plan.target.exists() && !plan.target.deleteFile()))
    {
        reason = "cannot write entry " + shown;
        return false;
    }
    juce::int64 written = 0;
    {
        juce::FileOutputStream out(plan.target);
        if (out.failedToOpen())
        {
            reason = "cannot write entry " + shown;
            return false;
        }
        written = out.writeFromInputStream(*in, -1);
        out.flush();
        if (out.getStatus().failed())
        {
            reason = "cannot write entry " + shown;
            return false;
        }
    }
    // Damaged compressed data ends early (or runs on): the size the archive gives is the check.
    if (bounded->ranPast())
    {
        reason = "damaged entry " + shown + " (data runs past its " + juce::String(plan.size) +
                 " bytes)";
        return false;
    }
    if (written != plan.size)
    {
        reason = "damaged entry " + shown + " (" + juce::String(written) + " of " +
                 juce::String(plan.size) + " bytes)";
        return false;
    }
    return true;
}

void emptyFolder(const juce::File& folder)
{
    // Every entry, hidden ones and names that are not UTF-8 included; links are removed,
    // never followed.
    removeContents(folder.getFullPathName().toStdString());
}
} // namespace

bool unpackZipStrictly(const juce::MemoryBlock& zipData, const juce::File& dest,
                       juce::String& reason)
{
    juce::MemoryInputStream in(zipData, false);
    juce::ZipFile zip(in);
    if (zip.getNumEntries() == 0)
    {
        reason = "not a zip archive (or an empty one)";
        return false;
    }

    // Every entry is checked before anything is written: one bad entry refuses the archive.
    std::vector<PlannedEntry> plan(static_cast<size_t>(zip.getNumEntries()));
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (!planEntry(zip, i, dest, plan[static_cast<size_t>(i)], reason))
            return false;

    // The sizes the entries declare bound what is written (each entry is cut at its own), so
    // the whole is known before the first byte: an archive that would fill the disk, or
    // unpack to more than any track needs, is refused here.
    juce::int64 total = 0;
    for (const auto& entry : plan)
    {
        if (entry.size < 0 || entry.size > kMaxUnpackedBytes - total)
        {
            reason = "archive unpacks to more than " + juce::String(kMaxUnpackedBytes) + " bytes";
            return false;
        }
        total += entry.size;
    }
    const auto free = dest.getBytesFreeOnVolume();
    if (total > 0 && free < total)
    {
        reason =
            "archive unpacks to " + juce::String(total) + " bytes, " + juce::String(free) + " free";
        return false;
    }

    // Written by hand rather than by ZipFile::uncompressEntry: it creates symbolic links and
    // runs every name through File's path parsing.
    for (const auto& entry : plan)
        if (!writeEntry(zip, entry, reason))
        {
            emptyFolder(dest); // a refused archive leaves nothing behind
            return false;
        }
    return true;
}

const std::atomic<bool>& neverStop()
{
    static const std::atomic<bool> never{ false };
    return never;
}

bool runTrackDownload(const TrackDownload& job, const std::atomic<bool>& stop)
{
    // One transfer per track: a second request while one runs (a double click, the seeder)
    // waits for the first and gets its answer, instead of racing it in the track's folder.
    const auto result = InFlightTracks::runOnce(
        job.trackId,
        [&]
        {
            bool ok = false;
            try
            {
                ok = download(job, stop);
            }
            catch (...)
            {
                diagLogf("[CACHE] exception during download/extraction: %s",
                         juce::String(job.trackId).toRawUTF8());
                ok = false;
            }
            if (ok)
                return InFlightTracks::Result::ok;
            return stop.load(std::memory_order_relaxed) ? InFlightTracks::Result::cancelled
                                                        : InFlightTracks::Result::failed;
        },
        stop,
        [&]
        {
            diagLogf("[CACHE] download already in flight, joined: %s",
                     juce::String(job.trackId).toRawUTF8());
        });
    const bool ok = result == InFlightTracks::Result::ok;
    diagLogf("%s%s",
             juce::String(ok ? "[CACHE] download ok: " : "[CACHE] download failed: ").toRawUTF8(),
             juce::String(job.trackId).toRawUTF8());
    return ok;
}
} // namespace alc
