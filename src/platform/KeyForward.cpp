#include "platform/KeyForward.h"

#include "core/DiagnosticLog.h"

#include <juce_events/juce_events.h>

namespace alc
{
namespace
{
// Process-wide, message thread only.
bool textInputActive = false;
std::unique_ptr<KeyFocusSeam> g_webView; // the seam onto the web view that gets shortcuts
int keyLogCounter = 0;
double s_pageHeldSinceMs = -1.0;
double s_lastRerouteMs = -1.0;
bool s_handBackLogged = false; // one line per focused input, not one per poll
bool s_focusElsewhereLogged = false;
std::function<double()> s_clock;

double nowMs()
{
    return s_clock ? s_clock() : juce::Time::getMillisecondCounterHiRes();
}

class FocusMonitor final : private juce::Timer
{
public:
    FocusMonitor() { startTimer((int)keyforward::kFocusPollMs); }
    ~FocusMonitor() override { stopTimer(); }

private:
    void timerCallback() override { keyforward::checkKeyboardFocus(nowMs()); }
};

// Installed monitor: a polling timer, or a marker when the caller drives the checks.
bool s_monitorInstalled = false;
std::unique_ptr<FocusMonitor> keyMonitor;

void rerouteToHost(const char* what)
{
    if (g_webView == nullptr)
        return;
    const auto was = g_webView->returnKeyboardFocusToHost();
    s_lastRerouteMs = nowMs();
    diagLogf("[KEY_FWD] re-routed responder to host (was=%s)",
             (what != nullptr ? juce::String(what) : was).toRawUTF8());
}
} // namespace

namespace keyforward
{
void install(std::unique_ptr<KeyFocusSeam> seam, bool startPolling)
{
    g_webView = std::move(seam);
    if (s_monitorInstalled)
        return;
    s_monitorInstalled = true;
    s_pageHeldSinceMs = -1.0;
    s_lastRerouteMs = -1.0;
    if (startPolling)
        keyMonitor = std::make_unique<FocusMonitor>();
}

bool isInstalled() noexcept
{
    return s_monitorInstalled;
}

bool isTextInputActive() noexcept
{
    return textInputActive;
}

void setClockForTesting(std::function<double()> clock)
{
    s_clock = std::move(clock);
}

void resetKeyLogCounterForTesting() noexcept
{
    keyLogCounter = 0;
}

void checkKeyboardFocus(double now)
{
    if (g_webView != nullptr && textInputActive)
    {
        // A focused input whose keys end up elsewhere (the embedding's own focus handling can
        // park them in its key proxy): hand them to the page.
        s_pageHeldSinceMs = -1.0;
        if (g_webView->pageReceivesKeys())
        {
            s_focusElsewhereLogged = false;
            return;
        }
        // The user clicked into another window (the host's arrangement, another program):
        // the keyboard is theirs to move, even with an input of the page still focused.
        if (!g_webView->keyboardInEditorWindow())
        {
            if (!s_focusElsewhereLogged)
                diagLogf("[KEY_FWD] keyboard is in another window; left there (text input "
                         "focused)");
            s_focusElsewhereLogged = true;
            return;
        }
        s_focusElsewhereLogged = false;
        g_webView->returnKeyboardFocusToPage();
        if (!s_handBackLogged)
            diagLogf("[KEY_FWD] keyboard handed to page (text input focused)");
        s_handBackLogged = true;
        return;
    }
    if (g_webView == nullptr || !g_webView->pageHoldsKeyboardFocus())
    {
        s_pageHeldSinceMs = -1.0;
        return;
    }
    if (s_pageHeldSinceMs < 0.0)
    {
        s_pageHeldSinceMs = now;
        return;
    }
    if (now - s_pageHeldSinceMs < kFocusGraceMs)
        return;
    s_pageHeldSinceMs = -1.0;
    rerouteToHost(nullptr);
}

KeyRoute dispatchKeyEvent(const KeyEvent& event, const char* responderClassName)
{
    const bool isWebView = isWebViewResponderClass(responderClassName);
    const KeyRoute route = routeKeyEvent(event, isWebView, textInputActive);
    if (!route.counted)
        return route;

    const int counter = ++keyLogCounter;
    const char* cls = responderClassName != nullptr ? responderClassName : "(none)";
    if (shouldLogKeyEvent(counter))
        diagLogf("[KEY_FWD] %s kc=%d textInput=%s responder=%s",
                 event.type == KeyEventType::keyDown ? "DOWN" : "UP", event.keyCode,
                 textInputActive ? "Y" : "N", cls);

    switch (route.kind)
    {
    case KeyRouteKind::rerouteToHost:
        rerouteToHost(cls);
        break;
    case KeyRouteKind::emitShortcut:
        if (g_webView != nullptr)
        {
            auto* payload = new juce::DynamicObject();
            payload->setProperty("key", juce::String::charToString(route.shortcutKey));
            payload->setProperty("shift", route.shift);
            g_webView->emitPageEvent("quilo_kbshortcut", juce::var(payload));
            diagLogf("[KEY_FWD] Cmd shortcut emitted to JS: %c%s kc=%d", route.shortcutKey,
                     route.shift ? " +shift" : "", event.keyCode);
        }
        break;
    case KeyRouteKind::passShortcutToHost:
        diagLogf("[KEY_FWD] Cmd passthrough kc=%d", event.keyCode);
        break;
    case KeyRouteKind::passThrough:
    case KeyRouteKind::consume:
    case KeyRouteKind::editingAction:
    case KeyRouteKind::interpretText:
        break;
    }
    return route;
}
} // namespace keyforward

void restoreWebViewKeyEvents()
{
    g_webView.reset();
    if (!s_monitorInstalled)
        return;
    keyMonitor.reset();
    s_monitorInstalled = false;
    textInputActive = false;
    diagLogf("[KEY_FWD] monitor removed, textInputActive reset");
}

void forwardKeyToHost(const juce::var& payload)
{
    const auto key = parseHostKey(payload);
    if (!key || g_webView == nullptr || textInputActive)
        return;
    const auto where = g_webView->sendKeyToHost(*key);
    const int counter = ++keyLogCounter;
    if (shouldLogKeyEvent(counter))
        diagLogf("[KEY_FWD] host key %s code=%s sent to %s", key->down ? "DOWN" : "UP",
                 key->code.toRawUTF8(), where.isEmpty() ? "(nowhere)" : where.toRawUTF8());
}

void setTextInputFocused(bool focused)
{
    textInputActive = focused;
    s_handBackLogged = false;
    s_focusElsewhereLogged = false;
    diagLogf("[KEY_FWD] textInputFocused=%s", focused ? "true" : "false");

    // The page's focus event can arrive just after the focus check took the keyboard away
    // from the very click that focused the input: give it back.
    if (focused && g_webView != nullptr && s_lastRerouteMs >= 0.0 &&
        nowMs() - s_lastRerouteMs < keyforward::kHandBackWindowMs &&
        g_webView->keyboardInEditorWindow())
    {
        g_webView->returnKeyboardFocusToPage();
        s_lastRerouteMs = -1.0;
        diagLogf("[KEY_FWD] keyboard handed back to page (input focused after re-route)");
    }
}
} // namespace alc
