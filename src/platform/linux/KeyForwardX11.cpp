#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_extra/juce_gui_extra.h>

#include "platform/linux/KeyForwardX11.h"

#include "plugin/DiagnosticLog.h"

namespace alc
{
X11KeyFocusSeam::X11KeyFocusSeam(Display* d, Hooks h) : display(d), hooks(std::move(h)) {}

bool X11KeyFocusSeam::pageHoldsKeyboardFocus()
{
    const Window peer = hooks.peerWindow ? hooks.peerWindow() : 0;
    if (display == nullptr || peer == 0)
        return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return false;
    return x11::isStrictDescendant(display, focus, peer);
}

juce::String X11KeyFocusSeam::returnKeyboardFocusToHost()
{
    const Window peer = hooks.peerWindow ? hooks.peerWindow() : 0;
    if (display == nullptr || peer == 0)
        return "(none)";

    int revert = 0;
    XGetInputFocus(display, &takenFrom, &revert);

    // JUCE moves the X focus to its key proxy when its focused component changes, so that
    // happens first and the host window gets the last word.
    if (hooks.releaseComponentFocus)
        hooks.releaseComponentFocus();

    const Window host = x11::findTopLevelWindow(display, peer);
    if (host != 0)
    {
        x11::ScopedErrorTrap trap(display);
        XSetInputFocus(display, host, RevertToParent, CurrentTime);
    }
    return "X11 window 0x" + juce::String::toHexString((juce::int64)takenFrom);
}

void X11KeyFocusSeam::returnKeyboardFocusToPage()
{
    const Window taken = takenFrom;
    takenFrom = 0;
    // The click that focused the input usually brought the keyboard into the web view again
    // by itself (the embedded client asks JUCE for focus); a focus still inside is left alone.
    if (display == nullptr || pageHoldsKeyboardFocus())
        return;
    // Through JUCE when possible: its embedding component then puts the X focus on the
    // embedded client itself, the one window that hands keys to the page.
    if (hooks.focusPage && hooks.focusPage())
        return;
    if (taken == 0)
        return;
    x11::ScopedErrorTrap trap(display);
    XSetInputFocus(display, taken, RevertToParent, CurrentTime);
}

void X11KeyFocusSeam::emitPageEvent(const juce::String& name, const juce::var& payload)
{
    if (hooks.emit)
        hooks.emit(name, payload);
}

void forwardWebViewKeyEvents(juce::WebBrowserComponent& webView)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    juce::Component::SafePointer<juce::WebBrowserComponent> safe(&webView);
    X11KeyFocusSeam::Hooks hooks;
    hooks.peerWindow = [safe]() -> Window
    {
        auto* peer = safe != nullptr ? safe->getPeer() : nullptr;
        return peer != nullptr ? (Window)(juce::pointer_sized_uint)peer->getNativeHandle() : 0;
    };
    hooks.releaseComponentFocus = [safe]
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (safe != nullptr && focused != nullptr &&
            (focused == safe.getComponent() || safe->isParentOf(focused)))
            focused->giveAwayKeyboardFocus();
    };
    hooks.focusPage = [safe]
    {
        if (safe == nullptr)
            return false;
        // JUCE's embedding component is the web view's focusable child.
        for (auto* child : safe->getChildren())
        {
            if (!child->getWantsKeyboardFocus() || !child->isShowing())
                continue;
            if (child->hasKeyboardFocus(false))
                child->giveAwayKeyboardFocus(); // so that grabbing it again moves the X focus
            child->grabKeyboardFocus();
            return true;
        }
        return false;
    };
    hooks.emit = [safe](const juce::String& name, const juce::var& payload)
    {
        if (safe != nullptr)
            safe->emitEventIfBrowserIsVisible(name, payload);
    };

    const bool wasInstalled = keyforward::isInstalled();
    keyforward::install(std::make_unique<X11KeyFocusSeam>(display, std::move(hooks)), true);
    if (!wasInstalled)
        diagLogf("[KEY_FWD] focus monitor installed (linux: X input focus, %s)",
                 display != nullptr ? "display open" : "no display");
}
} // namespace alc
