#include "FuzzSupport.h"

#include "core/DiagnosticLog.h"
#include "core/DirectoryWalk.h"
#include "platform/CredentialStore.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace alc
{
// The fuzz targets run without an operating system credential store: settings behave as on a
// machine where none can be reached.
std::unique_ptr<CredentialStore> CredentialStore::createDefault(const juce::File&)
{
    return nullptr;
}
} // namespace alc

namespace fuzz
{
namespace
{
juce::File& homeFolder()
{
    static juce::File folder;
    return folder;
}

void collect(const std::string& path, juce::Array<juce::File>& out)
{
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return;
    while (const auto* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const auto child = path + "/" + name;
        out.add(juce::File(juce::String::fromUTF8(child.c_str())));
        struct stat info
        {
        };
        if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            collect(child, out);
    }
    ::closedir(dir);
}
} // namespace

void fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void initialise(bool withMessageManager)
{
    // Memory-backed where there is such a folder: several targets write files for every input.
    char shm[] = "/dev/shm/quilo-fuzz-XXXXXX";
    char tmp[] = "/tmp/quilo-fuzz-XXXXXX";
    const char* made = juce::File("/dev/shm").isDirectory() ? ::mkdtemp(shm) : nullptr;
    if (made == nullptr)
        made = ::mkdtemp(tmp);
    require(made != nullptr, "private home created");
    ::setenv("HOME", made, 1);
    for (const auto* variable :
         { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_MUSIC_DIR" })
        ::unsetenv(variable);
    homeFolder() = juce::File(made);

    // The log first: with a message thread it would ask the desktop for its displays.
    alc::DiagnosticLog::getInstance();
    if (withMessageManager)
        juce::MessageManager::getInstance();

    // The folder goes when the process ends normally; a crash leaves it for the post-mortem.
    std::atexit([] { homeFolder().deleteRecursively(); });
}

juce::File home()
{
    return homeFolder();
}

juce::File freshScratch()
{
    const auto scratch = homeFolder().getChildFile("scratch");
    // Emptied with the project's own removal (names as bytes, links not followed, a handful of
    // system calls per entry) rather than the framework's recursive delete, whose directory
    // iterator took a quarter of the desktop target's time for a dozen entries per input.
    if (scratch.isDirectory())
        require(alc::removeContents(scratch.getFullPathName().toStdString()),
                "scratch folder emptied");
    else
        require(scratch.createDirectory().wasOk(), "scratch folder created");
    return scratch;
}

void writeFile(const juce::File& file, const juce::String& text)
{
    require(file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText(text),
            "fixture file written");
}

void writeFile(const juce::File& file, const juce::MemoryBlock& bytes)
{
    require(file.getParentDirectory().createDirectory().wasOk(), "fixture folder made");
    const bool written = bytes.isEmpty() ? file.deleteFile() && file.create().wasOk()
                                         : file.replaceWithData(bytes.getData(), bytes.getSize());
    require(written, "fixture file written");
}

bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto* x = static_cast<const char*>(a.getData());
    const auto* y = static_cast<const char*>(b.getData());
    return a.getSize() == b.getSize() && std::equal(x, x + a.getSize(), y);
}

juce::String textOf(const std::uint8_t* data, std::size_t size)
{
    const std::string copy(reinterpret_cast<const char*>(data), size);
    return juce::String::fromUTF8(copy.c_str(), (int)copy.size());
}

juce::Array<juce::File> everythingBelow(const juce::File& folder)
{
    juce::Array<juce::File> out;
    collect(folder.getFullPathName().toStdString(), out);
    return out;
}
} // namespace fuzz
