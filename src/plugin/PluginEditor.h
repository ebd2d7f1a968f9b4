#pragma once

/*
    The plug-in's editor: nothing but a web view that shows the web interface, served by the
    plug-in's own resource provider and talking to it through the bridge below.

    The page's events and native functions are handled by the bridge (plugin/Bridge.h), which
    needs no window: this editor registers the bridge's entries (BridgeNames.h) on the web
    view, sends the bridge's events to the page, drives its poll from the timer, and does what
    the bridge asks of the window (WindowHooks: scale, overlay, key handling, external drags).

    Platform integration seams
    --------------------------
    The loading overlay, hover tracking, key forwarding and window-chrome operations are built
    separately (src/platform); each is called at its one place in this editor, marked
    "platform seam" in the sources:

      - loading overlay: created in startWithPeer() as soon as the peer exists (the hierarchy
        change that gives the editor its window, else the next timer tick), before
        createWebView(); promoted above the web view's embedded window when that arrives (the
        web view's children change: its helper hands the window over after the constructor has
        returned); resized in resized();
        destroyed when the bridge reports that the page's splash has gone (the splashDismissed
        hook), after a time-out without it (dismissOverdueOverlay()) and in the destructor.
      - hover: the polyfill goes into the `hoverUserScript` slot before createWebView() builds
        the options (an empty slot adds no user script); installHoverEventBridge is posted after
        the web view is attached (postAfterAttach()); uninstallHoverEventBridge in the
        destructor. X11 has no tracking areas to promote (motion reaches the web view focused
        or not).
      - keys: forwardWebViewKeyEvents after attaching (createWebView()), restoreWebViewKeyEvents
        in the destructor, setTextInputFocused from the textInputFocus hook; the host-keys
        user script in buildWebViewOptions() and forwardKeyToHost from the keyForHost hook.
      - web view helper: the destructor posts prepareWebViewHelperNow() for the next opening.
      - loading overlay time-out: timerCallback() removes an overlay still shown after
        kOverlayTimeoutMs (dismissOverdueOverlay()).
      - window chrome: tintWebViewUnderPageBackground after attaching; tintHostWindowChrome and
        enableWebViewInspection posted after attaching (postAfterAttach()); setWebViewPageZoom
        in applyEditorScale().

    Drags of files to the host (Linux)
    ----------------------------------
    JUCE's external file drag, started from a page event, starts no drag on X11 (the button is
    held in the web view's own window). The drag is therefore the page's own HTML5 drag, fed
    with the file that the plug-in chose and checked:

      page  --"startDragCached" {trackId, fileName}  or  "startDrag" {alcPath}-->  plug-in
            (sent on pointer down, before the page's dragstart)
      plug-in chooses and checks the file exactly as on every platform; on failure it emits
            "packIntegrityFail" / "dragFailed"; on success it emits
            "dragFileReady" {"trackId", "path", "fileUri", "kind"} (fileUri: file:// URI)
      page  puts "fileUri" into dataTransfer as "text/uri-list" in its dragstart, and sends
            "stopPlayback" from its dragend: the drag's completion, the preview stops.

    Threads: everything here runs on the message thread unless a member says otherwise.
*/

#include "audio/NotificationWake.h"
#include "platform/LoadingOverlay.h"
#include "platform/XErrorGuard.h"
#include "plugin/Bridge.h"
#include "web/ResourceProvider.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CratewellProcessor;

class CratewellEditor : public juce::AudioProcessorEditor,
                        public juce::DragAndDropContainer,
                        private juce::Timer,
                        private juce::AsyncUpdater,
                        private juce::ComponentListener
{
public:
    static constexpr int kBaseWidth = 410;
    static constexpr int kMinHeight = 400;
    static constexpr int kMaxHeight = 1200;
    static constexpr int kDefaultHeight = 700;
    static constexpr int kScreenMargin = 150;
    static constexpr int kTimerMs = 50;
    static constexpr int kLogFlushMs = 100;
    static constexpr int kDriftLogMs = 150;
    static constexpr int kDrainTimeoutMs = 2000;
    /** The overlay goes after this long even when the page never reports that its splash has
        gone (the fallback page never does, nor a page whose script failed): a covered editor
        is worse than a page seen while it finishes loading. */
    static constexpr double kOverlayTimeoutMs = 10000.0;
    /** A web view whose helper process died is made anew (with a fresh helper) at most this
        often per editor; after that the overlay stays and the log says why. */
    static constexpr int kMaxWebViewRestarts = 3;

    explicit CratewellEditor(CratewellProcessor&);
    ~CratewellEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    /** The host gave the editor a native window (or took it away): start at once. */
    void parentHierarchyChanged() override;

    /** Emits an event to the page (delivered only while the web view is visible); nothing
        happens before the web view exists. */
    void emitWebViewEvent(const juce::String& name, const juce::var& payload);

    /** The state polling step run by the timer once the web view exists (the bridge's poll;
        nothing while there is neither a web view nor an event tap). */
    void pollProcessorState();

    /** Posted by the "setEditorSize" handler with a factor in 0.5..3.0. */
    void applyEditorScale(float factor);

    // --- pure helpers (tests) -----------------------------------------------------------------
    /** Initial height from the primary display's user-area height (none: no display). */
    static int computeInitialHeight(std::optional<int> userAreaHeight);

    struct HeightSlots
    {
        int r = 0, m = 0, l = 0;
    };
    struct ScaleResult
    {
        int width = 0, height = 0, minHeight = 0, maxHeight = 0, screenCap = 0;
    };
    /** The arithmetic of applyEditorScale: updates slots, returns the new size and limits. */
    static ScaleResult computeScale(float currentScale, float factor, int currentHeight,
                                    std::optional<int> userAreaHeight, HeightSlots& slots);

    /** Milliseconds since the most recent editor construction (the log's rel_ms). */
    static double relMs();

    // --- observation (tests, tools) -----------------------------------------------------------
    /** The page's entries and handlers: tests call them as the page would. */
    alc::Bridge& getBridge() { return bridge; }
    bool isWebViewCreated() const { return webViewCreated; }
    juce::WebBrowserComponent* getWebView() const { return webView.get(); }
    float getUiScale() const { return uiScale; }
    HeightSlots getHeightSlots() const { return heightSlots; }
    bool isUiReady() const { return bridge.isUiReady(); }
    bool hasLoadingOverlay() const { return loadingOverlay != nullptr; }
    /** How often the web view was made anew after its helper process had died. */
    int getWebViewRestarts() const { return webViewRestarts; }
    /** Sees every event this editor emits, and lets the editor emit without a page (then the
        events go to the tap only). */
    void setEventTap(std::function<void(const juce::String&, const juce::var&)> tap)
    {
        eventTap = std::move(tap);
    }

private:
    void timerCallback() override;
    /** Once the editor has a native peer: shows the loading overlay at once and posts the web
        view's creation, so that the host's call that attached the window returns first (the
        web view's helper process takes a while to answer). Does nothing without a peer or when
        already started. */
    void startWithPeer();
    /** The posted second half of startWithPeer(). */
    void createWebViewNow();
    /** The poll, run at once after a notification (NotificationWaker). Message thread. */
    void handleAsyncUpdate() override;
    /** The web view's embedded window has arrived (or gone): the overlay stays above it. */
    void componentChildrenChanged(juce::Component& component) override;
    void createWebView();
    juce::WebBrowserComponent::Options buildWebViewOptions();
    void postAfterAttach();
    /** Removes the loading overlay once it has been shown for kOverlayTimeoutMs. */
    void dismissOverdueOverlay();
    /** When the web view's helper process has died: drops the dead web view, covers the editor
        with the overlay and starts a fresh web view (up to kMaxWebViewRestarts). True when the
        web view was dropped. */
    bool restartWebViewIfHelperEnded();
    bool canEmit() const { return webView != nullptr || eventTap != nullptr; }
    /** Where the bridge's events go: emitWebViewEvent. */
    alc::Bridge::Emit makeEmitSink();
    /** What the bridge asks of this window. */
    alc::Bridge::WindowHooks makeWindowHooks();

    /** First member, last to go: X errors on the dead windows of a helper that died must not
        end the host, including those of the web view's own teardown. Made in startWithPeer(),
        once the framework's X connection exists. */
    std::optional<alc::XErrorGuard> xErrorGuard;
    /** Declared before the web view, whose listeners call it, so that it outlives them. */
    alc::Bridge bridge;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    CratewellProcessor& processor;
    alc::ResourceProvider resourceProvider;
    float uiScale = 1.0f;
    HeightSlots heightSlots;
    bool webViewCreated = false;
    bool webViewPosted = false; // startWithPeer() has posted createWebViewNow()
    juce::int64 lastTimerTicks = 0;
    /** Platform seam: the hover polyfill, injected into every page load when not empty. */
    juce::String hoverUserScript;
    std::function<void(const juce::String&, const juce::var&)> eventTap;
    /** Covers the web view from the first tick with a peer until the page's splash is gone. */
    std::unique_ptr<alc::LoadingOverlay> loadingOverlay;
    double loadingOverlayShownMs = 0.0; // millisecond counter when it was created
    int webViewRestarts = 0;
    bool webViewChildReadyLogged = false; // once per web view: its helper's window arrived
    /** Runs the poll at once when a notification is raised between two timer ticks; created
        with the web view, ended first in the destructor. */
    std::unique_ptr<alc::NotificationWaker> notificationWaker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CratewellEditor)
};
