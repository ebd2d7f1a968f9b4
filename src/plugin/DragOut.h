#pragma once

#include "audio/LoopWavExport.h"
#include "core/TaskThreads.h"
#include "net/PrefetchManager.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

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

/**
    The WAVs of loops that drags give to hosts, in a folder of ours (DragAudioExports::folder())
    that keeps the newest kKeptFiles exports: a host that refers to a dropped file instead of
    copying it keeps it for that long.

    A drag names its file first (name(), on pointer down: the page's drag must carry the file's
    URI from its very start) and writes it once the drag has begun (write(): a press that
    becomes a click writes nothing). Writes run on threads this object owns, one export at a
    time per row and at most kMaxRunning at once; the destructor stops them within
    TaskThreads' bound.

    Message thread, except where said.
*/
class DragAudioExports
{
public:
    static constexpr int kKeptFiles = 48;
    static constexpr int kMaxRunning = 2;
    static constexpr int kConnectTimeoutMs = 10000;

    using Done = std::function<void(const juce::String& trackId, const juce::File& file,
                                    const juce::Result& result, double elapsedMs)>;

    DragAudioExports();
    ~DragAudioExports();

    /** ~/.config/QuiloPlugin/drag-audio (the settings' own folder); any thread. */
    static juce::File folder();

    /** Remembers the export of trackId (replacing any earlier one not yet written) and returns
        its file, in folder(), named for a musician. */
    juce::File name(const juce::String& trackId, LoopWavRequest request,
                    const juce::String& elementName, const juce::String& key);

    /** Writes the file name() last gave for trackId. onDone runs on an export thread when it
        is written or has failed; it must only post to the message thread. False (onDone not
        called) when nothing was named for trackId or kMaxRunning exports are running. */
    bool write(const juce::String& trackId, Done onDone);

    /** Waits up to timeoutMs for running exports (tests). */
    bool waitIdle(int timeoutMs) const { return threads.waitIdle(timeoutMs); }

private:
    juce::String namedTrackId;
    LoopWavRequest named;
    // Held while exports may run: their loaders read the shared prefetch cache, which must not
    // be made (or unmade) on an export's thread.
    juce::SharedResourcePointer<PrefetchManager> prefetch;
    TaskThreads threads{ "drag exports" };

    JUCE_DECLARE_NON_COPYABLE(DragAudioExports)
};
} // namespace alc
