#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace alc
{
/** Any thread; returns at once. Queues url for the process-wide link opener, whose one
    thread opens it in the user's default browser. Callers pass only http and https URLs. The
    outcome is logged ("[LOGIN] open_url_native_start" and "[LOGIN] open_url_native_done") and
    handed to onDone, if given: on the opener's thread once the launch is known to have worked
    or failed, or at once on the caller's thread with false when too many links wait. onDone is
    not called for a link that urlopen::shutdown() drops or cuts short. */
void openUrlAsync(const juce::String& url, std::function<void(bool opened)> onDone = {});

/** Any thread; returns at once. Shows folder (an absolute path) in the desktop's file manager
    (xdg-open of the folder) on the same opener thread and queue as openUrlAsync, with the same
    bounds and the same onDone. */
void openFolderAsync(const juce::File& folder, std::function<void(bool opened)> onDone = {});

/** Any thread; reads a few small files, starts no process. The default web browser's desktop
    id (for example "google-chrome.desktop") as the XDG MIME-apps files name it for
    "x-scheme-handler/http" (then "https", then "text/html"), skipping ids that are not
    installed; empty when there is none. */
juce::String getDefaultBrowserBundleId();

namespace urlopen
{
/** How long a launched opener is watched for a quick failure. Still running after this, it
    counts as opening the page and is never started again. */
constexpr int kQuickExitWindowMs = 3000;
/** Links waiting for the opener at most; more are dropped with a log line. */
constexpr size_t kMaxQueuedLinks = 4;

/** The MIME-apps lookup behind getDefaultBrowserBundleId for one MIME type. */
juce::String defaultApplicationFor(const juce::String& mimeType);

/** Tests: waits until the link opener has opened every queued link. */
bool waitUntilIdle(int timeoutMs);

/** Stops the link opener: queued links are dropped and the launch in flight stops watching
    (its program goes on). Returns once the opener's thread has ended (a few tens of
    milliseconds plus a fork). A link queued afterwards starts a new thread. Also done when the
    process-wide opener is destroyed. Any thread but the opener's own. */
void shutdown();

/** A browser of the Chromium family, told by its desktop id. The macOS bundle-id prefixes map
    to the desktop ids these browsers install on Linux; Vivaldi alone is compared whole. */
bool isChromiumFamily(const juce::String& desktopId);

/** The executable a desktop id launches ("google-chrome.desktop" -> "google-chrome"). */
juce::String executableForDesktopId(const juce::String& desktopId);

/** True when a process of that browser runs for any user (scans /proc). */
bool isBrowserRunning(const juce::String& desktopId);

/** The body of openUrlAsync's thread, exposed so tests can wait for it. Returns the result
    printed in the done line. */
bool openUrlBlocking(const juce::String& url);
} // namespace urlopen
} // namespace alc
