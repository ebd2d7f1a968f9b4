#pragma once

#include <functional>

#include <juce_core/juce_core.h>

#include <atomic>

namespace alc
{

/**
    Copies the free tracks shipped with the plug-in into the track cache and patches their
    clip files, once per build: the sentinel .seed-version in the cache root names the build
    that last seeded without failures. Stateless; runs on the processor's seeder thread.
*/
class FreeTrackSeeder
{
public:
    /** The free-tracks folder shipped with the running module (may not exist): the VST3
        bundle's Contents/Resources/free-tracks, else a free-tracks folder beside the
        executable (the Standalone). */
    static juce::File getBundledDir();

    /** seedIfNeededCooperative with a flag that never cancels. */
    static bool seedIfNeeded();

    /** Seeder thread. True when nothing is left to do (no free tracks, sentinel current, or a
        run without failures); false when cancelled or when a track failed. cancel is read
        before each track, each file and each 256 KiB of a copy, and before each clip file's
        patch; a patch in progress finishes. A copy stopped half way leaves neither a partial
        file nor (for a track this run began) a partial track. */
    static bool seedIfNeededCooperative(const std::atomic<bool>& cancel);

    /** The seed version of this build: the source revision and the dirty flag. */
    static const juce::String& getSeedVersion();

    /** Tests: use folder instead of the bundle's (an empty File restores the default). */
    static void setBundledDirForTesting(const juce::File& folder);

    /** Tests: called on the seeder thread before each chunk of a copy is read, standing in for
        a slow or hung disk. Set it before the seeder starts and clear it (empty function)
        after the seeder has ended. */
    static void setChunkReadHookForTesting(std::function<void()> beforeEachChunk);
};

} // namespace alc
