#pragma once

#include <functional>

namespace juce
{
class WebBrowserComponent;
}

namespace alc
{
/**
    Starts the web view's helper process ahead of time, so that the next editor's web view takes
    it instead of starting one: on Linux that is the framework's GTK/WebKit child process with its
    WebKit processes, the bulk of an editor's opening time. The framework keeps at most one
    waiting, owns it and ends it when it shuts down (when the plug-in's module goes).

    Called when a plug-in instance is created (hosts often open the editor right after
    inserting the plug-in) and when an editor closes (for the next opening); not in the
    Standalone, whose one editor lives as long as the application. One helper waits while the
    module is loaded (about 75 MB with WebKit's two processes), so that every next editor, of
    this instance or another, comes up as fast. A host that only scans the plug-in pays for
    starting it (a few milliseconds) and for ending it at the module's exit.

    A helper that waits unused for kSpareHelperUnusedSeconds is ended (its memory given back);
    each call starts that count anew. The first call in a process also loads WebKit's libraries
    on a worker thread and sets up the framework's desktop, so that the first editor does not
    pay for either on the message thread.

    Does nothing when one is already waiting, without a display, on platforms without such a
    process, or with a framework tree that lacks this ability. Any thread: on the message
    thread it starts at once, from another thread it is posted there.
*/
void prepareWebViewHelperSoon();

/** How long a helper started ahead of time waits for an editor before it is ended. Half a
    minute covers inserting a plug-in and opening it, and closing an editor and opening it
    again; after that an idle plug-in holds none of the helper's memory (its first opening
    then starts a helper of its own, without holding the message thread). */
constexpr int kSpareHelperUnusedSeconds = 30;

/** Runs a step of opening a web view later on the message thread: steps run one per
    message-loop turn, in the order posted, each at least a millisecond after the one before.
    Editors opened in one host callback (a session with several plug-in windows) then make
    their web views in turns of their own, and the host's own work (timers, repaints) runs
    between them. A step that refers to an editor holds a weak reference to it. Steps not run
    by the framework's shutdown are dropped. Message thread. */
void postWebViewStep(std::function<void()> step);

/** Starts it at once. Message thread. */
void prepareWebViewHelperNow();

/** The process id of the helper waiting to be taken, or 0 (tests). Message thread. */
int getWaitingWebViewHelperId();

/** True when the process that shows this web view has ended (killed, crashed, out of memory)
    or never started: the web view shows nothing more until it is made anew. False on
    platforms without such a process and with a framework tree that cannot tell. Message
    thread. */
bool hasWebViewHelperEnded(const juce::WebBrowserComponent& webView);
} // namespace alc
