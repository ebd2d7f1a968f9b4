#include "platform/KeyForward.h"

#include "core/DiagnosticLog.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace alc
{
namespace
{
/** One editor's key forwarding: its seam and what is known about its page. Each editor has
    its own (two editors in one host must not share an input flag, a focus grace or held keys). */
struct Forwarding
{
    const void* owner = nullptr; // the editor's web view (nullptr: installed by a test)
    std::unique_ptr<KeyFocusSeam> seam;
    bool polling = false;
    bool eventDriven = false; // the seam reports focus changes: looked at then
    bool recheckPending = false;
    bool textInputActive = false;
    double pageHeldSinceMs = -1.0;
    double lastRerouteMs = -1.0;
    bool handBackLogged = false; // one line per focused input, not one per poll
    bool focusElsewhereLogged = false;
    /** Keys whose key-down went to the host and whose key-up has not yet: their key-up always
        follows (even while an input has focus), and the rest are released when it goes. */
    std::vector<HostKey> held;
};

// Process-wide, message thread only: the editors' entries, most recent last.
std::vector<std::unique_ptr<Forwarding>> g_editors;
int keyLogCounter = 0;
std::function<double()> s_clock;

double nowMs()
{
    return s_clock ? s_clock() : juce::Time::getMillisecondCounterHiRes();
}

Forwarding* find(const void* owner)
{
    for (auto& e : g_editors)
        if (e->owner == owner)
            return e.get();
    return nullptr;
}

Forwarding* mostRecent()
{
    return g_editors.empty() ? nullptr : g_editors.back().get();
}

void checkOne(Forwarding& f, double now);

/** Looks at the editors that poll every tick, and at those whose seam reports focus changes
    only every kFocusSafetyMs (a change that went unreported). */
class FocusMonitor final : private juce::Timer
{
public:
    FocusMonitor() { startTimer((int)keyforward::kFocusPollMs); }
    ~FocusMonitor() override { stopTimer(); }

private:
    void timerCallback() override;
    int ticks = 0;
};

// One polling timer for all editors that asked for it; it goes with the last of them.
std::unique_ptr<FocusMonitor> keyMonitor;

void FocusMonitor::timerCallback()
{
    const int safetyTicks = (int)(keyforward::kFocusSafetyMs / keyforward::kFocusPollMs);
    const bool safety = ++ticks % safetyTicks == 0;
    const double now = nowMs();
    for (auto& e : g_editors)
    {
        if (!e->polling)
            continue;
        if (!e->eventDriven)
        {
            checkOne(*e, now);
        }
        else if (safety)
        {
            e->seam->drainFocusChanges();
            checkOne(*e, now);
        }
    }
}

/** An event-driven editor whose page holds the keyboard is looked at again once the grace is
    over (no focus change marks that moment). */
void scheduleRecheck(Forwarding& f)
{
    if (!f.eventDriven || f.recheckPending || f.pageHeldSinceMs < 0.0)
        return;
    f.recheckPending = true;
    const void* owner = f.owner;
    juce::Timer::callAfterDelay((int)keyforward::kFocusGraceMs + 10,
                                [owner]
                                {
                                    for (auto& e : g_editors)
                                        if (e->owner == owner && e->eventDriven)
                                        {
                                            e->recheckPending = false;
                                            checkOne(*e, nowMs());
                                        }
                                });
}

void updateMonitor()
{
    const bool wanted =
        std::any_of(g_editors.begin(), g_editors.end(), [](const auto& e) { return e->polling; });
    if (wanted && keyMonitor == nullptr)
        keyMonitor = std::make_unique<FocusMonitor>();
    else if (!wanted)
        keyMonitor.reset();
}

void rerouteToHost(Forwarding& f, const char* what)
{
    const auto was = f.seam->returnKeyboardFocusToHost();
    f.lastRerouteMs = nowMs();
    diagLogf("[KEY_FWD] re-routed responder to host (was=%s)",
             (what != nullptr ? juce::String(what) : was).toRawUTF8());
}

void logHostKey(const HostKey& key, const juce::String& where)
{
    const int counter = ++keyLogCounter;
    if (shouldLogKeyEvent(counter))
        diagLogf("[KEY_FWD] host key %s code=%s sent to %s", key.down ? "DOWN" : "UP",
                 key.code.toRawUTF8(), where.isEmpty() ? "(nowhere)" : where.toRawUTF8());
}

void checkOne(Forwarding& f, double now)
{
    auto& seam = *f.seam;
    if (f.textInputActive)
    {
        // A focused input whose keys end up elsewhere (the embedding's own focus handling can
        // park them in its key proxy): hand them to the page.
        f.pageHeldSinceMs = -1.0;
        if (seam.pageReceivesKeys())
        {
            f.focusElsewhereLogged = false;
            return;
        }
        // The user clicked into another window (the host's arrangement, another program):
        // the keyboard is theirs to move, even with an input of the page still focused.
        if (!seam.keyboardInEditorWindow())
        {
            if (!f.focusElsewhereLogged)
                diagLogf("[KEY_FWD] keyboard is in another window; left there (text input "
                         "focused)");
            f.focusElsewhereLogged = true;
            return;
        }
        f.focusElsewhereLogged = false;
        seam.returnKeyboardFocusToPage();
        if (!f.handBackLogged)
            diagLogf("[KEY_FWD] keyboard handed to page (text input focused)");
        f.handBackLogged = true;
        return;
    }
    if (!seam.pageHoldsKeyboardFocus())
    {
        f.pageHeldSinceMs = -1.0;
        return;
    }
    if (f.pageHeldSinceMs < 0.0)
    {
        f.pageHeldSinceMs = now;
        scheduleRecheck(f);
        return;
    }
    if (now - f.pageHeldSinceMs < keyforward::kFocusGraceMs)
    {
        scheduleRecheck(f);
        return;
    }
    f.pageHeldSinceMs = -1.0;
    rerouteToHost(f, nullptr);
}

/** Sends the key-ups of every key still held down at the host, then forgets them. */
void releaseHeldKeys(Forwarding& f)
{
    for (auto key : std::exchange(f.held, {}))
    {
        key.down = false;
        logHostKey(key, f.seam->sendKeyToHost(key));
    }
}

void removeEntry(std::vector<std::unique_ptr<Forwarding>>::iterator it)
{
    releaseHeldKeys(**it);
    g_editors.erase(it);
    updateMonitor();
    if (g_editors.empty())
        diagLogf("[KEY_FWD] monitor removed, textInputActive reset");
}

void forwardKey(Forwarding* f, const juce::var& payload)
{
    const auto key = parseHostKey(payload);
    if (!key || f == nullptr)
        return;
    auto wasHeld = std::find_if(f->held.begin(), f->held.end(),
                                [&](const HostKey& k) { return k.code == key->code; });
    if (key->down)
    {
        // While an input has focus the key is the input's.
        if (f->textInputActive)
            return;
        const auto where = f->seam->sendKeyToHost(*key);
        if (where.isNotEmpty() && wasHeld == f->held.end())
            f->held.push_back(*key);
        logHostKey(*key, where);
        return;
    }
    // A key-up goes wherever its key-down went, input focused or not: the host must not see
    // the key held for ever. One whose key-down the host never got is the page's.
    if (wasHeld == f->held.end())
    {
        if (f->textInputActive)
            return;
        logHostKey(*key, f->seam->sendKeyToHost(*key));
        return;
    }
    f->held.erase(wasHeld);
    logHostKey(*key, f->seam->sendKeyToHost(*key));
}

void setInputFocused(Forwarding* f, bool focused)
{
    diagLogf("[KEY_FWD] textInputFocused=%s", focused ? "true" : "false");
    if (f == nullptr)
        return;
    f->textInputActive = focused;
    f->handBackLogged = false;
    f->focusElsewhereLogged = false;

    // The page's focus event can arrive just after the focus check took the keyboard away
    // from the very click that focused the input: give it back.
    if (focused && f->lastRerouteMs >= 0.0 &&
        nowMs() - f->lastRerouteMs < keyforward::kHandBackWindowMs &&
        f->seam->keyboardInEditorWindow())
    {
        f->seam->returnKeyboardFocusToPage();
        f->lastRerouteMs = -1.0;
        diagLogf("[KEY_FWD] keyboard handed back to page (input focused after re-route)");
    }
    // Without a poll, the input's change is the moment to look (its keys may be parked
    // outside the page, or the page may hold the keyboard without an input now).
    if (f->eventDriven)
    {
        const void* owner = f->owner;
        juce::MessageManager::callAsync(
            [owner]
            {
                for (auto& e : g_editors)
                    if (e->owner == owner)
                        checkOne(*e, nowMs());
            });
    }
}
} // namespace

namespace keyforward
{
void install(std::unique_ptr<KeyFocusSeam> seam, bool startPolling, const void* owner)
{
    if (seam == nullptr)
        return;
    auto* f = find(owner);
    if (f == nullptr)
    {
        g_editors.push_back(std::make_unique<Forwarding>());
        f = g_editors.back().get();
        f->owner = owner;
    }
    else
    {
        releaseHeldKeys(*f);
    }
    f->seam = std::move(seam);
    f->polling = startPolling;
    f->pageHeldSinceMs = -1.0;
    f->lastRerouteMs = -1.0;
    f->eventDriven = false;
    if (startPolling)
    {
        f->eventDriven = f->seam->watchFocusChanges(
            [owner]
            {
                for (auto& e : g_editors)
                    if (e->owner == owner)
                        checkOne(*e, nowMs());
            });
        if (f->eventDriven)
            checkOne(*f, nowMs()); // where the keyboard is now
    }
    updateMonitor();
}

bool isInstalled() noexcept
{
    return !g_editors.empty();
}

int installedCount() noexcept
{
    return (int)g_editors.size();
}

bool isTextInputActive() noexcept
{
    const auto* f = mostRecent();
    return f != nullptr && f->textInputActive;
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
    for (auto& e : g_editors)
        checkOne(*e, now);
}

KeyRoute dispatchKeyEvent(const KeyEvent& event, const char* responderClassName)
{
    auto* f = mostRecent();
    const bool textInputActive = f != nullptr && f->textInputActive;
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
        if (f != nullptr)
            rerouteToHost(*f, cls);
        break;
    case KeyRouteKind::emitShortcut:
        if (f != nullptr)
        {
            auto* payload = new juce::DynamicObject();
            payload->setProperty("key", juce::String::charToString(route.shortcutKey));
            payload->setProperty("shift", route.shift);
            f->seam->emitPageEvent("quilo_kbshortcut", juce::var(payload));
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

void restoreWebViewKeyEvents(const juce::WebBrowserComponent& webView)
{
    const void* owner = &webView;
    auto it = std::find_if(g_editors.begin(), g_editors.end(),
                           [&](const auto& e) { return e->owner == owner; });
    if (it != g_editors.end())
        removeEntry(it);
}

void restoreWebViewKeyEvents()
{
    while (!g_editors.empty())
        removeEntry(std::prev(g_editors.end()));
}

void forwardKeyToHost(const juce::WebBrowserComponent* webView, const juce::var& payload)
{
    forwardKey(find(webView), payload);
}

void forwardKeyToHost(const juce::var& payload)
{
    forwardKey(mostRecent(), payload);
}

void setTextInputFocused(const juce::WebBrowserComponent* webView, bool focused)
{
    setInputFocused(find(webView), focused);
}

void setTextInputFocused(bool focused)
{
    setInputFocused(mostRecent(), focused);
}
} // namespace alc
