// The download and drag handlers: tracks into the cache on the processor's task threads,
// cached clips out to the host as file drags.
#include "plugin/Bridge.h"

#include "audio/AudioPlayer.h"
#include "audio/KeyMatch.h"
#include "audio/PreviewController.h"
#include "cache/DownloadWorker.h"
#include "cache/SafePath.h"
#include "cache/TrackCache.h"
#include "core/DiagnosticLog.h"
#include "core/DirectoryWalk.h"
#include "core/ThreadChecks.h"
#include "plugin/DragOut.h"
#include "plugin/PluginProcessor.h"

namespace alc
{
namespace
{
// The raw object is handed to a var on return, which takes a reference to it, so nobody deletes it
// by hand. kTrackCached and kTrackCacheFailed both carry this payload, and the page matches either
// one to its request by trackId.
juce::var trackPayload(const juce::String& trackId)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("trackId", trackId);
    return object;
}

// t0 must be a reading of getHighResolutionTicks(), not a time in milliseconds: the difference is
// turned from ticks into seconds and then scaled, so 0.0125 s comes out as 12.5.
double elapsedMs(juce::int64 t0)
{
    return juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - t0) *
           1000.0;
}

// For the log lines only. A folder has no single file size, so it is reported as -1, which keeps
// it apart from an empty file's 0; the cast matches the %lld in the format strings.
long long sizeOf(const juce::File& f)
{
    return f.isDirectory() ? -1LL : (long long)f.getSize();
}
} // namespace

// An empty url or trackId ends the call with no event. Past that check, a download that cannot
// start is answered with kTrackCacheFailed at once, and one that starts is answered later through
// the callback, with kTrackCached or kTrackCacheFailed.
void Bridge::handleDownloadTrackToCache(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto url = payloadString(payload, "url");
    const auto fileName = payloadString(payload, "fileName", "track.alc");
    const auto trackId = payloadString(payload, "trackId");
    diagLogf("[CACHE] download start: %s", juce::String(trackId).toRawUTF8());

    if (url.isEmpty() || trackId.isEmpty())
        return;

    const auto dir = TrackCache::getTrackDir(trackId);
    const auto target = childOf(dir, fileName); // none for a name that is not a plain one
    // The name is tested first, so a refused fileName leaves no new folder behind: ensureDirectory
    // runs only when the target is usable.
    if (target == juce::File() || ensureDirectory(dir).failed())
    {
        diagLogf("[CACHE] download failed: %s", juce::String(trackId).toRawUTF8());
        emit(bridge::kTrackCacheFailed, trackPayload(trackId));
        return;
    }

    TrackDownload job{ url, trackId, dir, target };

    juce::WeakReference<Bridge> weak(this);
    // The callback holds a weak reference and its own copy of the id, because the editor may close
    // during the download. The reference is tested inside the posted call, on the message thread,
    // and not when the job ends.
    const bool started = processor.startTrackDownload(
        job,
        [weak, trackId](bool ok)
        {
            // The only way back: a call that finds the bridge gone does nothing.
            juce::MessageManager::callAsync(
                [weak, ok, trackId]
                {
                    if (weak != nullptr)
                        weak->emit(ok ? bridge::kTrackCached : bridge::kTrackCacheFailed,
                                   trackPayload(trackId));
                });
        });
    if (!started)
    {
        diagLogf("[CACHE] download failed: %s", juce::String(trackId).toRawUTF8());
        emit(bridge::kTrackCacheFailed, trackPayload(trackId));
    }
}

// Picks the cached file for the track, checks it if it is a pack, then hands it to startFileDrag.
// A track with nothing cached, or a pack without its samples, gets kDragFailed and no drag.
void Bridge::handleStartDragCached(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto t0 = juce::Time::getHighResolutionTicks();
    const auto trackId = payloadString(payload, "trackId");
    const auto preferred = payloadString(payload, "fileName");
    diagLogf(
        "[DRAG] startCached: %s%s", juce::String(trackId).toRawUTF8(),
        juce::String(preferred.isNotEmpty() ? " prefer=" + preferred : juce::String()).toRawUTF8());

    const auto choice = chooseCachedDragFile(trackId, preferred);
    if (choice.chosen == juce::File())
    {
        diagLogf("[DRAG] not cached: %s", juce::String(trackId).toRawUTF8());
        emit(bridge::kDragFailed);
        return;
    }

    if (choice.pack && !isPackIntact(choice.chosen))
    {
        diagLogf("[INTEGRITY] missing/empty Samples/ for %s", juce::String(trackId).toRawUTF8());
        // The check covers the Samples folder as a whole, so missingCount is a fixed 1 for that
        // folder and not a number of sample files. This event goes out before kDragFailed, so the
        // page knows the reason when the failure arrives.
        auto* integrity = new juce::DynamicObject();
        integrity->setProperty("trackId", trackId);
        integrity->setProperty("packId", juce::String());
        integrity->setProperty("missingCount", 1);
        integrity->setProperty("missingSamples", "Samples");
        emit(bridge::kPackIntegrityFail, juce::var(integrity));
        emit(bridge::kDragFailed);
        return;
    }

    // On Linux and BSD this call only sends an event, so the time logged below does not include
    // the drag itself there.
    startFileDrag(choice.chosen, trackId);
    diagLogf("[PERF] drag handleStartDragCached elapsed=%.1fms size=%lld kind=%s trackId=%s",
             elapsedMs(t0), sizeOf(choice.chosen), choice.chosen.isDirectory() ? "dir" : "file",
             trackId.toRawUTF8());
}

// First half of an audio drag: it gathers what the render needs, has dragAudio name the file and
// tells the page the path. The page asks for the audio itself through handleWriteDragAudio, with
// the same trackId.
void Bridge::handleStartDragAudio(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto trackId = payloadString(payload, "trackId");
    LoopWavRequest request;
    // Maps each whole BPM to its URL: a template ending in "{bpm}.wav" with the BPMs 120 and 128.9
    // gives the keys 120 and 128. A value that is not an array gives an empty map, which is
    // refused below.
    request.renders = buildRenderMap(payloadString(payload, "urlTemplate").toStdString(),
                                     payload.getProperty("availableBpms", juce::var()));
    // As the preview would play it now: the host's tempo and rate, the pitch as the page's
    // switch has it, and the element moved into the project's key as key match moves it.
    auto& player = processor.getAudioPlayer();
    // The tempo, pitch and key settings are read now and stored in the request, since
    // handleWriteDragAudio passes on nothing but the trackId.
    request.hearing.hostBpm = processor.getCurrentHostBpm();
    request.hearing.keepPitch = player.getKeepPitch();
    {
        const auto elementKey = parseKey(payloadString(payload, "key"));
        const auto projectKey = processor.getPreviewController().getProjectKey();
        // A shift needs both keys. With no project key, or an element whose key is absent or
        // unreadable, the shift is 0 and the loop keeps its own key.
        request.hearing.semitones =
            elementKey && projectKey ? keyShift(*elementKey, *projectKey) : 0;
    }
    request.sampleRate = player.getHostSampleRate();
    if (trackId.isEmpty() || request.renders.empty())
    {
        diagLogf("[DRAG] audio: nothing to render for %s", juce::String(trackId).toRawUTF8());
        auto* written = new juce::DynamicObject();
        written->setProperty("trackId", trackId);
        written->setProperty("ok", false);
        written->setProperty("error", "This loop has no audio to drag");
        emit(bridge::kDragAudioWritten, juce::var(written));
        return;
    }
    // The name says the key the audio is in: the element's, moved as the player moves it.
    const auto key = loopWav::heardKey(
        payloadString(payload, "key"),
        AudioPlayer::chooseRenderBpm(request.renders, request.hearing.hostBpm), request.hearing);
    // The request is moved away here, so the key above has to be worked out first: it reads the
    // request's renders and hearing settings.
    const auto file =
        dragAudio.name(trackId, std::move(request), payloadString(payload, "name"), key);
    diagLogf("[DRAG] audio named: %s -> %s", juce::String(trackId).toRawUTF8(),
             juce::String(file.getFileName()).toRawUTF8());
    auto* ready = new juce::DynamicObject();
    ready->setProperty("trackId", trackId);
    ready->setProperty("path", file.getFullPathName());
    ready->setProperty("fileUri", toFileUri(file));
    // startFileDrag sends the same event with "dir" or "file", so this value marks a drag whose
    // audio is made on request.
    ready->setProperty("kind", "wav");
    emit(bridge::kDragFileReady, juce::var(ready));
}

// Second half of an audio drag, for a file that handleStartDragAudio has named. The result reaches
// the page as kDragAudioWritten, either from the export's callback or at once when the write is
// not accepted.
void Bridge::handleWriteDragAudio(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto trackId = payloadString(payload, "trackId");
    juce::WeakReference<Bridge> weak(this);
    const auto answer = [weak](const juce::String& id, const juce::File& file,
                               const juce::Result& result, double ms)
    {
        // On the export's thread: the line now, the event from the message thread.
        diagLogf(result.wasOk() ? "[DRAG] audio written: %s file=%s ms=%.1f"
                                : "[DRAG] audio failed: %s file=%s ms=%.1f (%s)",
                 id.toRawUTF8(), file.getFileName().toRawUTF8(), ms,
                 result.getErrorMessage().toRawUTF8());
        // The id, the file name and the outcome are copied into the posted call, because the
        // callback's reference parameters may be gone when it runs. The detailed error stays in
        // the log; the page gets a fixed sentence.
        juce::MessageManager::callAsync(
            [weak, id, name = file.getFileName(), ok = result.wasOk()]
            {
                if (weak == nullptr)
                    return;
                auto* written = new juce::DynamicObject();
                written->setProperty("trackId", id);
                written->setProperty("ok", ok);
                written->setProperty("fileName", name);
                if (!ok)
                    written->setProperty("error", "The loop's audio could not be made");
                weak->emit(bridge::kDragAudioWritten, juce::var(written));
            });
    };
    if (!dragAudio.write(trackId, answer))
    {
        diagLogf("[DRAG] audio not written (none named, or busy): %s",
                 juce::String(trackId).toRawUTF8());
        auto* written = new juce::DynamicObject();
        written->setProperty("trackId", trackId);
        written->setProperty("ok", false);
        written->setProperty("error", "The loop's audio could not be made: try again");
        emit(bridge::kDragAudioWritten, juce::var(written));
    }
}

// Drags a file the page names by path instead of by track. A path that does not resolve ends the
// call with no event.
void Bridge::handleStartDrag(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto t0 = juce::Time::getHighResolutionTicks();
    const auto path = payloadString(payload, "alcPath");
    diagLogf("[DRAG] start: %s", juce::String(path).toRawUTF8());

    // Only a full path inside the track cache names a file here.
    const auto file = resolveDragPath(path);
    if (file == juce::File())
        return;

    // The page gave no track here, so the id is empty, also in the event that Linux and BSD send.
    startFileDrag(file, {});
    diagLogf("[PERF] drag handleStartDrag elapsed=%.1fms size=%lld kind=%s", elapsedMs(t0),
             sizeOf(file), file.isDirectory() ? "dir" : "file");
}

// Callers pass a file they have already resolved; it is not checked again here. The platform
// decides who performs the drag: the page on Linux and BSD, the window's callback elsewhere.
void Bridge::startFileDrag(const juce::File& file, const juce::String& trackId)
{
#if JUCE_LINUX || JUCE_BSD
    // X11: the page performs the drag itself with the file chosen here (PluginEditor.h); its
    // dragend sends "stopPlayback", which is the drag's completion.
    auto* ready = new juce::DynamicObject();
    ready->setProperty("trackId", trackId);
    ready->setProperty("path", file.getFullPathName());
    ready->setProperty("fileUri", toFileUri(file));
    ready->setProperty("kind", file.isDirectory() ? "dir" : "file");
    emit(bridge::kDragFileReady, juce::var(ready));
#else
    juce::ignoreUnused(trackId);
    // The callback may be unset, and then there is nothing to start the drag with.
    if (!window.externalFileDrag)
        return;
    // The drag's end, dropped or abandoned, stops the preview.
    juce::WeakReference<Bridge> weak(this);
    // The editor may close before the drag ends, hence the weak reference. The stop here does the
    // same as handleStopPlayback, which is how the preview ends when the page runs the drag.
    window.externalFileDrag(file,
                            [weak]
                            {
                                if (weak != nullptr)
                                    weak->processor.getPreviewController().stop();
                            });
#endif
}

} // namespace alc
