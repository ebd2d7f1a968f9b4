#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_extra/juce_gui_extra.h>

#include "platform/linux/KeyForwardX11.h"

#include "core/DiagnosticLog.h"

namespace alc
{
namespace
{
struct PeerAndFocus
{
    Window peer = 0;
    Window focus = 0;
};

/** The editor's window and the window holding the keyboard focus; focus is 0 without a
    display, a peer or a focus we may act on. PointerRoot hands keys to whatever lies under the
    pointer: not a focus we may take, so it counts as none. */
PeerAndFocus peerAndFocus(Display* display, const X11KeyFocusSeam::Hooks& hooks)
{
    PeerAndFocus result;
    result.peer = hooks.peerWindow ? hooks.peerWindow() : 0;
    if (display == nullptr || result.peer == 0)
        return result;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus != None && focus != PointerRoot)
        result.focus = focus;
    return result;
}

/** The window is inside one of this process's JUCE windows (every editor's peer). */
bool isInsideAnyEditorWindow(Display* display, Window window)
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* peer = juce::ComponentPeer::getPeer(i);
        const auto handle = (Window)(juce::pointer_sized_uint)peer->getNativeHandle();
        if (handle != 0 && (window == handle || x11::isStrictDescendant(display, window, handle)))
            return true;
    }
    return false;
}
} // namespace

X11KeyFocusSeam::X11KeyFocusSeam(Display* d, Hooks h) : shared(d), hooks(std::move(h))
{
    if (d == nullptr)
        return;
    display = XOpenDisplay(XDisplayString(d));
    ownsDisplay = display != nullptr;
    if (display == nullptr)
        display = d;
}

X11KeyFocusSeam::~X11KeyFocusSeam()
{
    if (watchedFd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback(watchedFd);
    if (ownsDisplay)
        XCloseDisplay(display);
}

bool X11KeyFocusSeam::watchFocusChanges(std::function<void()> onChange)
{
    const Window peer = hooks.peerWindow ? hooks.peerWindow() : 0;
    if (!ownsDisplay || display == nullptr || peer == 0 || watchedFd >= 0)
        return false;
    const Window top = x11::findTopLevelWindow(display, peer);
    {
        // Each client has its own event mask on a window: these selections are ours alone.
        x11::ScopedErrorTrap trap(display);
        XSelectInput(display, peer, FocusChangeMask);
        if (top != 0 && top != peer)
            XSelectInput(display, top, FocusChangeMask);
        if (trap.failed())
            return false;
    }
    onFocusChange = std::move(onChange);
    watchedFd = ConnectionNumber(display);
    juce::LinuxEventLoop::registerFdCallback(watchedFd,
                                             [this](int)
                                             {
                                                 if (readFocusEvents() && onFocusChange)
                                                     onFocusChange();
                                             });
    readFocusEvents();
    return true;
}

void X11KeyFocusSeam::drainFocusChanges()
{
    if (watchedFd >= 0)
        readFocusEvents();
}

bool X11KeyFocusSeam::readFocusEvents()
{
    // Focus moves inside the embedding (the page and JUCE's key proxy) reach neither the
    // editor's window nor the top-level: the client's own changes are selected once it exists.
    if (watchedClient == 0)
    {
        if (const Window client = findEmbeddedClient(); client != 0)
        {
            x11::ScopedErrorTrap trap(display);
            XSelectInput(display, client, FocusChangeMask);
            if (!trap.failed())
                watchedClient = client;
        }
    }
    bool focusChanged = false;
    while (XPending(display) > 0)
    {
        XEvent event{};
        XNextEvent(display, &event);
        focusChanged = focusChanged || event.type == FocusIn || event.type == FocusOut;
    }
    return focusChanged;
}

void X11KeyFocusSeam::settleSharedConnection(Window peer)
{
    if (shared == nullptr || shared == display)
        return;
    XSync(shared, False);
    if (XEventsQueued(shared, QueuedAlready) == 0 || peer == 0)
        return;
    // JUCE reads its connection when the socket is readable: an event of no meaning to it
    // makes it so, and JUCE then drains everything queued.
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = peer;
    wake.xclient.message_type = XInternAtom(display, "_QUILO_WAKE", False);
    wake.xclient.format = 32;
    x11::ScopedErrorTrap trap(display);
    XSendEvent(display, peer, False, NoEventMask, &wake);
}

bool X11KeyFocusSeam::pageHoldsKeyboardFocus()
{
    const auto [peer, focus] = peerAndFocus(display, hooks);
    if (focus == 0)
        return false;
    // The monitor asks this every 50 ms per editor: while the focus stays on one window, the
    // answer does too, and only the one focus query goes to the server (the walk up the window
    // tree costs a round trip per level, with the error trap's two more).
    if (focus == lastFocus && peer == lastPeer)
        return lastFocusInPage;
    lastFocus = focus;
    lastPeer = peer;
    lastFocusInPage = x11::isStrictDescendant(display, focus, peer);
    if (!lastFocusInPage)
        noteHostFocus(focus, peer);
    return lastFocusInPage;
}

unsigned long X11KeyFocusSeam::requestsSent() const
{
    return display != nullptr ? NextRequest(display) : 0;
}

void X11KeyFocusSeam::noteHostFocus(Window focus, Window peer)
{
    if (focus == hostFocus || focus == peer)
        return;
    const Window top = x11::findTopLevelWindow(display, peer);
    if (top != 0 && (focus == top || x11::isStrictDescendant(display, focus, top)))
        hostFocus = focus;
}

Window X11KeyFocusSeam::hostFocusToRestore(Window peer, Window top)
{
    if (hostFocus == 0 || hostFocus == top)
        return top;
    XWindowAttributes attributes{};
    {
        x11::ScopedErrorTrap trap(display);
        if (XGetWindowAttributes(display, hostFocus, &attributes) == 0 || trap.failed())
            attributes.map_state = IsUnmapped; // gone
    }
    const bool usable = attributes.map_state == IsViewable &&
                        x11::isStrictDescendant(display, hostFocus, top) &&
                        !x11::isStrictDescendant(display, hostFocus, peer);
    if (!usable)
        hostFocus = 0;
    return usable ? hostFocus : top;
}

Window X11KeyFocusSeam::findEmbeddedClient()
{
    const Window peer = hooks.peerWindow ? hooks.peerWindow() : 0;
    if (display == nullptr || peer == 0)
        return 0;
    for (auto child : x11::childrenBottomToTop(display, peer))
    {
        XWindowAttributes attributes{};
        {
            x11::ScopedErrorTrap trap(display);
            if (XGetWindowAttributes(display, child, &attributes) == 0 || trap.failed())
                continue;
        }
        if (attributes.c_class != InputOutput || attributes.map_state != IsViewable)
            continue;
        const auto grandChildren = x11::childrenBottomToTop(display, child);
        if (!grandChildren.empty())
            return grandChildren.front();
    }
    return 0;
}

bool X11KeyFocusSeam::pageReceivesKeys()
{
    const Window client = findEmbeddedClient();
    if (client == 0)
        return pageHoldsKeyboardFocus();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == client || x11::isStrictDescendant(display, focus, client);
}

juce::String X11KeyFocusSeam::returnKeyboardFocusToHost()
{
    lastFocus = 0; // the focus is about to move
    const Window peer = hooks.peerWindow ? hooks.peerWindow() : 0;
    if (display == nullptr || peer == 0)
        return "(none)";

    int revert = 0;
    XGetInputFocus(display, &takenFrom, &revert);

    // JUCE moves the X focus to its key proxy when its focused component changes, so that
    // happens first and the host window gets the last word.
    if (hooks.releaseComponentFocus)
        hooks.releaseComponentFocus();
    settleSharedConnection(peer);

    const Window top = x11::findTopLevelWindow(display, peer);
    const Window host = top != 0 ? hostFocusToRestore(peer, top) : 0;
    if (host != 0)
    {
        x11::ScopedErrorTrap trap(display);
        XSetInputFocus(display, host, RevertToParent, CurrentTime);
    }
    return "X11 window 0x" + juce::String::toHexString((juce::int64)takenFrom);
}

void X11KeyFocusSeam::returnKeyboardFocusToPage()
{
    lastFocus = 0; // the focus is about to move
    const Window taken = takenFrom;
    takenFrom = 0;
    // The click that focused the input usually brought the keyboard into the page by itself
    // (the embedded client asks JUCE for focus); then nothing is moved.
    if (display == nullptr || pageReceivesKeys())
        return;
    // JUCE's embedding gets the focus too, so that it does not take it back on its next
    // focus change; the X focus then goes straight to the embedded client's window, the one
    // that hands keys to the page (JUCE does the same when it focuses the embedding itself).
    if (hooks.focusPage)
        hooks.focusPage();
    settleSharedConnection(hooks.peerWindow ? hooks.peerWindow() : 0);
    Window target = findEmbeddedClient();
    if (target == 0)
        target = taken;
    if (target == 0)
        return;
    x11::ScopedErrorTrap trap(display);
    XSetInputFocus(display, target, RevertToParent, CurrentTime);
}

bool X11KeyFocusSeam::keyboardInEditorWindow()
{
    const auto [peer, focus] = peerAndFocus(display, hooks);
    if (focus == 0)
        return false;
    const Window top = x11::findTopLevelWindow(display, peer);
    return top != 0 && (focus == top || x11::isStrictDescendant(display, focus, top));
}

juce::String X11KeyFocusSeam::sendKeyToHost(const HostKey& key)
{
    const Window peer = hooks.peerWindow ? hooks.peerWindow() : 0;
    const int evdev = evdevCodeForDomCode(key.code);
    if (display == nullptr || peer == 0 || evdev == 0)
        return {};
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    const int keycode = evdev + 8; // evdev and libinput servers
    if (keycode < minKeycode || keycode > maxKeycode)
        return {};

    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window top = x11::findTopLevelWindow(display, peer);
    // With PointerRoot (no window manager) keys go to the window under the pointer, which is
    // the page's: the host would have had the key over its own part of the window.
    if (top == 0 || focus == None ||
        (focus != PointerRoot && focus != top && !x11::isStrictDescendant(display, focus, top)))
        return {}; // the user is typing somewhere else: nothing of theirs to deliver
    // Only the host's own windows get the key: inside any editor of this process (this one's or
    // another's docked in the same host window) the focus is a web view's window, a window of
    // its helper process, so the key goes to the top-level window instead.
    const Window target =
        (focus == PointerRoot || focus == peer || x11::isStrictDescendant(display, focus, peer) ||
         isInsideAnyEditorWindow(display, focus))
            ? top
            : focus;

    XEvent event{};
    auto& k = event.xkey;
    k.type = key.down ? 2 /* KeyPress, a macro JUCE undefines */ : KeyRelease;
    k.display = display;
    k.window = target;
    k.root = DefaultRootWindow(display);
    k.subwindow = None;
    k.time = CurrentTime;
    k.x = k.y = k.x_root = k.y_root = 0;
    k.state = (key.shift ? ShiftMask : 0u) | (key.control ? ControlMask : 0u) |
              (key.alt ? Mod1Mask : 0u) | (key.meta ? Mod4Mask : 0u);
    k.keycode = (unsigned)keycode;
    k.same_screen = True;
    {
        x11::ScopedErrorTrap trap(display);
        XSendEvent(display, target, True, key.down ? KeyPressMask : KeyReleaseMask, &event);
        if (trap.failed())
            return {};
    }
    return "X11 window 0x" + juce::String::toHexString((juce::int64)target);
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
            if (!child->hasKeyboardFocus(false))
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
    keyforward::install(std::make_unique<X11KeyFocusSeam>(display, std::move(hooks)), true,
                        &webView);
    if (!wasInstalled)
        diagLogf("[KEY_FWD] focus monitor installed (linux: X input focus, %s)",
                 display != nullptr ? "display open" : "no display");
}
} // namespace alc
