#pragma once

// X11 window helpers shared by the window chrome, the keyboard focus hand-back and the loading
// overlay. Everything here runs on the message thread.

#include <X11/Xlib.h>

#include <vector>

namespace alc::x11
{
/** Counts X errors raised on any connection while it lives, instead of letting Xlib's default
    handler end the process (a window the host destroyed under us is not fatal). Restores the
    previous handler. Message thread only; not nestable across threads. */
class ScopedErrorTrap
{
public:
    explicit ScopedErrorTrap(Display* display);
    ~ScopedErrorTrap();
    /** Syncs with the server and returns whether an error arrived since construction. */
    bool failed();

private:
    Display* display;
    using Handler = int (*)(Display*, XErrorEvent*);
    Handler previous = nullptr;
};

/** The window the window manager looks after: the nearest ancestor-or-self with WM_STATE, or,
    with no window manager, the ancestor just below the root. 0 when the window is gone. */
Window findTopLevelWindow(Display* display, Window window);

/** Whether `window` lies strictly inside `ancestor`'s subtree. */
bool isStrictDescendant(Display* display, Window window, Window ancestor);

/** Children of `parent` in stacking order, bottom first. */
std::vector<Window> childrenBottomToTop(Display* display, Window parent);

/** Sets "_GTK_THEME_VARIANT" (UTF8_STRING) on the window. */
bool setThemeVariant(Display* display, Window window, const char* variant);
} // namespace alc::x11
