// Default-browser lookup on Linux: the desktop id that the XDG MIME-apps files name for web
// links (read directly: asking xdg-settings means starting a shell script on every call), and
// which of the browsers we treat specially (the Chromium family) it names.
#include "platform/UrlOpener.h"

#include <cstdlib>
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

namespace
{
// The XDG base directories (only absolute entries count, as the base-directory rules say).
juce::StringArray xdgDirs(const char* variable, const juce::String& fallback)
{
    const char* value = std::getenv(variable);
    juce::StringArray dirs;
    dirs.addTokens(value != nullptr && *value != 0 ? juce::String::fromUTF8(value) : fallback, ":",
                   "");
    juce::StringArray absolute;
    for (const auto& d : dirs)
        if (d.startsWithChar('/'))
            absolute.add(d.trimCharactersAtEnd("/"));
    return absolute;
}

juce::String xdgHome(const char* variable, const char* belowHome)
{
    const auto dirs = xdgDirs(variable, {});
    if (!dirs.isEmpty())
        return dirs[0];
    const char* home = std::getenv("HOME");
    return home != nullptr && *home == '/' ? juce::String::fromUTF8(home) + belowHome
                                           : juce::String();
}

// A desktop id as it may stand in a MIME-apps file: a plain file name.
bool isPlainDesktopId(const juce::String& id)
{
    return id.endsWith(".desktop") && !id.containsAnyOf("/ \t\\") && !id.startsWith(".");
}

bool isInstalled(const juce::String& id, const juce::StringArray& applicationDirs)
{
    for (const auto& dir : applicationDirs)
        if (juce::File(dir + "/" + id).existsAsFile())
            return true;
    return false;
}

/** The ids listed for mimeType in the "[Default Applications]" group of one file. */
juce::StringArray defaultsIn(const juce::File& file, const juce::String& mimeType)
{
    juce::StringArray ids;
    if (!file.existsAsFile() || file.getSize() > 1024 * 1024)
        return ids;
    juce::StringArray lines;
    lines.addLines(file.loadFileAsString());
    bool inDefaults = false;
    for (const auto& raw : lines)
    {
        const auto line = raw.trim();
        if (line.startsWithChar('['))
        {
            inDefaults = line == "[Default Applications]";
            continue;
        }
        if (!inDefaults || !line.containsChar('='))
            continue;
        if (line.upToFirstOccurrenceOf("=", false, false).trim() != mimeType)
            continue;
        ids.addTokens(line.fromFirstOccurrenceOf("=", false, false), ";", "");
    }
    ids.trim();
    ids.removeEmptyStrings();
    return ids;
}
} // namespace

juce::String getDefaultBrowserBundleId()
{
    for (const char* mime : { "x-scheme-handler/http", "x-scheme-handler/https", "text/html" })
    {
        const auto id = urlopen::defaultApplicationFor(mime);
        if (id.isNotEmpty())
            return id;
    }
    return {};
}

namespace urlopen
{
juce::String defaultApplicationFor(const juce::String& mimeType)
{
    // The MIME-apps lookup order: the user's config, the system's config, then the
    // applications folders of the data directories (the older place), each with the
    // desktop-specific file ahead of the common one.
    const auto configHome = xdgHome("XDG_CONFIG_HOME", "/.config");
    const auto dataHome = xdgHome("XDG_DATA_HOME", "/.local/share");
    juce::StringArray listDirs, applicationDirs;
    if (configHome.isNotEmpty())
        listDirs.add(configHome);
    listDirs.addArray(xdgDirs("XDG_CONFIG_DIRS", "/etc/xdg"));
    if (dataHome.isNotEmpty())
        applicationDirs.add(dataHome + "/applications");
    for (const auto& d : xdgDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        applicationDirs.add(d + "/applications");
    listDirs.addArray(applicationDirs);

    juce::StringArray desktops;
    if (const char* current = std::getenv("XDG_CURRENT_DESKTOP"))
        desktops.addTokens(juce::String::fromUTF8(current).toLowerCase(), ":", "");
    desktops.removeEmptyStrings();

    for (const auto& dir : listDirs)
    {
        juce::StringArray files;
        for (const auto& desktop : desktops)
            if (!desktop.containsAnyOf("/."))
                files.add(dir + "/" + desktop + "-mimeapps.list");
        files.add(dir + "/mimeapps.list");
        for (const auto& path : files)
            for (const auto& id : defaultsIn(juce::File(path), mimeType))
                if (isPlainDesktopId(id) && isInstalled(id, applicationDirs))
                    return id;
    }
    return {};
}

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
