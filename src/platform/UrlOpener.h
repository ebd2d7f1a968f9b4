#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace alc
{
/** Any thread; returns at once. Opens url in the user's default browser on a short-lived
    background thread. Callers pass only http and https URLs. The outcome is logged only
    ("[LOGIN] open_url_native_start" and "[LOGIN] open_url_native_done"). */
void openUrlAsync(const juce::String& url);

/** Any thread; blocks for as long as `xdg-settings get default-web-browser` takes (bounded by
    the spawn time limit). The default browser's desktop id (for example
    "google-chrome.desktop"), or empty when there is none or it cannot be asked. */
juce::String getDefaultBrowserBundleId();

namespace urlopen
{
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
