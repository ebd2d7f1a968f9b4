// The bridge's routing (page entries to handlers), its poll, and the handlers that concern
// the window: the page's log and splash, the UI scale, text focus and keys for the host.
// The playback, settings, link and native-function handlers are in BridgeHandlers.cpp, the
// download and drag handlers in BridgeDownloads.cpp.
#include "plugin/Bridge.h"

#include "audio/AudioPlayer.h"
#include "audio/PreviewController.h"
#include "core/DiagnosticLog.h"
#include "core/ThreadChecks.h"
#include "plugin/EditorClock.h"
#include "plugin/GlobalSettings.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace alc
{
namespace
{
using EventHandler = void (*)(Bridge&, const juce::var&);
using FunctionHandler = void (*)(Bridge&, const juce::Array<juce::var>&, Bridge::Completion);

// Ties a page entry's name to its handler. A row fills in one of the two pointers and leaves the
// other null, and that null is how handlePageEvent and callNativeFunction tell an event from a
// native function. They are plain function pointers, so a row's lambda can capture nothing and
// gets the bridge as an argument.
struct Route
{
    const char* name;
    EventHandler event = nullptr;
    FunctionHandler function = nullptr;
};

// One route per entry of bridge::kPageEntries.
const Route kRoutes[] = {
    { bridge::kStartDrag, [](Bridge& b, const juce::var& p) { b.handleStartDrag(p); } },
    { bridge::kDownloadTrackToCache,
      [](Bridge& b, const juce::var& p) { b.handleDownloadTrackToCache(p); } },
    { bridge::kStartDragCached, [](Bridge& b, const juce::var& p) { b.handleStartDragCached(p); } },
    { bridge::kPlayElement, [](Bridge& b, const juce::var& p) { b.handlePlayElement(p); } },
    { bridge::kStopPlayback, [](Bridge& b, const juce::var&) { b.handleStopPlayback(); } },
    { bridge::kSetVolume, [](Bridge& b, const juce::var& p) { b.handleSetVolume(p); } },
    { bridge::kCompleteOnboarding,
      [](Bridge& b, const juce::var&) { b.handleCompleteOnboarding(); } },
    { bridge::kSaveTokens, [](Bridge& b, const juce::var& p) { b.handleSaveTokens(p); } },
    { bridge::kSaveFilterState, [](Bridge& b, const juce::var& p) { b.handleSaveFilterState(p); } },
    { bridge::kSetEditorSize, [](Bridge& b, const juce::var& p) { b.handleSetEditorSize(p); } },
    { bridge::kUiLog, [](Bridge& b, const juce::var& p) { b.handleUiLog(p); } },
    { bridge::kOpenUrl, [](Bridge& b, const juce::var& p) { b.handleOpenUrl(p); } },
    { bridge::kTextInputFocused,
      [](Bridge& b, const juce::var& p) { b.handleTextInputFocused(p); } },
    { bridge::kTextInputBlurred, [](Bridge& b, const juce::var&) { b.handleTextInputBlurred(); } },
    { bridge::kGetWaveformPeaks, nullptr,
      [](Bridge& b, const juce::Array<juce::var>& a, Bridge::Completion c)
      { b.nativeGetWaveformPeaks(a, std::move(c)); } },
    { bridge::kPosTestFetch, nullptr,
      [](Bridge& b, const juce::Array<juce::var>& a, Bridge::Completion c)
      { b.nativePosTestFetch(a, std::move(c)); } },
    { bridge::kSetWorkingSet, [](Bridge& b, const juce::var& p) { b.handleSetWorkingSet(p); } },
    { bridge::kHostKey, [](Bridge& b, const juce::var& p) { b.handleHostKey(p); } },
    { bridge::kSaveDiagnostics, nullptr,
      [](Bridge&, const juce::Array<juce::var>& a, Bridge::Completion c)
      { Bridge::nativeSaveDiagnostics(a, std::move(c)); } },
    { bridge::kSetKeepPitch, [](Bridge& b, const juce::var& p) { b.handleSetKeepPitch(p); } },
    { bridge::kSetClockTempo, [](Bridge& b, const juce::var& p) { b.handleSetClockTempo(p); } },
    { bridge::kSetClockPlaying, [](Bridge& b, const juce::var& p) { b.handleSetClockPlaying(p); } },
    { bridge::kPlayCachedElement,
      [](Bridge& b, const juce::var& p) { b.handlePlayCachedElement(p); } },
    { bridge::kRevealCachedTrack, nullptr,
      [](Bridge& b, const juce::Array<juce::var>& a, Bridge::Completion c)
      { b.nativeRevealCachedTrack(a, std::move(c)); } },
    { bridge::kDeleteCachedTrack, nullptr,
      [](Bridge& b, const juce::Array<juce::var>& a, Bridge::Completion c)
      { b.nativeDeleteCachedTrack(a, std::move(c)); } },
    { bridge::kStartDragAudio, [](Bridge& b, const juce::var& p) { b.handleStartDragAudio(p); } },
    { bridge::kWriteDragAudio, [](Bridge& b, const juce::var& p) { b.handleWriteDragAudio(p); } },
    { bridge::kSetProjectKey, [](Bridge& b, const juce::var& p) { b.handleSetProjectKey(p); } },
};
// Compares the counts only, not the names. A new entry needs its row here and its name in
// kPageEntries, and a row that repeats another's name would still compile.
static_assert(std::size(kRoutes) == bridge::kPageEntries.size(), "one route per page entry");

// Linear search with a case-sensitive match; the first row with the name wins. The pointer refers
// to the static table, so it stays valid, and nullptr means the page used an unknown name.
const Route* findRoute(const juce::String& name)
{
    for (const auto& route : kRoutes)
        if (name == route.name)
            return &route;
    return nullptr;
}
} // namespace

// Takes the current volume and clock as what the page already knows, so that poll emits only later
// changes and does not repeat the starting values.
Bridge::Bridge(CratewellProcessor& p, PrefetchManager& prefetch, Emit emit, WindowHooks hooks)
    : processor(p), prefetchManager(prefetch), emitToPage(std::move(emit)), window(std::move(hooks))
{
    ALC_ASSERT_MESSAGE_THREAD();
    // The page reads the value with the persisted state; the poll reports each change after it.
    if (const auto* volume = processor.getParameters().getRawParameterValue("volume"))
        sentVolume = volume->load();
    noteClockSent();
}

Bridge::~Bridge()
{
    ALC_ASSERT_MESSAGE_THREAD();
    // Cleared before the members are destroyed: a posted call that still holds a weak reference,
    // such as the one in handleSetEditorSize, then finds null instead of a half-destroyed bridge.
    masterReference.clear();
}

// A native function's name is found in the table too, but its event pointer is null, so it gets
// false just like an unknown name.
bool Bridge::handlePageEvent(const juce::String& name, const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto* route = findRoute(name);
    if (route == nullptr || route->event == nullptr)
        return false;
    route->event(*this, payload);
    return true;
}

bool Bridge::callNativeFunction(const juce::String& name, const juce::Array<juce::var>& args,
                                Completion completion)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto* route = findRoute(name);
    if (route == nullptr || route->function == nullptr)
        return false;
    // The completion is handed over to the handler, which may answer after this has returned. True
    // therefore means that a handler took the call, not that it has finished.
    route->function(*this, args, std::move(completion));
    return true;
}

// An empty sink is allowed: the event is then dropped without a log line.
void Bridge::emit(const char* name, const juce::var& payload)
{
    if (emitToPage)
        emitToPage(name, payload);
}

juce::String Bridge::textOf(const juce::var& value)
{
    // The framework's number writer converts an infinity or a NaN to an integer on its way
    // (undefined behaviour); the page's JSON can hold 1e999. Those are named here instead.
    if (value.isDouble())
        if (const double number = value; !std::isfinite(number))
            return std::isnan(number) ? "nan" : (number > 0 ? "inf" : "-inf");
    return value.toString();
}

juce::String Bridge::payloadString(const juce::var& payload, const char* key,
                                   const juce::String& fallback)
{
    // The fallback covers a missing member and a payload that is not an object. A member that is
    // present but null is not missing: it comes back as empty text.
    return textOf(payload.getProperty(key, fallback));
}

bool Bridge::isSplashDismissedMessage(const juce::String& message)
{
    // The page's message carries the marker among its own timings ("T8 splash_dismissed ms=..").
    return message.contains(
        juce::String(bridge::kSplashDismissed.data(), bridge::kSplashDismissed.size()));
}

// Each consume call both reads and clears its flag, so a notification gives one event however
// often this runs. The order matters when several are pending in the same step, because the page
// receives the events in the order of the code below.
void Bridge::poll()
{
    ALC_ASSERT_MESSAGE_THREAD();
    const bool libraryReady = processor.isLibraryReady();
    if (!libraryReadyLogged && libraryReady)
    {
        libraryReadyLogged = true;
        diagLogf("[STARTUP] libraryReady_emitted rel_ms=%.1f", editorClock::relMs());
    }
    // Waits for both sides, whichever is ready first: the library, and the page's splash report
    // that handleUiLog turns into uiReady. Emitted once in the life of the bridge.
    if (!seedingCompleteEmitted && uiReady && libraryReady)
    {
        seedingCompleteEmitted = true;
        emit(bridge::kSeedingComplete);
        diagLogf("[STARTUP] seedingComplete_emitted rel_ms=%.1f", editorClock::relMs());
    }

    auto& preview = processor.getPreviewController();
    preview.drainPendingDelete();

    if (preview.isPlaying())
    {
        // The object is reference counted and the var made from it below takes ownership, so
        // nothing here deletes it. The other payloads in this method work the same way.
        auto* progress = new juce::DynamicObject();
        progress->setProperty("progress", preview.getProgress());
        emit(bridge::kPlaybackProgress, juce::var(progress));
    }

    // Reported before a start: if one loop stopped and the next began since the last step, the
    // page hears stopped, then started, and ends up showing playback.
    if (preview.consumeStopNotification())
        emit(bridge::kPlaybackStopped);

    if (preview.consumeFirstBlockNotification())
    {
        emit(bridge::kPlaybackStarted);
        // Only a start with a pending play request is measured. The time runs to this step, not to
        // the audio block itself: a request accepted at 12000.0 and seen here at 12183.6 gives a
        // loadMs of 184.
        if (playRequestMs > 0.0)
        {
            const auto& player = processor.getAudioPlayer();
            auto* latency = new juce::DynamicObject();
            latency->setProperty("trackId", pendingLatencyTrackId);
            latency->setProperty(
                "loadMs",
                (int)std::round(juce::Time::getMillisecondCounterHiRes() - playRequestMs));
            latency->setProperty("cacheHit", player.wasLastLoadCacheHit());
            latency->setProperty("prefetchHit", player.wasLastLoadPrefetchHit());
            emit(bridge::kTrackPlayLatency, juce::var(latency));
            // Back to "none pending", so a later start without a request of its own is not
            // measured from this old time.
            playRequestMs = 0.0;
            pendingLatencyTrackId = {};
        }
    }

    juce::String failedTrackId;
    if (preview.consumeLoadFailedNotification(failedTrackId))
    {
        auto* failed = new juce::DynamicObject();
        failed->setProperty("trackId", failedTrackId);
        emit(bridge::kAudioLoadFailed, juce::var(failed));
    }

    int bpm = 0;
    if (preview.consumeBpmChanged(bpm))
    {
        auto* changed = new juce::DynamicObject();
        changed->setProperty("bpm", bpm);
        emit(bridge::kBpmChanged, juce::var(changed));
    }

    if (preview.consumeBpmMismatch())
        emit(bridge::kBpmMismatch);

    // The slider follows the parameter, whoever moves it (the page, the host's automation).
    if (const auto* volume = processor.getParameters().getRawParameterValue("volume");
        volume != nullptr && !juce::exactlyEqual(volume->load(), sentVolume))
    {
        // Keeps the unrounded value, since the exact comparison above would otherwise see a
        // difference at every step. The page gets three decimals: 0.7f, stored as about
        // 0.69999999, is sent as 0.7.
        sentVolume = volume->load();
        auto* changed = new juce::DynamicObject();
        changed->setProperty("volume", std::round(sentVolume * 1000.0) / 1000.0);
        emit(bridge::kVolumeChanged, juce::var(changed));
    }

    pollClock();

    // Comes last, so a tempo change found in this same step has been reported to the page before
    // the reload is queued.
    int reloadBpm = 0;
    if (preview.consumeReloadForBpm(reloadBpm))
        preview.queueReloadAtBpm(reloadBpm);
}

void Bridge::handleUiLog(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto msg = payloadString(payload, "msg");
    // The page's text is passed as an argument and not as the format, so a percent sign in it is
    // logged as it stands.
    diagLogf("[UI] %s c_rel_ms=%.1f", msg.toRawUTF8(), editorClock::relMs());
    if (isSplashDismissedMessage(msg))
    {
        // From here on poll may emit kSeedingComplete. The flag stays set when the page loads
        // again, while the hook below runs for every such report.
        uiReady = true;
        if (window.splashDismissed)
            window.splashDismissed();
        // Tokens this session read without a credential store (an earlier version's file)
        // last only as long as it: said as soon as the page can show it, at every load.
        const auto& settings = processor.getSettings();
        // One token is enough; with neither there is nothing to tell the page.
        if (settings.accessToken.isNotEmpty() || settings.refreshToken.isNotEmpty())
            reportTokensKept();
    }
}

void Bridge::handleSetEditorSize(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto factor = (float)(double)payload.getProperty("factor", 1.0);
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too. A factor outside the range is dropped, not clamped: 3.2 changes nothing. A missing
    // factor counts as 1.0 and is applied.
    if (!(factor >= 0.5f && factor <= 3.0f))
        return;

    // After the current callback: the window must not change its size inside a web view event.
    juce::WeakReference<Bridge> weak(this);
    juce::MessageManager::callAsync(
        [weak, factor]
        {
            // The bridge may be gone by the time this runs, so the weak reference is tested before
            // the hook is touched.
            if (weak != nullptr && weak->window.applyScale)
                weak->window.applyScale(factor);
        });
}

// The payload is not used: the event itself says that a text input has the focus.
// handleTextInputBlurred is the counterpart that passes false to the same hook.
void Bridge::handleTextInputFocused(const juce::var&)
{
    ALC_ASSERT_MESSAGE_THREAD();
    if (window.textInputFocus)
        window.textInputFocus(true);
}

void Bridge::handleTextInputBlurred()
{
    ALC_ASSERT_MESSAGE_THREAD();
    if (window.textInputFocus)
        window.textInputFocus(false);
}

// Passes the payload on untouched and unchecked, so making sense of its members is up to the hook.
void Bridge::handleHostKey(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    if (window.keyForHost)
        window.keyForHost(payload);
}

} // namespace alc
