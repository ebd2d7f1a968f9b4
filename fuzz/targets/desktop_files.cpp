// The default-browser lookup on arbitrary desktop files and variables: the user's and the
// desktop's MIME-apps files (as regular files, named pipes, links to /dev/zero, folders), the
// installed desktop entries (whose Exec= lines would run a command), XDG_CURRENT_DESKTOP and
// an extra config folder entry, both possibly not UTF-8. About one input in 256 (and every one that
// ends in "L") also opens a link for real, with fake programs that record their arguments as the
// only programs on PATH.
//
// Invariants: the lookup never blocks, starts no program and runs no Exec= command; the id it
// returns is a plain installed desktop file name that one of the files lists; opening a link
// starts only xdg-open or the chosen entry's executable, each with the URL as its one argument
// and no shell (the URL's command substitutions never run).
#include "FuzzSupport.h"

#include "core/Utf8.h"
#include "platform/UrlOpener.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using fuzz::require;

namespace
{
const char* const kKnownIds[] = { "google-chrome.desktop", "brave-browser.desktop",
                                  "firefox-esr.desktop", "vivaldi-stable.desktop" };
// Fake programs: the opener and the executables of the Chromium-family ids above.
const char* const kPrograms[] = { "xdg-open", "google-chrome", "brave-browser", "vivaldi-stable" };

std::string pathOf(const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    require(fd >= 0, "fixture file created");
    require(::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size(), "fixture written");
    ::close(fd);
}

std::string readBytes(const std::string& path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;)
        out.append(buffer, (size_t)n);
    ::close(fd);
    return out;
}

/** What stands at path: kind 0-3 a regular file with bytes, 4 a named pipe, 5 a link to
    /dev/zero, 6 a folder, 7 nothing. */
void place(const std::string& path, int kind, const std::string& bytes)
{
    if (kind <= 3)
        writeBytes(path, bytes);
    else if (kind == 4)
        require(::mkfifo(path.c_str(), 0644) == 0, "pipe made");
    else if (kind == 5)
        require(::symlink("/dev/zero", path.c_str()) == 0, "link made");
    else if (kind == 6)
        require(::mkdir(path.c_str(), 0755) == 0, "folder made");
}

// Valid UTF-8 only: the harness empties its scratch folder with JUCE's recursive delete. (An
// entry that is not UTF-8 could never be chosen anyway: ids are checked before the lookup.)
bool isPlainName(const std::string& name)
{
    return alc::utf8::isValid(name) && !name.empty() && name != "." && name != ".." &&
           name.size() < 200 && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

juce::File canary()
{
    return fuzz::home().getChildFile("canary");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto scratch = fuzz::freshScratch();
    const auto config = scratch.getChildFile("config"), etc = scratch.getChildFile("etc");
    const auto share = scratch.getChildFile("share"), bin = scratch.getChildFile("bin");
    for (const auto& f : { config, etc, share.getChildFile("applications"), bin })
        require(f.createDirectory().wasOk(), "folder made");

    // A launch costs a fork and a program start (about 70 ms here): one input in 256, by a
    // hash of the whole input so that mutants of a launching input rarely launch again.
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    const bool launch = hash % 256 == 0 && std::getenv("QUILO_FUZZ_NO_LAUNCH") == nullptr;
    const auto desktop = in.ConsumeRandomLengthString(32);
    const auto extraDir = in.ConsumeRandomLengthString(32);
    ::setenv("XDG_CONFIG_HOME", pathOf(config).c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (pathOf(etc) + ":" + extraDir).c_str(), 1);
    ::setenv("XDG_DATA_HOME", pathOf(scratch.getChildFile("none")).c_str(), 1);
    ::setenv("XDG_DATA_DIRS", pathOf(share).c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", desktop.c_str(), 1);
    ::setenv("PATH", pathOf(bin).c_str(), 1);

    // Desktop entries whose commands, if anything ran them, would leave the canary.
    const auto execLine = "\nExec=/usr/bin/touch " + pathOf(canary()) + " %u\n";
    auto entryName = in.ConsumeRandomLengthString(48);
    std::vector<std::string> installed(std::begin(kKnownIds), std::end(kKnownIds));
    if (isPlainName(entryName))
        installed.push_back(entryName);
    for (const auto& id : installed)
        writeBytes(pathOf(share.getChildFile("applications")) + "/" + id,
                   "[Desktop Entry]\n" + in.ConsumeRandomLengthString(128) + execLine);

    // The MIME-apps files: the user's, the desktop-specific one, the system's.
    std::string listed;
    const std::string lists[] = { pathOf(config) + "/mimeapps.list",
                                  pathOf(config) + "/gnome-mimeapps.list",
                                  pathOf(etc) + "/mimeapps.list" };
    for (const auto& list : lists)
    {
        const int kind = in.ConsumeIntegralInRange(0, 7);
        auto bytes = list == lists[2] ? in.ConsumeRemainingBytesAsString()
                                      : in.ConsumeRandomLengthString(512);
        place(list, kind, bytes);
        if (kind <= 3)
            listed += bytes;
    }

    // The lookup: files only, no program.
    const auto id = alc::getDefaultBrowserBundleId();
    require(!canary().exists(), "no Exec= command ran");
    require(readBytes(pathOf(bin) + "/calls").empty(), "the lookup started no program");
    if (id.isNotEmpty())
    {
        const auto raw = id.toStdString();
        require(id.endsWith(".desktop") && !id.containsAnyOf("/ \t\\") && !id.startsWith("."),
                "the id is a plain desktop file name");
        require(share.getChildFile("applications").getChildFile(id).existsAsFile(),
                "the id is installed");
        require(listed.find(raw) != std::string::npos, "the id is listed in a file");
    }

    if (launch)
    {
        const auto calls = pathOf(bin) + "/calls";
        for (const auto* program : kPrograms)
            writeBytes(pathOf(bin) + "/" + program,
                       std::string("#!/bin/sh\n{ echo \"--- ") + program +
                           " $#\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" + calls +
                           "'\nexit 0\n");
        const auto marker = pathOf(canary());
        const juce::String url = "https://127.0.0.1/x?a=$(touch " + juce::String(marker) +
                                 ")&b=`touch " + juce::String(marker) + "`;touch " +
                                 juce::String(marker);
        alc::urlopen::openUrlBlocking(url);
        require(!canary().exists(), "no shell ran the URL");

        // Each program writes its header and its arguments; they must all be done by now
        // (openUrlBlocking watches each launch until it ends or for three seconds).
        const auto expectedBrowser = alc::urlopen::executableForDesktopId(id).toStdString();
        const auto lines =
            juce::StringArray::fromLines(juce::String::fromUTF8(readBytes(calls).c_str()));
        int headers = 0;
        int i = 0;
        while (i < lines.size() && !(lines[i].isEmpty() && i == lines.size() - 1))
        {
            require(lines[i].startsWith("--- "), "a call starts with its header");
            ++headers;
            const auto program = lines[i]
                                     .fromFirstOccurrenceOf("--- ", false, false)
                                     .upToFirstOccurrenceOf(" ", false, false)
                                     .toStdString();
            require(program == "xdg-open" || program == expectedBrowser,
                    "only xdg-open or the chosen entry's executable started");
            require(lines[i].endsWith(" 1"), "one argument");
            require(i + 1 < lines.size() && lines[i + 1] == url, "the argument is the URL");
            i += 2;
        }
        require(headers >= 1 && headers <= 2, "one launch, and one fallback at most");
    }
    return 0;
}
