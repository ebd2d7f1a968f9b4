// The download and drag handlers: tracks into the cache on their own threads, cached clips
// out to the host as file drags.
#include "plugin/PluginEditor.h"

#include "cache/SafePath.h"
#include "cache/TrackCache.h"
#include "plugin/DiagnosticLog.h"
#include "plugin/DownloadWorker.h"
#include "plugin/DragOut.h"
#include "plugin/PluginProcessor.h"

namespace
{
juce::var trackPayload(const juce::String& trackId)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("trackId", trackId);
    return object;
}

// t0 is a high-resolution tick count, not milliseconds: a difference worth 0.0123 s comes back as
// 12.3.
double elapsedMs(juce::int64 t0)
{
    return juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - t0) *
           1000.0;
}

// A folder gives -1 so that the log tells it from an empty file, which gives 0.
long long sizeOf(const juce::File& f)
{
    return f.isDirectory() ? -1LL : (long long)f.getSize();
}
} // namespace

// Prepares the folder and the job here, then leaves the transfer to the processor; the outcome
// reaches the page later as trackCached or trackCacheFailed, carrying the track id.
void CratewellEditor::handleDownloadTrackToCache(const juce::var& payload)
{
    const auto url = payloadString(payload, "url");
    const auto fileName = payloadString(payload, "fileName", "track.alc");
    const auto trackId = payloadString(payload, "trackId");
    alc::diagLog("[CACHE] download start: " + trackId);

    if (url.isEmpty() || trackId.isEmpty())
        return;

    const auto dir = alc::TrackCache::getTrackDir(trackId);
    // The name is tested before childOf joins it to dir, so a value like a/b.alc or .. cannot
    // choose another folder. An empty dir means the id has no usable track folder.
    if (dir == juce::File() || !alc::isPlainFileName(fileName))
    {
        alc::diagLog("[CACHE] download failed: " + trackId);
        emitWebViewEvent("trackCacheFailed", trackPayload(trackId));
        return;
    }

    dir.createDirectory();
    alc::TrackDownload job{ url, trackId, dir, alc::childOf(dir, fileName) };

    // The editor can be closed while the transfer runs, so the callback holds this weak pointer
    // instead of a plain one.
    juce::Component::SafePointer<CratewellEditor> safe(this);
    const bool started = processor.startTrackDownload(
        job,
        [safe, trackId](bool ok)
        {
            // The only way back: a call that finds the editor gone does nothing.
            juce::MessageManager::callAsync(
                [safe, ok, trackId]
                {
                    // Runs on the message thread, where the editor is also destroyed, so it cannot
                    // vanish between the test and the emit.
                    if (safe != nullptr && safe->canEmit())
                        safe->emitWebViewEvent(ok ? "trackCached" : "trackCacheFailed",
                                               trackPayload(trackId));
                });
        });
    // A download that could not start is reported at once, with the same event as one that failed
    // later.
    if (!started)
    {
        alc::diagLog("[CACHE] download failed: " + trackId);
        emitWebViewEvent("trackCacheFailed", trackPayload(trackId));
    }
}

void CratewellEditor::handleStartDragCached(const juce::var& payload)
{
    const auto t0 = juce::Time::getHighResolutionTicks();
    const auto trackId = payloadString(payload, "trackId");
    const auto preferred = payloadString(payload, "fileName");
    alc::diagLog("[DRAG] startCached: " + trackId +
                 (preferred.isNotEmpty() ? " prefer=" + preferred : juce::String()));

    const auto choice = alc::chooseCachedDragFile(trackId, preferred);
    if (choice.chosen == juce::File())
    {
        alc::diagLog("[DRAG] not cached: " + trackId);
        emitWebViewEvent("dragFailed", {});
        return;
    }

    // Only the pack form depends on files beside the clip; a loose clip skips the test.
    if (choice.pack && !alc::isPackIntact(choice.chosen))
    {
        alc::diagLog("[INTEGRITY] missing/empty Samples/ for " + trackId);
        auto* integrity = new juce::DynamicObject();
        integrity->setProperty("trackId", trackId);
        integrity->setProperty("packId", juce::String());
        // Counts the Samples folder as one missing item; it is not the number of missing sample
        // files.
        integrity->setProperty("missingCount", 1);
        integrity->setProperty("missingSamples", "Samples");
        // Two events go out: the first says what is wrong with the pack, the second ends the drag
        // request as the not-cached case above does.
        emitWebViewEvent("packIntegrityFail", juce::var(integrity));
        emitWebViewEvent("dragFailed", {});
        return;
    }

    startFileDrag(choice.chosen, trackId);
    alc::diagLogf("[PERF] drag handleStartDragCached elapsed=%.1fms size=%lld kind=%s trackId=%s",
                  elapsedMs(t0), sizeOf(choice.chosen),
                  choice.chosen.isDirectory() ? "dir" : "file", trackId.toRawUTF8());
}

void CratewellEditor::handleStartDrag(const juce::var& payload)
{
    const auto t0 = juce::Time::getHighResolutionTicks();
    const auto path = payloadString(payload, "alcPath");
    alc::diagLog("[DRAG] start: " + path);

    // Only a full path inside the track cache names a file here.
    const auto file = alc::resolveDragPath(path);
    if (file == juce::File())
        return;

    // No track id is known for a bare path, so on Linux and BSD dragFileReady carries an empty
    // trackId.
    startFileDrag(file, {});
    alc::diagLogf("[PERF] drag handleStartDrag elapsed=%.1fms size=%lld kind=%s", elapsedMs(t0),
                  sizeOf(file), file.isDirectory() ? "dir" : "file");
}

void CratewellEditor::startFileDrag(const juce::File& file, const juce::String& trackId)
{
#if JUCE_LINUX || JUCE_BSD
    // X11: the page performs the drag itself with the file chosen here (see the header); its
    // dragend sends "stopPlayback", which is the drag's completion.
    auto* ready = new juce::DynamicObject();
    ready->setProperty("trackId", trackId);
    ready->setProperty("path", file.getFullPathName());
    ready->setProperty("fileUri", alc::toFileUri(file));
    ready->setProperty("kind", file.isDirectory() ? "dir" : "file");
    emitWebViewEvent("dragFileReady", juce::var(ready));
#else
    juce::ignoreUnused(trackId);
    juce::Component::SafePointer<CratewellEditor> safe(this);
    // false forbids the drop target to move the file, so the cached copy stays; the callback runs
    // when the drag ends and stops the preview.
    performExternalDragDropOfFiles({ file.getFullPathName() }, false, webView.get(),
                                   [safe]
                                   {
                                       // processor is reached through the editor, so the pointer
                                       // is tested in case the editor closed during the drag.
                                       if (safe != nullptr)
                                           safe->processor.getPreviewController().stop();
                                   });
#endif
}
