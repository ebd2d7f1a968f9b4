/*
 * Lists folder trees and deletes them with POSIX directory calls, and creates folders with
 * retries. The listing recurses through one shared path string and a set of device and inode pairs
 * that marks the folders already entered. Deletion instead works from open folder descriptors:
 * removeEntry handles one name and removeBelow a folder's contents, each calling the other until
 * the tree is gone or something refuses to go.
 */
#include "core/DirectoryWalk.h"

#include "core/Utf8.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace alc
{
namespace
{
using Identity = std::pair<dev_t, ino_t>;

// Returns false only when visit asked to stop; a folder that cannot be opened returns true, so its
// siblings are still visited. path is a shared buffer that is back at its incoming length on
// return.
bool walk(std::string& path, bool recursive, bool utf8Only, std::set<Identity>& seen,
          const std::function<bool(const WalkEntry&)>& visit)
{
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return true;

    struct stat own
    {
    };
    // A failed insert means this folder was entered before under some path. Its entry has already
    // been visited by then; only its contents are skipped.
    if (::fstat(::dirfd(dir), &own) == 0 && !seen.insert({ own.st_dev, own.st_ino }).second)
    {
        ::closedir(dir);
        return true;
    }

    const size_t base = path.size();
    bool keepGoing = true;
    while (keepGoing)
    {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // A name that is not UTF-8 cannot be handed to JUCE's strings safely; nothing of ours
        // writes one, so for callers that make JUCE strings such an entry is not there.
        if (utf8Only && !utf8::isValid(name))
            continue;

        // Drops the previous entry's name first: with "/a" base is 2, so after "/a/b" the next
        // entry "c" gives "/a/c".
        path.resize(base);
        path += '/';
        path += name;

        bool isDirectory = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        // The listing gives no final type for these two, so stat follows the link. If it fails, as
        // for a dangling link, both flags stay false and the entry is skipped.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
        {
            struct stat target
            {
            };
            if (::stat(path.c_str(), &target) == 0)
            {
                isDirectory = S_ISDIR(target.st_mode);
                isFile = S_ISREG(target.st_mode);
            }
        }
        if (!isDirectory && !isFile)
            continue;

        // The entry points into path and the directory stream's buffer, so a visitor must copy
        // whatever it keeps beyond the call.
        keepGoing = visit(WalkEntry{ path, name, isDirectory });
        if (keepGoing && isDirectory && recursive)
            keepGoing = walk(path, recursive, utf8Only, seen, visit);
    }
    path.resize(base);
    ::closedir(dir);
    return keepGoing;
}

// Deeper than any tree of ours; each level holds one descriptor while its entries go.
constexpr int kMaxRemoveDepth = 256;

bool removeBelow(int folderFd, dev_t device, int depth);

/** Removes the entry name of the folder open as parentFd. */
bool removeEntry(int parentFd, const char* name, dev_t device, int depth)
{
    struct stat info
    {
    };
    // An entry that vanished meanwhile counts as removed, here and at both unlinkat calls.
    if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
    // A mount point or a folder at depth 256 is left alone, which makes every folder above it fail
    // too.
    if (info.st_dev != device || depth >= kMaxRemoveDepth)
        return false;

    // O_NOFOLLOW makes the open fail if the name has become a symbolic link since fstatat.
    const int fd =
        ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool emptied = removeBelow(fd, device, depth + 1); // closes fd
    return emptied && (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

/** Removes every entry of the folder open as folderFd, and closes it. */
bool removeBelow(int folderFd, dev_t device, int depth)
{
    // On success the stream owns folderFd and closedir closes it; on failure it must be closed
    // here.
    DIR* dir = ::fdopendir(folderFd);
    if (dir == nullptr)
    {
        ::close(folderFd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir))
    {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // removeEntry stands left of && so that it still runs after an earlier failure.
        ok = removeEntry(::dirfd(dir), name, device, depth) && ok;
    }
    ::closedir(dir);
    return ok;
}
} // namespace

bool removeTree(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    return removeEntry(AT_FDCWD, path.c_str(), info.st_dev, 0);
}

bool removeTree(const juce::File& path)
{
    return path != juce::File() && removeTree(path.getFullPathName().toStdString());
}

bool removeContents(const std::string& folder)
{
    // Unlike removeTree, a missing folder gives false, and so does a symbolic link to a folder.
    const int fd =
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
    {
        ::close(fd);
        return false;
    }
    return removeBelow(fd, info.st_dev, 0);
}

void walkDirectory(const juce::File& folder, bool recursive,
                   const std::function<bool(const WalkEntry&)>& visit)
{
    auto folderPath = folder.getFullPathName().toStdString();
    if (folderPath.empty())
        return;
    std::set<Identity> seen;
    walk(folderPath, recursive, true, seen, visit);
}

void walkDirectory(std::string folderPath, bool recursive,
                   const std::function<bool(const WalkEntry&)>& visit)
{
    if (folderPath.empty())
        return;
    std::set<Identity> seen;
    walk(folderPath, recursive, false, seen, visit);
}

juce::Result ensureDirectory(const juce::File& folder)
{
    if (folder == juce::File())
        return juce::Result::fail("no folder");
    // Each failed try means another made one of the missing parents: the next gets past it.
    auto result = juce::Result::ok();
    // An existing folder needs no attempt; otherwise at most eight are made.
    for (int attempt = 0; attempt < 8 && !folder.isDirectory(); ++attempt)
        result = folder.createDirectory();
    if (folder.isDirectory())
        return juce::Result::ok();
    return result.failed() ? result : juce::Result::fail("not a folder");
}

} // namespace alc
