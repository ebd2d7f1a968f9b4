// Default-browser lookup on Linux: the desktop id that the XDG MIME-apps files name for web
// links (read directly: asking xdg-settings means starting a shell script on every call), and
// which of the browsers we treat specially (the Chromium family) it names.
//
// Everything read here comes from the user's desktop (files, environment variables, other
// processes' names in /proc): bytes are checked as strict UTF-8 before any JUCE string sees
// them (JUCE's decoder reads past the end of a cut or false sequence), and files are read
// through the bounded reader (a named pipe or a link to /dev/zero in a file's place).
#include "core/DiagnosticLog.h"
#include "core/RegularFileReader.h"
#include "core/Utf8.h"
#include "platform/UrlOpener.h"

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <string_view>
#include <vector>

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
constexpr size_t kMaxProcFileBytes = 4096;

bool isZombie(const std::string& pid)
{
    // "pid (comm) state ...": the name may hold anything, the state follows its last ") ".
    const auto stat = readRegularFile("/proc/" + pid + "/stat", kMaxProcFileBytes);
    const auto text = stat.text();
    const auto at = text.rfind(") ");
    if (!stat.ok() || at == std::string_view::npos)
        return false;
    const auto state = text.find_first_not_of(' ', at + 2);
    return state != std::string_view::npos && (text[state] == 'Z' || text[state] == 'X');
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
/** An environment variable's value when it is set, not empty and valid UTF-8. */
std::string_view environmentText(const char* variable)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == 0 || !utf8::isValid(value))
        return {};
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;)
    {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::string_view trimmed(std::string_view text)
{
    const auto isSpace = [](char c)
    { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The XDG base directories (only absolute entries count, as the base-directory rules say; an
// entry that is not UTF-8 cannot be a juce::File and is left out).
juce::StringArray xdgDirs(const char* variable, std::string_view fallback)
{
    auto value = environmentText(variable);
    if (value.empty())
        value = fallback;
    juce::StringArray absolute;
    for (auto dir : split(value, ':'))
    {
        while (dir.size() > 1 && dir.back() == '/')
            dir.remove_suffix(1);
        if (!dir.empty() && dir.front() == '/')
            absolute.add(utf8::toJuceString(dir));
    }
    absolute.removeEmptyStrings();
    return absolute;
}

juce::String xdgHome(const char* variable, const char* belowHome)
{
    const auto dirs = xdgDirs(variable, {});
    if (!dirs.isEmpty())
        return dirs[0];
    const auto home = environmentText("HOME");
    return !home.empty() && home.front() == '/' ? utf8::toJuceString(home) + belowHome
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

// Far above any real MIME-apps file.
constexpr size_t kMaxMimeAppsBytes = 1024 * 1024;

/** The ids listed for mimeType in the "[Default Applications]" group of one file. The file is
    parsed as bytes; a line that is not UTF-8 is skipped, so only checked text becomes a JUCE
    string. */
juce::StringArray defaultsIn(const juce::String& path, const juce::String& mimeType)
{
    juce::StringArray ids;
    const auto file = readRegularFile(path.toStdString(), kMaxMimeAppsBytes);
    if (!file.ok())
    {
        if (file.status != FileBytes::Status::missing)
            diagLogf("[LOGIN] default browser: %s skipped (%s)", path.toRawUTF8(),
                     file.reason().c_str());
        return ids;
    }
    const auto wanted = mimeType.toStdString();
    bool inDefaults = false;
    for (const auto raw : split(file.text(), '\n'))
    {
        if (!utf8::isValid(raw))
            continue;
        const auto line = trimmed(raw);
        if (!line.empty() && line.front() == '[')
        {
            inDefaults = line == "[Default Applications]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inDefaults || equals == std::string_view::npos)
            continue;
        if (trimmed(line.substr(0, equals)) != wanted)
            continue;
        for (const auto id : split(line.substr(equals + 1), ';'))
            if (const auto name = trimmed(id); !name.empty())
                ids.add(utf8::toJuceString(name));
    }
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

    // A value that is not UTF-8 names no desktop.
    juce::StringArray desktops;
    for (const auto desktop : split(environmentText("XDG_CURRENT_DESKTOP"), ':'))
        if (!desktop.empty())
            desktops.add(utf8::toJuceString(desktop).toLowerCase());

    for (const auto& dir : listDirs)
    {
        juce::StringArray files;
        for (const auto& desktop : desktops)
            if (!desktop.containsAnyOf("/."))
                files.add(dir + "/" + desktop + "-mimeapps.list");
        files.add(dir + "/mimeapps.list");
        for (const auto& path : files)
            for (const auto& id : defaultsIn(path, mimeType))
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
    // The kernel cuts names at 15 bytes (possibly inside a character): compared as bytes.
    auto processName = (chromium != nullptr ? juce::String(chromium->processName)
                                            : executableForDesktopId(desktopId))
                           .toStdString();
    if (processName.size() > (size_t)kCommLength)
        processName.resize((size_t)kCommLength);
    if (processName.empty())
        return false;

    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;

    bool running = false;
    while (auto* entry = ::readdir(proc))
    {
        const std::string name(entry->d_name);
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Any process may name itself with any bytes: never a JUCE string.
        const auto comm = readRegularFile("/proc/" + name + "/comm", kMaxProcFileBytes);
        if (comm.ok() && trimmed(comm.text()) == processName && !isZombie(name))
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
