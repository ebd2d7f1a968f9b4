/*
 * Deletes leftover helper executables from a folder in two passes. The first collects files by
 * name alone; the second checks each one's type, owner, age and whether a process runs it, and
 * unlinks those that pass. The scan of running processes happens once, between the passes, and
 * only when there are candidates.
 */
#include "platform/StaleHelperSweep.h"

#include "core/DiagnosticLog.h"
#include "core/DirectoryWalk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace alc
{
namespace
{
bool isHelperName(const char* name)
{
    static constexpr const char* kPrefix = "temp_";
    static constexpr const char* kSuffix = "_juce_linux_subprocess";
    const auto length = std::strlen(name);
    const auto prefix = std::strlen(kPrefix), suffix = std::strlen(kSuffix);
    // The strict comparison demands at least one character between prefix and suffix.
    return length > prefix + suffix && std::strncmp(name, kPrefix, prefix) == 0 &&
           std::strcmp(name + length - suffix, kSuffix) == 0;
}

/** Device and inode of the program of every process this user may inspect (its own, which are
    the ones that run helpers from its files). */
std::set<std::pair<dev_t, ino_t>> runningPrograms()
{
    std::set<std::pair<dev_t, ino_t>> programs;
    walkDirectory(std::string("/proc"), false,
                  [&](const WalkEntry& entry)
                  {
                      if (!entry.isDirectory || entry.name[0] < '0' || entry.name[0] > '9')
                          return true;
                      struct stat st
                      {
                      };
                      // stat follows the exe link to the program file itself. Processes whose link
                      // cannot be read are left out of the set.
                      if (::stat((entry.path + "/exe").c_str(), &st) == 0)
                          programs.emplace(st.st_dev, st.st_ino);
                      return true;
                  });
    return programs;
}
} // namespace

int sweepStaleHelperExecutables(const juce::File& folder, double minAgeSeconds)
{
    std::vector<std::string> candidates;
    walkDirectory(folder.getFullPathName().toStdString(), false,
                  [&](const WalkEntry& entry)
                  {
                      if (!entry.isDirectory && isHelperName(entry.name))
                          candidates.push_back(entry.path);
                      return true;
                  });
    if (candidates.empty())
        return 0;

    const auto running = runningPrograms();
    const auto now = std::time(nullptr);
    int removed = 0;
    for (const auto& path : candidates)
    {
        struct stat st
        {
        };
        // lstat does not follow links, so a symbolic link with a helper's name fails the
        // regular-file test and stays.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // A modification time in the future gives a negative age, so with the default minimum such
        // a file is kept.
        if ((double)(now - st.st_mtime) < minAgeSeconds)
            continue;
        // Compared by device and inode, so the path under which the process was started does not
        // matter.
        if (running.count({ st.st_dev, st.st_ino }) != 0)
            continue;
        if (::unlink(path.c_str()) == 0)
            ++removed;
    }
    if (removed > 0)
        diagLogf("[STARTUP] removed %d stale web view helper file(s) from %s", removed,
                 folder.getFullPathName().toRawUTF8());
    return removed;
}
} // namespace alc
