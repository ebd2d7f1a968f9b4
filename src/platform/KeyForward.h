#pragma once

#include "platform/HostKeys.h"
#include "platform/KeyRouting.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace juce
{
class WebBrowserComponent;
}

namespace alc
{
/**
    What key forwarding needs from the platform and the editor's web view. A platform that sees
    key events itself (macOS's event monitor) routes them with dispatchKeyEvent; one where the
    embedded web view's window takes the keys away (X11) polls checkKeyboardFocus. Message
    thread.
*/
class KeyFocusSeam
{
public:
    virtual ~KeyFocusSeam() = default;
    /** The keyboard is inside the web view (its window or the embedding's key proxy): the
        host does not get the keys. */
    virtual bool pageHoldsKeyboardFocus() = 0;
    /** The page itself gets the keys (not only the embedding around it). */
    virtual bool pageReceivesKeys() { return pageHoldsKeyboardFocus(); }
    /** Moves the keyboard to the host window; returns a short name of what had it. */
    virtual juce::String returnKeyboardFocusToHost() = 0;
    /** Gives the keyboard to the page (a focused input must get the keys). */
    virtual void returnKeyboardFocusToPage() = 0;
    /** The keyboard is still in the editor's window (its top-level window or anything inside
        it). Once the user has moved it to another window, the page does not take it back. */
    virtual bool keyboardInEditorWindow() { return true; }
    /** Emits a page event through the web view (delivered only while it is visible). */
    virtual void emitPageEvent(const juce::String& name, const juce::var& payload) = 0;
    /** Delivers a key that the page did not use to the host, as the host would have got it
        had the pointer not rested over the page. Returns where it went, empty when nowhere
        (a platform whose keys reach the host by themselves needs none). */
    virtual juce::String sendKeyToHost(const HostKey&) { return {}; }
    /** A seam that can tell when the keyboard focus may have changed calls onChange then (on
        the message thread) and returns true; the monitor then looks only at those moments
        (and at a slow safety interval) instead of every kFocusPollMs. */
    virtual bool watchFocusChanges(std::function<void()> onChange)
    {
        juce::ignoreUnused(onChange);
        return false;
    }
    /** Reads focus notifications that arrived without waking the event loop (safety tick). */
    virtual void drainFocusChanges() {}
};

/** Editor hooks, message thread. Each editor has its own forwarding, keyed by its web view:
    its seam, its page's input flag, its focus grace and the keys it holds down at the host.
    Installing and removing are counted: the focus monitor (on Linux a 50 ms check of the X
    input focus: while no text input in the page has focus, a page that took the keyboard, a
    click into it, hands it back to the host) runs while any editor forwards, and closing one
    editor leaves the others' forwarding alone. Removing an editor's forwarding sends the
    key-up of every key whose key-down went to the host. */
void forwardWebViewKeyEvents(juce::WebBrowserComponent& webView);
void restoreWebViewKeyEvents(const juce::WebBrowserComponent& webView);
/** Every editor's (tests). */
void restoreWebViewKeyEvents();
void setTextInputFocused(const juce::WebBrowserComponent* webView, bool focused);
/** The handler of the page event kHostKeyEvent: while no text input has focus, the key goes
    to the host through the editor's seam. The key-up of a key whose key-down went to the host
    follows it even while an input has focus. Malformed payloads, keys of an editor without
    forwarding and key-downs that arrive while an input has focus are dropped. */
void forwardKeyToHost(const juce::WebBrowserComponent* webView, const juce::var& payload);
/** The same for the editor installed last (tests, and a platform with one editor). */
void setTextInputFocused(bool focused);
void forwardKeyToHost(const juce::var& payload);

namespace keyforward
{
constexpr double kFocusPollMs = 50.0;
/** With a seam that reports focus changes: the look that catches one that went unreported. */
constexpr double kFocusSafetyMs = 1000.0;
/** A page that holds the keys without a focused input gets them taken away after this long,
    so that the page's "textInputFocused" (sent right after the click) wins the race. */
constexpr double kFocusGraceMs = 150.0;
/** An input focused this soon after a hand-back gets the keyboard returned to the page. */
constexpr double kHandBackWindowMs = 1000.0;

/** Installs an editor's forwarding with an explicit seam (again for the same owner: replaces its
    seam); startPolling false leaves checkKeyboardFocus to the caller (tests, or an adapter with
    its own event source). owner is the editor's web view, nullptr for a test's seam. */
void install(std::unique_ptr<KeyFocusSeam> seam, bool startPolling, const void* owner = nullptr);
/** Any editor forwards keys; how many do. */
bool isInstalled() noexcept;
int installedCount() noexcept;
/** The input flag of the editor installed last. */
bool isTextInputActive() noexcept;

/** One look at the keyboard focus of every editor at time nowMs (monotonic). */
void checkKeyboardFocus(double nowMs);

/** The event-monitor path: routes one key event for a responder, logs, emits shortcuts and
    re-routes through the seam. Returns the decision for the adapter's native part. */
KeyRoute dispatchKeyEvent(const KeyEvent& event, const char* responderClassName);

/** Tests: the monotonic clock used by setTextInputFocused, and the key log's counter (which
    otherwise runs for the whole process). */
void setClockForTesting(std::function<double()> clock);
void resetKeyLogCounterForTesting() noexcept;
} // namespace keyforward
} // namespace alc
