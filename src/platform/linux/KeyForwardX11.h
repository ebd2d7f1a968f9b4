#pragma once

#include "platform/KeyForward.h"
#include "platform/linux/WindowChromeX11.h"

#include <functional>

namespace alc
{
/** The X11 side of key forwarding. The embedded web view (JUCE's XEmbed host and its key
    proxy) lives inside the plug-in's peer window, so "the page holds the keyboard" means the X
    input focus is strictly inside that window; handing it back puts the focus on the host's
    top-level window. Message thread. */
class X11KeyFocusSeam : public KeyFocusSeam
{
public:
    struct Hooks
    {
        std::function<Window()> peerWindow;          // 0 while there is none
        std::function<void()> releaseComponentFocus; // before the X focus moves
        std::function<bool()> focusPage; // give the web view JUCE's focus; false: none there
        std::function<void(const juce::String&, const juce::var&)> emit;
    };

    X11KeyFocusSeam(Display* display, Hooks hooks);
    ~X11KeyFocusSeam() override;

    bool pageHoldsKeyboardFocus() override;
    bool pageReceivesKeys() override;
    juce::String returnKeyboardFocusToHost() override;
    void returnKeyboardFocusToPage() override;
    /** The X input focus is the peer's top-level window or inside it. */
    bool keyboardInEditorWindow() override;
    void emitPageEvent(const juce::String& name, const juce::var& payload) override;
    /** With a connection of its own: FocusIn/FocusOut of the editor's window, its top-level
        window and the embedded client (the page's side of the embedding) are selected on it
        and its socket is watched in the message loop; onChange runs on each batch. */
    bool watchFocusChanges(std::function<void()> onChange) override;
    void drainFocusChanges() override;
    /** An X key event sent (XSendEvent) to the window that has the keyboard focus, or to the
        top-level window while the focus is inside the web view; only while the focus is in the
        editor's window at all. Toolkits that read core key events take it (JUCE, Qt, GTK 2);
        GTK 3 reads keys through XInput 2 and ignores sent events, which is why the hand-back
        prefers the host's own focus window: keys then bypass the page altogether. */
    juce::String sendKeyToHost(const HostKey& key) override;

    /** The embedded client's window: the first child of a child of the peer window (JUCE's
        XEmbed host holds the web view's window), skipping windows without children. 0: none. */
    Window findEmbeddedClient();

    /** The number of requests sent on this seam's own connection so far (tests). */
    unsigned long requestsSent() const;

private:
    /** A connection of our own to the display we were given. Every query and request goes
        through it, never through JUCE's (or the host's): a round trip on theirs reads pending
        events into its Xlib queue without leaving its socket readable, and those events (a
        key we just sent among them) then wait until some other event wakes the toolkit up. */
    Display* display = nullptr;
    bool ownsDisplay = false;
    Display* shared = nullptr; // the connection we were given (JUCE's)
    /** After JUCE changed its focus (its own X requests): waits until the server has them, so
        that ours come last, and wakes JUCE's event loop if that round trip queued events. */
    void settleSharedConnection(Window peer);
    Hooks hooks;
    std::function<void()> onFocusChange;
    int watchedFd = -1;
    Window watchedClient = 0;
    /** Reads what is queued on our connection; true when a focus change was among it. Also
        selects focus changes of the embedded client once it is there. */
    bool readFocusEvents();
    Window takenFrom = 0;
    /** The last focus seen by pageHoldsKeyboardFocus, for which peer, and its answer. */
    Window lastFocus = 0, lastPeer = 0;
    bool lastFocusInPage = false;
    /** Where the host kept the keyboard in its window, last seen outside the web view: GTK 3
        keeps it on a hidden child of its window (GDK's focus window), which lies beside the
        plug-in's windows, so X gives it the keys even while the pointer is over the page. */
    Window hostFocus = 0;
    void noteHostFocus(Window focus, Window peer);
    Window hostFocusToRestore(Window peer, Window top);
};
} // namespace alc
