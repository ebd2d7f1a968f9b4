#include "cache/FreeTrackSeeder.h"

#include "cache/AlcSamplePathPatcher.h"
#include "cache/DownloadWorker.h"
#include "cache/InFlightTracks.h"
#include "cache/SafePath.h"
#include "cache/TrackCache.h"
#include "core/BuildInfo.h"
#include "core/CheckedWriter.h"
#include "core/DiagnosticLog.h"
#include "core/DirectoryWalk.h"
#include "core/ModuleFile.h"
#include "core/RegularFileReader.h"

#include <functional>
#include <mutex>
#include <string_view>

namespace alc
{
namespace
{
const std::atomic<bool> kNeverCancel{ false };

std::mutex& overrideLock()
{
    static std::mutex lock;
    return lock;
}

juce::File& bundledOverride()
{
    static juce::File folder;
    return folder;
}

// Tests stand in a slow or hung disk here; set before a seeder starts, cleared after it ends.
std::function<void()>& chunkReadHook()
{
    static std::function<void()> hook;
    return hook;
}

// The immediate entries of folder (hidden ones included, links followed, directory order),
// split into files and folders.
void listEntries(const juce::File& folder, juce::Array<juce::File>& files,
                 juce::Array<juce::File>& folders)
{
    walkDirectory(folder, false,
                  [&](const WalkEntry& entry)
                  {
                      (entry.isDirectory ? folders : files).add(entry.file());
                      return true;
                  });
}

enum class Copy
{
    ok,
    failed,
    cancelled,
};

// Large enough that a copy runs at disk speed, small enough that a stop request is seen
// within one chunk's read even on a slow disk.
constexpr int kCopyChunkBytes = 256 * 1024;

// Copies one file in chunks, checking cancel before each chunk. The copy goes through the
// checked writer, so a stopped or failed copy (a full disk) never leaves a truncated file that
// a later run would take for a seeded one.
Copy copyFile(const juce::File& source, const juce::File& target, const std::atomic<bool>& cancel)
{
    juce::FileInputStream in(source);
    if (!in.openedOk())
        return Copy::failed;
    CheckedWriter out(target);
    if (out.failed())
    {
        diagLogf("[SEED] write FAILED path=%s (%s)", target.getFullPathName().toRawUTF8(),
                 out.failureReason().c_str());
        return Copy::failed;
    }
    juce::HeapBlock<char> chunk(kCopyChunkBytes);
    for (;;)
    {
        if (cancel.load(std::memory_order_relaxed))
            return Copy::cancelled;
        if (chunkReadHook())
            chunkReadHook()();
        const int got = in.read(chunk.get(), kCopyChunkBytes);
        if (got <= 0)
            break;
        if (!out.write(chunk.get(), (size_t)got))
            break;
    }
    if (in.getStatus().failed())
        return Copy::failed;
    if (!out.commit())
    {
        diagLogf("[SEED] write FAILED path=%s (%s)", target.getFullPathName().toRawUTF8(),
                 out.failureReason().c_str());
        return Copy::failed;
    }
    return Copy::ok;
}

// Copies the contents of source into target: files first, then subfolders; existing files
// are overwritten. Whatever was copied before a failure stays. cancel is checked before every
// file and every chunk. A name that is no plain name fails the copy rather than reach outside
// the track's folder.
Copy copyContents(const juce::File& source, const juce::File& target,
                  const std::atomic<bool>& cancel)
{
    juce::Array<juce::File> files, folders;
    listEntries(source, files, folders);

    for (const auto& file : files)
    {
        const auto copy = childOf(target, file.getFileName());
        if (copy == juce::File())
            return Copy::failed;
        if (const auto result = copyFile(file, copy, cancel); result != Copy::ok)
            return result;
    }

    for (const auto& folder : folders)
    {
        const auto child = childOf(target, folder.getFileName());
        if (child == juce::File() || ensureDirectory(child).failed())
            return Copy::failed;
        if (const auto result = copyContents(folder, child, cancel); result != Copy::ok)
            return result;
    }
    return Copy::ok;
}

// The sentinel holds the version and nothing else; anything larger is not one of ours.
constexpr size_t kMaxSentinelBytes = 4096;

bool sentinelIsCurrent(const juce::File& sentinel)
{
    const auto read = readRegularFile(sentinel, kMaxSentinelBytes);
    if (!read.ok())
    {
        if (read.status != FileBytes::Status::missing)
            diagLogf("[SEED] sentinel refused (%s) path=%s", read.reason().c_str(),
                     sentinel.getFullPathName().toRawUTF8());
        return false;
    }
    // Compared as bytes, white space at both ends left out: no JUCE string of foreign bytes.
    auto text = read.text();
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text == FreeTrackSeeder::getSeedVersion().toStdString();
}
} // namespace

const juce::String& FreeTrackSeeder::getSeedVersion()
{
    static const juce::String version =
        juce::String(build::kBuildHash) + "+dirty=" + (build::kBuildDirty ? "true" : "false");
    return version;
}

void FreeTrackSeeder::setBundledDirForTesting(const juce::File& folder)
{
    std::lock_guard<std::mutex> guard(overrideLock());
    bundledOverride() = folder;
}

void FreeTrackSeeder::setChunkReadHookForTesting(std::function<void()> beforeEachChunk)
{
    chunkReadHook() = std::move(beforeEachChunk);
}

juce::File FreeTrackSeeder::getBundledDir()
{
    {
        std::lock_guard<std::mutex> guard(overrideLock());
        if (bundledOverride() != juce::File())
            return bundledOverride();
    }

    // Quilo Plugin.vst3/Contents/x86_64-linux/Quilo Plugin.so: two levels up is Contents.
    const auto module = runningModuleFile();
    const auto inBundle =
        module.getParentDirectory().getParentDirectory().getChildFile("Resources/free-tracks");
    if (inBundle.isDirectory())
        return inBundle;

    // The Standalone keeps the folder beside its executable; not checked, like the last
    // place of any search.
    return module.getSiblingFile("free-tracks");
}

bool FreeTrackSeeder::seedIfNeeded()
{
    return seedIfNeededCooperative(kNeverCancel);
}

bool FreeTrackSeeder::seedIfNeededCooperative(const std::atomic<bool>& cancel)
{
    const auto bundled = getBundledDir();
    if (!bundled.isDirectory())
        return true;

    const auto sentinel = TrackCache::getCacheDir().getChildFile(".seed-version");
    if (sentinelIsCurrent(sentinel))
        return true;

    diagLogf("[SEED] checking: %s", bundled.getFullPathName().toRawUTF8());
    sweepDownloadStagingOnce(); // what a crash left, before this run's downloads stage anything

    int seeded = 0, patched = 0, failed = 0;
    bool cancelled = false;

    juce::Array<juce::File> bundledFiles, bundledTracks;
    listEntries(bundled, bundledFiles, bundledTracks);
    for (const auto& trackSource : bundledTracks)
    {
        if (cancel.load(std::memory_order_relaxed))
        {
            diagLogf("[SEED] cancelled mid-seed");
            cancelled = true;
            break;
        }

        const auto trackId = trackSource.getFileName();
        // A download of this track is writing its folder: it is left to that download, and
        // the sentinel is withheld so that the next start looks again.
        const auto claim = InFlightTracks::tryClaim(trackId);
        if (claim == nullptr)
        {
            diagLogf("[SEED] skipped (download in flight): %s", trackId.toRawUTF8());
            ++failed;
            continue;
        }
        const auto trackDir = TrackCache::getTrackDir(trackId);
        const bool cached = TrackCache::isCached(trackId);
        const char* suffix = " (cached)";

        if (!cached)
        {
            // A name that is no plain folder name gets no folder: nothing is written outside
            // the cache.
            const bool folderExisted = trackDir != juce::File() && trackDir.isDirectory();
            if (trackDir == juce::File() || ensureDirectory(trackDir).failed())
            {
                diagLogf("[SEED] mkdir failed: %s", trackId.toRawUTF8());
                ++failed;
                continue;
            }
            const auto copied = copyContents(trackSource, trackDir, cancel);
            if (copied == Copy::cancelled)
            {
                // Half a track would count as cached at the next start (its clip is there,
                // its samples not): a folder this run created goes again.
                if (!folderExisted)
                    removeTree(trackDir);
                diagLogf("[SEED] cancelled mid-seed");
                claim->finish(InFlightTracks::Result::cancelled);
                cancelled = true;
                break;
            }
            if (copied == Copy::failed)
            {
                diagLogf("[SEED] copy failed: %s", trackId.toRawUTF8());
                ++failed;
                continue;
            }
            diagLogf("[SEED] seeded: %s", trackId.toRawUTF8());
            ++seeded;
            suffix = "";
        }

        for (const auto& clip : TrackCache::findFilesIgnoringCase(trackDir, "*.alc", true))
        {
            if (cancel.load(std::memory_order_relaxed))
            {
                diagLogf("[SEED] cancelled mid-patch");
                cancelled = true;
                break;
            }
            diagLogf("[SEED] patching ALC: %s%s", clip.getFileName().toRawUTF8(), suffix);
            if (!patchAlcSamplePaths(clip, cancel))
            {
                diagLogf("[SEED] cancelled mid-patch");
                cancelled = true;
                break;
            }
            ++patched;
        }
        if (cancelled)
        {
            claim->finish(InFlightTracks::Result::cancelled);
            break;
        }
        claim->finish(InFlightTracks::Result::ok);
    }

    if (cancelled)
        return false;

    if (seeded > 0 || patched > 0)
        diagLogf("[SEED] done \xE2\x80\x94 seeded=%d patched=%d failed=%d", seeded, patched,
                 failed);

    if (failed == 0)
    {
        sentinel.getParentDirectory().createDirectory();
        // Not written: the next start seeds again, nothing is lost.
        if (const auto written = CheckedWriter::replaceWithText(sentinel, getSeedVersion());
            written.failed())
            diagLogf("[SEED] sentinel write FAILED path=%s (%s)",
                     sentinel.getFullPathName().toRawUTF8(), written.getErrorMessage().toRawUTF8());
        return true;
    }

    diagLogf("[SEED] %d failures \xE2\x80\x94 sentinel withheld, will retry next launch", failed);
    return false;
}

} // namespace alc
