// The library's handlers: a preview of a cached clip from its own sample, and showing or
// removing a cached track's folder. Message thread.
#include "plugin/Bridge.h"

#include "audio/LocalLoopReader.h"
#include "audio/PreviewController.h"
#include "cache/CachedTracks.h"
#include "cache/InFlightTracks.h"
#include "core/DiagnosticLog.h"
#include "core/ThreadChecks.h"
#include "platform/UrlOpener.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace alc
{
namespace
{
// Builds the reply object shared by the reveal and delete handlers. The "error" property is left
// out altogether when no error is given, so a success carries "ok" alone.
juce::var answer(bool ok, const char* error = nullptr)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("ok", ok);
    if (error != nullptr)
        object->setProperty("error", error);
    return juce::var(object);
}

// A missing or non-string first argument becomes an empty string, so a malformed call takes the
// same path through the handlers as an unknown track.
juce::String firstArgument(const juce::Array<juce::var>& args)
{
    return args.size() > 0 && args[0].isString() ? args[0].toString() : juce::String();
}
} // namespace

void Bridge::handlePlayCachedElement(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto trackId = payloadString(payload, "trackId");
    const auto clip = payloadString(payload, "clip");
    auto& preview = processor.getPreviewController();
    preview.setCurrentTrackId(trackId);

    const auto loop = cachedtracks::resolveLoop(trackId, clip);
    if (!loop)
    {
        // The var made from this pointer takes the reference that keeps the object alive; nothing
        // here deletes it.
        auto* failed = new juce::DynamicObject();
        failed->setProperty("trackId", trackId);
        emit(bridge::kAudioLoadFailed, juce::var(failed));
        return;
    }

    // The engine's loops are keyed by whole tempos; the local loop's bars are counted at the
    // same tempo, so they stay on the host's bars.
    const int bpm = juce::jlimit(1, 999, static_cast<int>(std::lround(loop->bpm)));
    // The map holds a single render, so there is one tempo to load from whatever the host's is: a
    // loop at 127.6 is entered under 128, and one that rounds to 0 under 1.
    std::map<int, std::string> renders{ { bpm, LocalLoopReader::urlFor(loop->sample) } };
    const int hostBpm = processor.getCurrentHostBpm();
    // Taken before the old preview is stopped and the new one queued, so a latency measured from
    // this stamp includes both.
    playRequestMs = juce::Time::getMillisecondCounterHiRes();
    pendingLatencyTrackId = trackId;
    diagLogf("[PLAY-CHAIN] local play track=%s bpm=%d hostBpm=%d", trackId.toRawUTF8(), bpm,
             hostBpm);
    if (preview.isPlaying())
        preview.stop();
    preview.queueLoadAndPlay(std::move(renders), hostBpm, trackId);
}

void Bridge::nativeRevealCachedTrack(const juce::Array<juce::var>& args, Completion completion)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto folder = cachedtracks::existingTrackDir(firstArgument(args));
    if (folder == juce::File())
        return completion(answer(false, "notCached"));

    // Both lambdas below hold the same completion through this pointer instead of copying it on
    // the way.
    auto shared = std::make_shared<Completion>(std::move(completion));
    openFolderAsync(folder,
                    [weak = juce::WeakReference<Bridge>(this), shared](bool opened)
                    {
                        // Posted to the message queue, so that the weak reference is tested and
                        // the page answered on the message thread, whichever thread reports the
                        // result.
                        juce::MessageManager::callAsync(
                            [weak, shared, opened]
                            {
                                // If the bridge has gone while the folder was being opened, the
                                // answer is dropped, because nothing is left to receive it.
                                if (weak.get() != nullptr)
                                    (*shared)(answer(opened, opened ? nullptr : "noFileManager"));
                            });
                    });
}

void Bridge::nativeDeleteCachedTrack(const juce::Array<juce::var>& args, Completion completion)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto trackId = firstArgument(args);
    if (cachedtracks::existingTrackDir(trackId) == juce::File())
        return completion(answer(false, "notCached"));

    auto& preview = processor.getPreviewController();
    if (preview.getCurrentTrackId() == trackId)
        preview.stop(); // nothing keeps playing what the user removed
    // Asked before anything is removed, so a folder that a download is still filling is not
    // deleted under it.
    if (InFlightTracks::isInFlight(trackId))
        return completion(answer(false, "busy"));
    if (!cachedtracks::removeTrack(trackId))
        return completion(answer(false, "failed"));
    completion(answer(true));
}
} // namespace alc
