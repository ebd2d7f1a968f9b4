// The editor's life: size and scale, the web view created once the window has a native peer,
// the timer that drives the bridge's poll, and the orderly teardown. The web view's options
// (with the bridge's entries) are in EditorBridge.cpp; the handlers and the poll are the
// bridge's (Bridge.cpp).
#include "plugin/PluginEditor.h"

#include "audio/PreviewController.h"
#include "core/DiagnosticLog.h"
#include "platform/Colours.h"
#include "platform/HoverBridge.h"
#include "platform/HoverPolyfill.h"
#include "platform/KeyForward.h"
#include "platform/PageZoom.h"
#include "platform/UrlOpener.h"
#include "platform/WebViewHelper.h"
#include "platform/WindowChrome.h"
#include "plugin/EditorClock.h"
#include "plugin/GlobalSettings.h"
#include "plugin/PluginProcessor.h"

namespace
{
std::optional<int> primaryUserAreaHeight()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea.getHeight();
    return std::nullopt;
}

alc::ResourceProvider::Callbacks makeCallbacks(CratewellProcessor& p)
{
    alc::ResourceProvider::Callbacks callbacks;
    callbacks.getWaveformPeaksFn = [&p] { return p.getPreviewController().getWaveformPeaks(); };
    callbacks.getGlobalSettingsFn = [&p] { return p.getSettings().toVar(); };
    callbacks.getSystemInfoFn = [&p] { return p.getSystemInfoVar(); };
    callbacks.getPersistedStateFn = [&p] { return p.getPersistedStateVar(); };
    return callbacks;
}
} // namespace

double CratewellEditor::relMs()
{
    return alc::editorClock::relMs();
}

int CratewellEditor::computeInitialHeight(std::optional<int> userAreaHeight)
{
    if (!userAreaHeight)
        return kDefaultHeight;
    return juce::jlimit(550, 850, *userAreaHeight) - kScreenMargin;
}

CratewellEditor::CratewellEditor(CratewellProcessor& p)
    : juce::AudioProcessorEditor(p), bridge(p, p.getPrefetchManager(), makeEmitSink(), makeWindowHooks()),
      processor(p), resourceProvider(makeCallbacks(p))
{
    const int h = computeInitialHeight(primaryUserAreaHeight());
    setSize(kBaseWidth, h);
    setResizeLimits(kBaseWidth, kMinHeight, kBaseWidth, kMaxHeight);
    heightSlots.r = h;

    alc::DiagnosticLog::getInstance().startFlushTimer(kLogFlushMs);

    alc::editorClock::restart();
    alc::diagLogf("[STARTUP] T0 editor_ctor rel_ms=0.0 (baseline)");

    const auto browser = alc::getDefaultBrowserBundleId();
    alc::diagLogf("[LOGIN] default_browser_startup bundleId=%s rel_ms=%.1f",
                  browser.isEmpty() ? "(none)" : browser.toRawUTF8(), relMs());

    hoverUserScript = alc::getHoverPolyfillJavaScript();
    startTimer(kTimerMs);
}

CratewellEditor::~CratewellEditor()
{
    stopTimer();
    notificationWaker.reset();
    cancelPendingUpdate();

    auto& log = alc::DiagnosticLog::getInstance();
    log.stopFlushTimer();
    log.flush();

    processor.getPreviewController().drainBackgroundJobs(kDrainTimeoutMs);

    // Platform seam.
    if (webView != nullptr)
        alc::restoreWebViewKeyEvents(*webView);
    alc::uninstallHoverEventBridge();
    // Platform seam: before the web view.
    loadingOverlay.reset();

    // The next opening takes a helper process started now, once this web view's is gone (the
    // Standalone's editor only closes when the application ends).
    if (webViewCreated && processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        juce::MessageManager::callAsync([] { alc::prepareWebViewHelperNow(); });

    // Members go in reverse order: the resource provider's callbacks, then the web view (its
    // listeners and native functions with it). The prefetch cache is the processor's: what
    // this opening prefetched is there for the next.
}

void CratewellEditor::paint(juce::Graphics& g)
{
    g.fillAll(alc::kBgApp);
}

void CratewellEditor::resized()
{
    if (webView == nullptr)
        return;
    webView->setBounds(getLocalBounds());
    if (loadingOverlay != nullptr)
        loadingOverlay->resize(*webView);
}

void CratewellEditor::pollProcessorState()
{
    if (canEmit())
        bridge.poll();
}

void CratewellEditor::emitWebViewEvent(const juce::String& name, const juce::var& payload)
{
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible(juce::Identifier(name), payload);
    if (eventTap)
        eventTap(name, payload);
}

void CratewellEditor::timerCallback()
{
    const auto now = juce::Time::getHighResolutionTicks();
    if (lastTimerTicks != 0)
    {
        const double gapMs =
            juce::Time::highResolutionTicksToSeconds(now - lastTimerTicks) * 1000.0;
        if (gapMs > kDriftLogMs)
            alc::diagLogf("[PERF] message-thread tick drift %.0fms (expected %dms)", gapMs,
                          kTimerMs);
    }
    lastTimerTicks = now;

    if (webViewCreated && restartWebViewIfHelperEnded())
        return;

    if (webViewCreated)
    {
        dismissOverdueOverlay();
        pollProcessorState();
        return;
    }

    // A host whose window change did not reach parentHierarchyChanged() starts here.
    startWithPeer();
}

void CratewellEditor::parentHierarchyChanged()
{
    startWithPeer();
}

void CratewellEditor::startWithPeer()
{
    if (webViewCreated || webViewPosted || getPeer() == nullptr)
        return;

    alc::diagLogf("[STARTUP] T0.5 peer_ready rel_ms=%.1f", relMs());
    if (!xErrorGuard)
        xErrorGuard.emplace();
    // Platform seam: before the web view, so that it covers the page until the splash ends.
    if (loadingOverlay == nullptr)
    {
        loadingOverlay = alc::createLoadingOverlay(*this, alc::kBgApp);
        loadingOverlayShownMs = juce::Time::getMillisecondCounterHiRes();
        if (loadingOverlay != nullptr)
            alc::diagLogf("[STARTUP] overlay_shown rel_ms=%.1f", relMs());
    }

    // The host is usually inside the call that attached the window: let it return (and show
    // the window with the overlay) before the web view's helper process is asked for its window.
    webViewPosted = true;
    juce::Component::SafePointer<CratewellEditor> safe(this);
    // One such step per message-loop turn across all editors of this process (see
    // postWebViewStep): several editors opened at once do not add up in one turn.
    alc::postWebViewStep(
        [safe]
        {
            if (safe != nullptr)
                safe->createWebViewNow();
        });
}

void CratewellEditor::createWebViewNow()
{
    webViewPosted = false;
    if (webViewCreated)
        return;
    if (getPeer() == nullptr)
        return; // the window went again; the next hierarchy change or tick starts anew

    createWebView();
    webViewCreated = true;
    startTimer(kTimerMs);
    notificationWaker = std::make_unique<alc::NotificationWaker>(
        processor.getPreviewController().getNotificationWake(), [this] { triggerAsyncUpdate(); });
}

void CratewellEditor::componentChildrenChanged(juce::Component& component)
{
    if (webView == nullptr || &component != webView.get())
        return;
    if (!webViewChildReadyLogged && component.getNumChildComponents() > 0)
    {
        webViewChildReadyLogged = true;
        alc::diagLogf("[STARTUP] webview_child_ready rel_ms=%.1f", relMs());
    }
    // Platform seam.
    if (loadingOverlay != nullptr)
        loadingOverlay->promoteAboveWebView(*webView);
}

void CratewellEditor::handleAsyncUpdate()
{
    // The timer keeps its 50 ms rhythm; this extra poll only brings a raised flag forward.
    if (webViewCreated)
        pollProcessorState();
}

void CratewellEditor::createWebView()
{
    alc::diagLogf("[STARTUP] T1 createWebView_start rel_ms=%.1f", relMs());
    alc::diagLogf("[STARTUP] T1a after_seeder_skip_async rel_ms=%.1f libraryReady=%d", relMs(),
                  processor.isLibraryReady() ? 1 : 0);

    webViewChildReadyLogged = false;
    webView = std::make_unique<juce::WebBrowserComponent>(buildWebViewOptions());
    // The constructor returns once the helper process has been asked for its window; the
    // window arrives in a later message-loop turn (componentChildrenChanged).
    alc::diagLogf("[STARTUP] webview_created rel_ms=%.1f", relMs());
    webView->setWantsKeyboardFocus(false);
    webView->addComponentListener(this);
    addAndMakeVisible(*webView);
    webView->setBounds(getLocalBounds());

    // Platform seam.
    if (loadingOverlay != nullptr)
        loadingOverlay->promoteAboveWebView(*webView);
    alc::tintWebViewUnderPageBackground(*webView, alc::kBgApp);

    webView->goToURL(juce::WebBrowserComponent::getResourceProviderRoot());
    alc::diagLogf("[STARTUP] T1.5 webview_attached rel_ms=%.1f", relMs());

    // Platform seam.
    alc::forwardWebViewKeyEvents(*webView);
    postAfterAttach();
}

void CratewellEditor::postAfterAttach()
{
    // The calls that must run after the current callback, once the web view is on screen, in
    // this order, each in a message-loop turn of its own (postWebViewStep). Each holds a weak
    // reference and does nothing once the editor is gone.
    juce::Component::SafePointer<CratewellEditor> safe(this);
    alc::postWebViewStep(
        [safe]
        {
            if (safe == nullptr)
                return;
            // Platform seam.
            alc::enableWebViewInspection();
        });
    alc::postWebViewStep(
        [safe]
        {
            if (safe == nullptr || safe->webView == nullptr)
                return;
            // Platform seam.
            alc::installHoverEventBridge(*safe->webView);
        });
    alc::postWebViewStep(
        [safe]
        {
            if (safe == nullptr)
                return;
            // Platform seam.
            alc::tintHostWindowChrome(*safe);
        });
}

CratewellEditor::ScaleResult CratewellEditor::computeScale(float currentScale, float factor,
                                                           int currentHeight,
                                                           std::optional<int> userAreaHeight,
                                                           HeightSlots& slots)
{
    ScaleResult result;
    result.maxHeight = (int)(kMaxHeight * factor);
    result.screenCap = userAreaHeight
                           ? juce::jmin(*userAreaHeight - kScreenMargin, result.maxHeight)
                           : result.maxHeight;

    auto slotFor = [&slots](float scale) -> int&
    {
        if (scale < 1.125f)
            return slots.r;
        if (scale < 1.375f)
            return slots.m;
        return slots.l;
    };

    slotFor(currentScale) = currentHeight;
    result.width = (int)(kBaseWidth * factor);
    result.minHeight = (int)(kMinHeight * factor);

    int& target = slotFor(factor);
    if (target <= 0)
        target = (int)(kDefaultHeight * factor);
    const int h0 = target;
    // The lower bound is tested on h0, so a screen smaller than minH still yields a height
    // below minH.
    result.height = h0 < result.minHeight ? result.minHeight : juce::jmin(h0, result.screenCap);
    return result;
}

void CratewellEditor::applyEditorScale(float factor)
{
    if (std::abs(factor - uiScale) < 0.01f)
        return;

    const auto r = computeScale(uiScale, factor, getHeight(), primaryUserAreaHeight(), heightSlots);
    setResizeLimits(r.width, r.minHeight, r.width, r.maxHeight);
    setBounds(getX(), getY(), r.width, r.height);

    // Platform seam.
    if (webView != nullptr)
        alc::setWebViewPageZoom(*webView, (double)factor);

    uiScale = factor;
    alc::diagLogf("[UI-SCALE] applied factor=%.2f w=%d h=%d (range %d-%d, screen-cap %d, slots "
                  "R=%d M=%d L=%d)",
                  (double)factor, r.width, r.height, r.minHeight, r.maxHeight, r.screenCap,
                  heightSlots.r, heightSlots.m, heightSlots.l);
}

bool CratewellEditor::restartWebViewIfHelperEnded()
{
    if (webView == nullptr || !alc::hasWebViewHelperEnded(*webView))
        return false;

    alc::diagLogf("[EDITOR] web view helper ended; restart %d of %d", webViewRestarts + 1,
                  kMaxWebViewRestarts);
    // The poll's waker is made anew with the web view (one waiter per wake).
    notificationWaker.reset();
    // Platform seams that hold the web view go first.
    alc::restoreWebViewKeyEvents(*webView);
    alc::uninstallHoverEventBridge();
    // Unembedding the dead helper's window fails on the X server: the error guard keeps that
    // from ending the host.
    loadingOverlay.reset();
    webView.reset();
    webViewCreated = false;

    if (webViewRestarts >= kMaxWebViewRestarts)
    {
        alc::diagLogf("[EDITOR] web view helper ended %d times; not restarting", webViewRestarts);
        loadingOverlay = alc::createLoadingOverlay(*this, alc::kBgApp);
        loadingOverlayShownMs = juce::Time::getMillisecondCounterHiRes();
        webViewCreated = true; // stays without a web view: no further start
        return true;
    }
    ++webViewRestarts;
    startWithPeer(); // overlay at once, the fresh web view posted
    return true;
}

void CratewellEditor::dismissOverdueOverlay()
{
    if (loadingOverlay == nullptr)
        return;
    const double shownMs = juce::Time::getMillisecondCounterHiRes() - loadingOverlayShownMs;
    if (shownMs < kOverlayTimeoutMs)
        return;
    // uiReady stays false: the page has not said that it is ready.
    loadingOverlay.reset();
    alc::diagLogf("[STARTUP] overlay dismissed after time-out (no splash_dismissed) shown_ms=%.0f "
                  "rel_ms=%.1f",
                  shownMs, relMs());
}

alc::Bridge::Emit CratewellEditor::makeEmitSink()
{
    return [this](const juce::String& name, const juce::var& payload)
    { emitWebViewEvent(name, payload); };
}

alc::Bridge::WindowHooks CratewellEditor::makeWindowHooks()
{
    // The bridge is a member: it calls these only while this editor exists.
    alc::Bridge::WindowHooks hooks;
    hooks.applyScale = [this](float factor) { applyEditorScale(factor); };
    // The overlay goes when the splash has gone.
    hooks.splashDismissed = [this] { loadingOverlay.reset(); };
    hooks.textInputFocus = [this](bool focused)
    { alc::setTextInputFocused(webView.get(), focused); };
    hooks.keyForHost = [this](const juce::var& payload)
    { alc::forwardKeyToHost(webView.get(), payload); };
    hooks.externalFileDrag = [this](const juce::File& file, std::function<void()> onEnd)
    {
        performExternalDragDropOfFiles({ file.getFullPathName() }, false, webView.get(),
                                       std::move(onEnd));
    };
    return hooks;
}
