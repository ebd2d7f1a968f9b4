#include "cache/FreeTrackSeeder.h"

#include "cache/AlcSamplePathPatcher.h"
#include "cache/DirectoryWalk.h"
#include "cache/SafePath.h"
#include "cache/TrackCache.h"
#include "platform/ModuleFile.h"
#include "plugin/BuildInfo.h"
#include "plugin/DiagnosticLog.h"

#include <mutex>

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

// Copies the contents of source into target: files first, then subfolders; existing files
// are overwritten. Whatever was copied before a failure stays. A name that is no plain name
// fails the copy rather than reach outside the track's folder.
bool copyContents(const juce::File& source, const juce::File& target)
{
    juce::Array<juce::File> files, folders;
    listEntries(source, files, folders);

    for (const auto& file : files)
    {
        const auto copy = childOf(target, file.getFileName());
        if (copy == juce::File() || !file.copyFileTo(copy))
            return false;
    }

    for (const auto& folder : folders)
    {
        const auto child = childOf(target, folder.getFileName());
        if (child == juce::File() || !child.createDirectory() || !copyContents(folder, child))
            return false;
    }
    return true;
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
    if (sentinel.existsAsFile() && sentinel.loadFileAsString().trim() == getSeedVersion())
        return true;

    diagLogf("[SEED] checking: %s", bundled.getFullPathName().toRawUTF8());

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
        const auto trackDir = TrackCache::getTrackDir(trackId);
        const bool cached = TrackCache::isCached(trackId);
        const char* suffix = " (cached)";

        if (!cached)
        {
            // A name that is no plain folder name gets no folder: nothing is written outside
            // the cache.
            if (trackDir == juce::File() || !trackDir.createDirectory())
            {
                diagLogf("[SEED] mkdir failed: %s", trackId.toRawUTF8());
                ++failed;
                continue;
            }
            if (!copyContents(trackSource, trackDir))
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
            patchAlcSamplePaths(clip);
            ++patched;
        }
        if (cancelled)
            break;
    }

    if (cancelled)
        return false;

    if (seeded > 0 || patched > 0)
        diagLogf("[SEED] done \xE2\x80\x94 seeded=%d patched=%d failed=%d", seeded, patched,
                 failed);

    if (failed == 0)
    {
        sentinel.getParentDirectory().createDirectory();
        sentinel.replaceWithText(getSeedVersion(), false, false, nullptr);
        return true;
    }

    diagLogf("[SEED] %d failures \xE2\x80\x94 sentinel withheld, will retry next launch", failed);
    return false;
}

} // namespace alc
