// The editor's poll: consumes the processor's and the preview engine's one-shot flags in a
// fixed order and turns each into a page event. Message thread, every 50 ms.
#include "plugin/PluginEditor.h"

#include "core/DiagnosticLog.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

void CratewellEditor::pollProcessorState()
{
    // Returning before any consume call leaves the one-shot flags set, so their events are
    // delivered by a later poll.
    if (!canEmit())
        return;

    const bool libraryReady = processor.isLibraryReady();
    if (!libraryReadyLogged && libraryReady)
    {
        libraryReadyLogged = true;
        alc::diagLogf("[STARTUP] libraryReady_emitted rel_ms=%.1f", relMs());
    }
    // Waits for both the page and the library, in whichever order they get ready, and the latch
    // lets the event out once per editor.
    if (!seedingCompleteEmitted && uiReady && libraryReady)
    {
        seedingCompleteEmitted = true;
        emitWebViewEvent("seedingComplete", {});
        alc::diagLogf("[STARTUP] seedingComplete_emitted rel_ms=%.1f", relMs());
    }

    auto& preview = processor.getPreviewController();
    preview.drainPendingDelete();

    if (preview.isPlaying())
    {
        auto* progress = new juce::DynamicObject();
        progress->setProperty("progress", preview.getProgress());
        emitWebViewEvent("playbackProgress", juce::var(progress));
    }

    // Handled before the first-block flag: when a stop and a new start fall within one poll, the
    // page hears stopped, then started, and so ends on the newer state.
    if (preview.consumeStopNotification())
        emitWebViewEvent("playbackStopped", {});

    if (preview.consumeFirstBlockNotification())
    {
        emitWebViewEvent("playbackStarted", {});
        // Above zero means a play request is still waiting for its first sound. It is cleared
        // below so that a later start without a new request sends no latency.
        if (playRequestMs > 0.0)
        {
            const auto& player = processor.getAudioPlayer();
            auto* latency = new juce::DynamicObject();
            latency->setProperty("trackId", pendingLatencyTrackId);
            // Measured at this poll, so it includes the wait for the timer: a request at 1000.0
            // seen at 1182.6 gives 183.
            latency->setProperty(
                "loadMs",
                (int)std::round(juce::Time::getMillisecondCounterHiRes() - playRequestMs));
            latency->setProperty("cacheHit", player.wasLastLoadCacheHit());
            latency->setProperty("prefetchHit", player.wasLastLoadPrefetchHit());
            emitWebViewEvent("trackPlayLatency", juce::var(latency));
            playRequestMs = 0.0;
            pendingLatencyTrackId = {};
        }
    }

    juce::String failedTrackId;
    if (preview.consumeLoadFailedNotification(failedTrackId))
    {
        auto* failed = new juce::DynamicObject();
        failed->setProperty("trackId", failedTrackId);
        emitWebViewEvent("audioLoadFailed", juce::var(failed));
    }

    int bpm = 0;
    if (preview.consumeBpmChanged(bpm))
    {
        auto* changed = new juce::DynamicObject();
        changed->setProperty("bpm", bpm);
        emitWebViewEvent("bpmChanged", juce::var(changed));
    }

    if (preview.consumeBpmMismatch())
        emitWebViewEvent("bpmMismatch", {});

    int reloadBpm = 0;
    if (preview.consumeReloadForBpm(reloadBpm))
    {
        // Read now, on the message thread, because the current track can change before the job
        // runs.
        const auto trackId = preview.getCurrentTrackId();
        // The job captures the controller, not the editor, so it does not depend on the editor
        // staying open.
        auto* controller = &preview;
        preview.addBackgroundJob(
            [controller, reloadBpm, trackId](std::function<bool()> isCancelled)
            {
                // Nothing may leave the job: both handlers log and end it, so an exception never
                // reaches the thread that runs it.
                try
                {
                    controller->reloadAtBpm(reloadBpm, isCancelled, trackId);
                }
                catch (const std::exception& e)
                {
                    alc::diagLogf("[PLAY-CHAIN] JOB reloadAtBpm EXCEPTION %.200s", e.what());
                }
                catch (...)
                {
                    alc::diagLogf("[PLAY-CHAIN] JOB reloadAtBpm UNKNOWN EXCEPTION");
                }
            });
    }
}
