#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/XErrorGuard.h"

#include "core/DiagnosticLog.h"

#include <X11/Xlibint.h>
#include <X11/Xproto.h>

#include <atomic>

namespace alc
{
namespace
{
int s_guards = 0; // message thread
XErrorHandler s_previous = nullptr;
std::atomic<Display*> s_display{ nullptr };
std::atomic<int> s_ignored{ 0 };

/** True when the resource was not allocated by this connection: a window of another client
    (a helper's embedded window, the host's own), which may be gone without notice. */
bool isForeignResource(Display* display, XID id)
{
    const auto* d = reinterpret_cast<_XDisplay*>(display);
    return id != 0 && (id & ~d->resource_mask) != d->resource_base;
}

int guardedHandler(Display* display, XErrorEvent* error)
{
    const bool ours = display == s_display.load();
    const bool aboutAForeignWindow = error->error_code == BadWindow ||
                                     error->error_code == BadDrawable ||
                                     error->error_code == BadMatch;
    if (ours && aboutAForeignWindow && isForeignResource(display, error->resourceid))
    {
        // Logged from whatever thread made the request; the log only queues the line.
        diagLogf("[EDITOR] X error ignored: code=%d request=%d resource=0x%lx",
                 (int)error->error_code, (int)error->request_code,
                 (unsigned long)error->resourceid);
        s_ignored.fetch_add(1);
        return 0;
    }
    if (s_previous != nullptr)
        return s_previous(display, error);
    return 0;
}

Display* frameworkDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace

XErrorGuard::XErrorGuard()
{
    ++s_guards;
    if (s_display.load() != nullptr)
        return; // installed already
    Display* display = frameworkDisplay();
    if (display == nullptr)
        return;
    s_display.store(display);
    s_previous = XSetErrorHandler(guardedHandler);
}

XErrorGuard::~XErrorGuard()
{
    if (--s_guards > 0)
        return;
    Display* display = s_display.load();
    if (display == nullptr)
        return;
    // Errors of requests already made arrive now, while the handler is still ours.
    XSync(display, False);
    const XErrorHandler current = XSetErrorHandler(s_previous);
    // Someone installed a handler after ours (and may chain to it): leave theirs in place, with
    // ours still behind it, rather than cut the chain.
    if (current != guardedHandler)
    {
        XSetErrorHandler(current);
        return;
    }
    s_display.store(nullptr);
    s_previous = nullptr;
}

int XErrorGuard::ignoredErrorCount()
{
    return s_ignored.load();
}
} // namespace alc
