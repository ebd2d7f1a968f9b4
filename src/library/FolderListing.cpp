#include "library/FolderListing.h"

#include "library/Utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace alc::folder
{
namespace
{
struct DirCloser
{
    DIR* dir;
    ~DirCloser()
    {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

// The entry's type with symbolic links followed; DT_UNKNOWN when it cannot be resolved.
unsigned char resolvedType(DIR* dir, const dirent& entry)
{
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return entry.d_type;

    struct stat info
    {
    };
    if (::fstatat(::dirfd(dir), entry.d_name, &info, 0) != 0)
        return DT_UNKNOWN;
    if (S_ISDIR(info.st_mode))
        return DT_DIR;
    if (S_ISREG(info.st_mode))
        return DT_REG;
    return DT_UNKNOWN;
}
} // namespace

std::vector<std::string> list(const std::string& folderPath, Kind kind, std::size_t& skippedNames)
{
    std::vector<std::string> names;
    DirCloser closer{ ::opendir(folderPath.c_str()) };
    if (closer.dir == nullptr)
        return names;

    const auto wanted = kind == Kind::folders ? DT_DIR : DT_REG;
    // readdir's errors (a folder removed while it is read, an I/O error) end the listing
    // with what was read so far.
    while (const dirent* entry = ::readdir(closer.dir))
    {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (resolvedType(closer.dir, *entry) != wanted)
            continue;
        if (!utf8::isValid(name))
        {
            ++skippedNames;
            continue;
        }
        names.emplace_back(name);
    }
    return names;
}

bool isFolder(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string join(const std::string& folder, std::string_view name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path.append(name);
    return path;
}

bool hasSuffixIgnoringCase(std::string_view name, std::string_view suffix)
{
    if (name.size() < suffix.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    const auto tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (lower(tail[i]) != lower(suffix[i]))
            return false;
    return true;
}
} // namespace alc::folder
