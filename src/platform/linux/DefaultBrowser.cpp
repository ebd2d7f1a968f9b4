// Default-browser lookup on Linux: the desktop id that xdg-settings reports, and which of the
// browsers we treat specially (the Chromium family) it names.
#include "platform/UrlOpener.h"
#include "platform/linux/Spawn.h"

#include <dirent.h>

namespace alc
{
namespace
{
struct ChromiumBrowser
{
    const char* desktopId; // prefix of the desktop id (or the whole id when wholeId)
    bool wholeId;
    const char* processName; // what the running browser is called in /proc/<pid>/comm
};

// The Linux desktop ids of the browsers that macOS names by these bundle ids:
// com.google.Chrome, com.brave.Browser, com.microsoft.edgemac, com.operasoftware.Opera, and
// com.vivaldi.Vivaldi (compared whole there as here). company.thebrowser (Arc) ships no Linux
// build, so it has no entry.
// A process that has exited but was not reaped yet keeps its name in /proc: it is not a
// running browser.
bool isZombie(const juce::String& pid)
{
    const auto stat = juce::File("/proc/" + pid + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf(") ", false, false).trimStart();
    return state.startsWithChar('Z') || state.startsWithChar('X');
}

constexpr ChromiumBrowser kChromiumBrowsers[] = {
    { "google-chrome", false, "chrome" },
    { "brave-browser", false, "brave" },
    { "microsoft-edge", false, "msedge" },
    { "opera", false, "opera" },
    { "vivaldi-stable.desktop", true, "vivaldi-bin" },
};

const ChromiumBrowser* findChromium(const juce::String& desktopId)
{
    for (const auto& browser : kChromiumBrowsers)
    {
        const bool match = browser.wholeId ? desktopId == browser.desktopId
                                           : desktopId.startsWith(browser.desktopId);
        if (match)
            return &browser;
    }
    return nullptr;
}

constexpr int kCommLength = 15; // the kernel keeps 15 characters of a process name
} // namespace

juce::String getDefaultBrowserBundleId()
{
    const auto program = spawn::findOnPath("xdg-settings");
    if (program.isEmpty())
        return {};

    spawn::Options options;
    options.captureStdout = true;
    const auto result = spawn::run(program, { "get", "default-web-browser" }, options);
    if (!result.succeeded())
        return {};

    // One line is expected; anything with a path separator or blank is not a desktop id.
    const auto id = result.stdoutText.upToFirstOccurrenceOf("\n", false, false).trim();
    if (id.containsAnyOf("/ \t"))
        return {};
    return id;
}

namespace urlopen
{
bool isChromiumFamily(const juce::String& desktopId)
{
    return desktopId.isNotEmpty() && findChromium(desktopId) != nullptr;
}

juce::String executableForDesktopId(const juce::String& desktopId)
{
    return desktopId.endsWith(".desktop") ? desktopId.dropLastCharacters(8) : desktopId;
}

bool isBrowserRunning(const juce::String& desktopId)
{
    if (desktopId.isEmpty())
        return false;

    const auto* chromium = findChromium(desktopId);
    const juce::String processName = (chromium != nullptr ? juce::String(chromium->processName)
                                                          : executableForDesktopId(desktopId))
                                         .substring(0, kCommLength);
    if (processName.isEmpty())
        return false;

    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;

    bool running = false;
    while (auto* entry = ::readdir(proc))
    {
        const juce::String name(entry->d_name);
        if (!name.containsOnly("0123456789"))
            continue;
        const auto comm = juce::File("/proc/" + name + "/comm").loadFileAsString().trim();
        if (comm == processName && !isZombie(name))
        {
            running = true;
            break;
        }
    }
    ::closedir(proc);
    return running;
}
} // namespace urlopen
} // namespace alc
