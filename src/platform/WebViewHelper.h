#pragma once

namespace alc
{
/**
    Starts the web view's helper process ahead of time, so that the next editor's web view takes
    it instead of starting one: on Linux that is the framework's GTK/WebKit child process with its
    WebKit processes, the bulk of an editor's opening time. The framework keeps at most one
    waiting, owns it and ends it when it shuts down (when the plug-in's module goes).

    Called when a plug-in instance is created (delayed by kPrepareDelayMs, so that a host that
    only scans the plug-in and unloads it starts none) and when an editor closes (for the next
    opening); not in the Standalone, whose one editor lives as long as the application. While
    an editor is open one helper waits for the next editor (about 75 MB with WebKit's two
    processes), so that another instance's editor or a reopened one comes up as fast. Does nothing
   when one is already waiting, without a display, on platforms without such a process, or with a
   framework tree that lacks this ability. Any thread (the delay runs on the message thread).
*/
void prepareWebViewHelperSoon();

/** The delay of prepareWebViewHelperSoon(), in milliseconds. */
constexpr int kPrepareDelayMs = 1000;

/** Starts it at once (what the delay leads to), and connects the framework to the display if
    it is not yet. Message thread. */
void prepareWebViewHelperNow();

/** The process id of the helper waiting to be taken, or 0 (tests). Message thread. */
int getWaitingWebViewHelperId();
} // namespace alc
