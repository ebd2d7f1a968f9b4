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

    bool pageHoldsKeyboardFocus() override;
    bool pageReceivesKeys() override;
    juce::String returnKeyboardFocusToHost() override;
    void returnKeyboardFocusToPage() override;
    /** The X input focus is the peer's top-level window or inside it. */
    bool keyboardInEditorWindow() override;
    void emitPageEvent(const juce::String& name, const juce::var& payload) override;

    /** The embedded client's window: the first child of a child of the peer window (JUCE's
        XEmbed host holds the web view's window), skipping windows without children. 0: none. */
    Window findEmbeddedClient();

private:
    Display* display;
    Hooks hooks;
    Window takenFrom = 0;
};
} // namespace alc
