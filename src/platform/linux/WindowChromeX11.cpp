/*
 * Finds the X11 window that the window manager handles for a JUCE component and asks for its dark
 * title bar by setting a GTK property on it. tintHostWindowChrome opens its own display
 * connection, climbs the window tree from the component's native handle, writes the property and
 * closes the connection. Each tree or property helper runs under a ScopedErrorTrap, because a
 * window of the host can disappear between two requests. The traps share one file-wide error
 * counter, which relies on everything staying on one thread.
 */
#include "platform/linux/WindowChromeX11.h"

#include "core/DiagnosticLog.h"
#include "platform/WindowChrome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>

#include <cstring>

namespace alc::x11
{
namespace
{
// Xlib's error handler gets no user pointer, so the count lives here. Each new trap zeroes it, so
// failed() covers errors since the latest trap was built: read an outer trap's result before
// calling a helper that opens its own.
int s_trappedErrors = 0;

int countError(Display*, XErrorEvent*)
{
    ++s_trappedErrors;
    return 0;
}
} // namespace

ScopedErrorTrap::ScopedErrorTrap(Display* d) : display(d)
{
    // Flushes out errors of earlier requests while the previous handler is still installed, so
    // they are not counted against this trap.
    XSync(display, False);
    s_trappedErrors = 0;
    previous = XSetErrorHandler(countError);
}

ScopedErrorTrap::~ScopedErrorTrap()
{
    // Errors arrive asynchronously. Without this round trip, a late one would reach the restored
    // handler, and Xlib's default handler ends the process.
    XSync(display, False);
    XSetErrorHandler(previous);
}

bool ScopedErrorTrap::failed()
{
    XSync(display, False);
    return s_trappedErrors > 0;
}

Window findTopLevelWindow(Display* display, Window window)
{
    ScopedErrorTrap trap(display);
    // True means "only if it exists": the atom is None when no client has ever interned it, and
    // the walk then simply climbs to just below the root.
    const Atom wmState = XInternAtom(display, "WM_STATE", True);
    Window current = window;

    for (int depth = 0; depth < 64 && current != 0; ++depth)
    {
        if (wmState != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // A requested length of 0 asks only whether the property exists: type stays None when
            // it does not. Xlib may still allocate a buffer, hence the XFree.
            if (XGetWindowProperty(display, current, wmState, 0, 0, False, AnyPropertyType, &type,
                                   &format, &items, &after, &data) == Success &&
                data != nullptr)
                XFree(data);
            if (type != None)
                return current;
        }

        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree(children);
        if (parent == 0 || parent == root)
            return trap.failed() ? 0 : current;
        current = parent;
    }
    return 0;
}

bool isStrictDescendant(Display* display, Window window, Window ancestor)
{
    ScopedErrorTrap trap(display);
    Window current = window;
    for (int depth = 0; depth < 64 && current != 0; ++depth)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree(children);
        // Compared before the root check, so passing the root as ancestor gives true. The window
        // itself is not compared, which makes the test strict.
        if (parent == ancestor)
            return true;
        if (parent == 0 || parent == root)
            return false;
        current = parent;
    }
    return false;
}

std::vector<Window> childrenBottomToTop(Display* display, Window parent)
{
    ScopedErrorTrap trap(display);
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    // On failure children stays null and the result is empty, the same answer as for a window
    // without children.
    if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) != 0)
        result.assign(children, children + count);
    if (children != nullptr)
        XFree(children);
    return result;
}

bool setThemeVariant(Display* display, Window window, const char* variant)
{
    ScopedErrorTrap trap(display);
    const Atom property = XInternAtom(display, "_GTK_THEME_VARIANT", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(variant), (int)std::strlen(variant));
    // XChangeProperty has no reply; the sync inside failed() is what reveals a window that is
    // already gone.
    return !trap.failed();
}
} // namespace alc::x11

namespace alc
{
void tintHostWindowChrome(juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
    {
        diagLogf("[UI-CHROME] tintHostWindowChrome: peer null");
        return;
    }
    const auto handle = (Window)(juce::pointer_sized_uint)peer->getNativeHandle();
    if (handle == 0)
    {
        diagLogf("[UI-CHROME] tintHostWindowChrome: nsView nil");
        return;
    }

    // Window ids are valid across connections to the same server, so the peer's handle can be used
    // here. The property belongs to the window and outlives this connection.
    Display* display = XOpenDisplay(nullptr);
    const Window topLevel = display != nullptr ? x11::findTopLevelWindow(display, handle) : 0;
    if (topLevel == 0)
    {
        diagLogf("[UI-CHROME] tintHostWindowChrome: window nil (track-pinned)");
        if (display != nullptr)
            XCloseDisplay(display);
        return;
    }

    if (x11::setThemeVariant(display, topLevel, "dark"))
        diagLogf("[UI-CHROME] tintHostWindowChrome: _GTK_THEME_VARIANT = dark (window 0x%lx)",
                 (unsigned long)topLevel);
    else
        diagLogf("[UI-CHROME] tintHostWindowChrome: setting _GTK_THEME_VARIANT failed (window "
                 "0x%lx)",
                 (unsigned long)topLevel);
    XCloseDisplay(display);
}
} // namespace alc
