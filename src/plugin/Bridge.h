#pragma once

/*
    The plug-in's side of the page bridge: a handler for every page event and native function
    (BridgeNames.h), the poll that turns the processor's one-shot flags into page events, and
    the download and drag requests. It needs no window and no web view: events leave through
    the Emit sink it is given, and what only a window can do (its scale, its overlay, its key
    handling, an external file drag) it asks of the WindowHooks. The editor owns one, feeds it
    the web view's events and calls its poll; tests drive it directly.

    Threads: message thread only (every entry asserts it in debug builds). Work that takes time
    runs on the preview worker (play, reload) or on the processor's task threads (downloads,
    test fetches), and comes back through calls posted to the message thread that hold a weak
    reference to this bridge: once it is gone they do nothing.
*/

#include "plugin/BridgeNames.h"
#include "plugin/DragOut.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <string>

class CratewellProcessor;

namespace alc
{
class PrefetchManager;

class Bridge
{
public:
    /** Sends one event to the page (a void payload for "no payload"). */
    using Emit = std::function<void(const juce::String& name, const juce::var& payload)>;
    /** Answers a native function call; called exactly once, on the message thread. */
    using Completion = std::function<void(juce::var)>;

    /** What the window that shows the page does for the bridge. An empty hook does nothing. */
    struct WindowHooks
    {
        /** A new UI scale (0.5..3.0), run after the callback that asked for it. */
        std::function<void(float factor)> applyScale;
        /** The page's splash has gone: the window takes its loading overlay away. */
        std::function<void()> splashDismissed;
        /** A text input of the page gained (true) or lost (false) the keyboard focus. */
        std::function<void(bool focused)> textInputFocus;
        /** A key the page did not use, to be handed to the host ("hostKey" payload). */
        std::function<void(const juce::var& payload)> keyForHost;
        /** Starts an operating-system drag of one file or folder (copy semantics); onEnd runs
            on the message thread when it ends. Not used on X11, where the page drags. */
        std::function<void(const juce::File& file, std::function<void()> onEnd)> externalFileDrag;
    };

    Bridge(CratewellProcessor& processor, PrefetchManager& prefetch, Emit emit,
           WindowHooks window = {});
    ~Bridge();

    /** Runs the handler of page event `name` (kPageEntries); false for a name that is not a
        page event. */
    bool handlePageEvent(const juce::String& name, const juce::var& payload);
    /** Runs native function `name`; false (completion not called) for a name that is not a
        native function. */
    bool callNativeFunction(const juce::String& name, const juce::Array<juce::var>& args,
                            Completion completion);

    /** The state polling step: consumes the processor's and the preview engine's one-shot
        flags in a fixed order and emits one event for each. */
    void poll();

    /** True once the page has reported the end of its splash. */
    bool isUiReady() const { return uiReady; }

    /** The longest filter state the page may store: it is written into the settings file that
        every instance reads and rewrites on the message thread. A longer one is refused. It
        leaves room for the page's likes and recently played (550 marks of up to 120-character
        names) with the filters. */
    static constexpr int kMaxFilterStateBytes = 256 * 1024;

    // --- handlers (one per page event) ---------------------------------------------------------
    void handleStartDrag(const juce::var& payload);
    void handleDownloadTrackToCache(const juce::var& payload);
    void handleStartDragCached(const juce::var& payload);
    /** Names the WAV of a row's loop as heard (pointer down) and hands its URI to the page's
        drag; handleWriteDragAudio writes it once the drag has begun, answered by
        "dragAudioWritten". */
    void handleStartDragAudio(const juce::var& payload);
    void handleWriteDragAudio(const juce::var& payload);
    void handlePlayElement(const juce::var& payload);
    void handleStopPlayback();
    void handleSetVolume(const juce::var& payload);
    void handleCompleteOnboarding();
    void handleSaveTokens(const juce::var& payload);
    void handleSaveFilterState(const juce::var& payload);
    /** Remembers the switch, and a loop that plays is heard with it at once (a reload). */
    void handleSetKeepPitch(const juce::var& payload);
    /** The Standalone's clock: a tempo of 60–180 BPM (rounded to whole BPM, remembered in the
        settings) and play/stop. Refused and logged when malformed; ignored in a host. */
    void handleSetClockTempo(const juce::var& payload);
    void handleSetClockPlaying(const juce::var& payload);
    /** Remembers the project's key (or key match off), and a loop that plays is heard in it
        at once (a reload). */
    void handleSetProjectKey(const juce::var& payload);
    void handleSetEditorSize(const juce::var& payload);
    void handleUiLog(const juce::var& payload);
    /** Opens an http(s) link, logging the checks but never the URL; a link that cannot be
        opened is reported to the page (kOpenUrlFailed) once the opener knows. */
    void handleOpenUrl(const juce::var& payload);
    void handleTextInputFocused(const juce::var& payload);
    void handleTextInputBlurred();
    void handleSetWorkingSet(const juce::var& payload);
    void handleHostKey(const juce::var& payload);
    /** The library's preview of a cached clip (BridgeLibrary.cpp). */
    void handlePlayCachedElement(const juce::var& payload);

    // --- native functions ----------------------------------------------------------------------
    void nativeGetWaveformPeaks(const juce::Array<juce::var>& args, Completion completion);
    /** Answers at once for an empty URL; otherwise on a thread of the processor's background
        tasks, through a call posted back to the message thread (dropped when the bridge is
        gone). */
    void nativePosTestFetch(const juce::Array<juce::var>& args, Completion completion);
    /** Writes args[0] (text, at most kMaxDiagnosticsBytes) to a new file named by the time in
        diagnosticsFolder(), and answers at once with where it went. */
    static void nativeSaveDiagnostics(const juce::Array<juce::var>& args, Completion completion);
    static constexpr size_t kMaxDiagnosticsBytes = 8 * 1024 * 1024;
    /** args[0] a track id: its folder opened in the file manager; answered on the message
        thread once the opener knows (dropped when the bridge is gone). */
    void nativeRevealCachedTrack(const juce::Array<juce::var>& args, Completion completion);
    /** args[0] a track id: its folder removed (a playing preview of it stops); answers at once
        { ok } or { ok: false, error: "notCached" | "busy" | "failed" }. */
    void nativeDeleteCachedTrack(const juce::Array<juce::var>& args, Completion completion);
    /** The user's downloads folder (XDG_DOWNLOAD_DIR, then ~/Downloads), else the home folder.
        Tests: QUILO_DIAGNOSTICS_DIR, when set, replaces it. */
    static juce::File diagnosticsFolder();

    // --- pure helpers --------------------------------------------------------------------------
    /** A page value as text; a number that is not finite as "nan", "inf" or "-inf". */
    static juce::String textOf(const juce::var& value);
    /** A payload member as text (textOf), or `fallback` when the page left it out. */
    static juce::String payloadString(const juce::var& payload, const char* key,
                                      const juce::String& fallback = {});
    /** The URL of each render for one play request: the first "{bpm}" replaced, tempos
        truncated, those below 1 (or not finite) skipped, the last of equal tempos kept. */
    static std::map<int, std::string> buildRenderMap(const std::string& urlTemplate,
                                                     const juce::var& availableBpms);
    /** The Standalone's clock for the page: { bpm, playing }; void in a host. */
    static juce::var clockStateVar(CratewellProcessor& processor);
    /** Host part of a URL for the openUrl log lines ("" when none). */
    static juce::String siteHostOf(const juce::String& url);
    /** Whether a "uiLog" message is the page's report that its splash has gone. */
    static bool isSplashDismissedMessage(const juce::String& message);

private:
    /** Tells the page whether the sign-in tokens outlive this session (kTokensKept). */
    void reportTokensKept();
    /** Hands a file to the page's drag (X11) or to the window's external drag. */
    void startFileDrag(const juce::File& file, const juce::String& trackId);
    void emit(const char* name, const juce::var& payload = {});
    /** The clock's state as the page now knows it (it reads the first with its initial state). */
    void noteClockSent();
    /** Emits kClockChanged when the Standalone's clock differs from what the page knows. */
    void pollClock();

    CratewellProcessor& processor;
    PrefetchManager& prefetchManager;
    PrefetchManager::EditorUse prefetchUse{
        prefetchManager
    }; // the tracks outlive no editor for long
    Emit emitToPage;
    WindowHooks window;

    double playRequestMs = 0.0; // when the pending play request was accepted (0: none)
    juce::String pendingLatencyTrackId;
    bool libraryReadyLogged = false;
    bool uiReady = false;
    bool seedingCompleteEmitted = false;
    float sentVolume = -1.0f;  // the "volume" parameter as the page last heard it
    double sentClockBpm = 0.0; // the Standalone's clock as the page last heard it
    bool sentClockPlaying = false;
    DragAudioExports dragAudio;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Bridge)
    JUCE_DECLARE_NON_COPYABLE(Bridge)
};

} // namespace alc
