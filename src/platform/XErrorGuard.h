#pragma once

namespace alc
{
/**
    Keeps X errors about windows of other clients from ending the host while an editor is open.

    The editor's web view is a window of its helper process, embedded with XEmbed. When that
    process dies (killed, crashed, out of memory), the framework's later requests on the window
    (unembedding it when the editor closes) fail with BadWindow. In a plug-in nobody has
    installed an X error handler on the framework's connection, and Xlib's default handler exits
    the process: the whole host. A window of the host that went before the editor does the same.

    While at least one guard lives, errors on the framework's connection about a resource that
    this connection did not create (BadWindow, BadDrawable, BadMatch) are logged and ignored;
    every other error goes to the handler that was installed before (Xlib's, or the host's own).
    The handler is counted: one guard per editor (made once the editor has its window, when the
    framework's connection exists), the first installs it, the last removes it. A no-op
    without X.

    Message thread (construction and destruction).
*/
class XErrorGuard
{
public:
    XErrorGuard();
    ~XErrorGuard();
    XErrorGuard(const XErrorGuard&) = delete;
    XErrorGuard& operator=(const XErrorGuard&) = delete;

    /** Errors ignored since the process started (tests). */
    static int ignoredErrorCount();
};
} // namespace alc
