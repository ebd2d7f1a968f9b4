/*
 * Lists one folder's entries by kind and supplies the path and suffix helpers that go with it.
 * Nothing here reports an error: a path that cannot be examined counts as no folder, and a listing
 * holds whatever was read.
 */
#include "library/FolderListing.h"

#include "core/DirectoryWalk.h"
#include "core/Utf8.h"

#include <sys/stat.h>

namespace alc::folder
{
std::vector<std::string> list(const std::string& folderPath, Kind kind, std::size_t& skippedNames)
{
    // readdir's errors (a folder removed while it is read, an I/O error) end the listing
    // with what was read so far.
    std::vector<std::string> names;
    const bool wantFolders = kind == Kind::folders;
    walkDirectory(folderPath, false,
                  [&](const WalkEntry& entry)
                  {
                      // The kind is tested before the name, so a name that is not UTF-8 is counted
                      // just by the call that asks for its kind. The caller's count is added to,
                      // not reset.
                      if (entry.isDirectory != wantFolders)
                          return true;
                      const std::string_view name(entry.name);
                      if (!utf8::isValid(name))
                          ++skippedNames;
                      else
                          names.emplace_back(name);
                      return true;
                  });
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
    // Bytes outside A to Z pass unchanged, so the comparison does not depend on the locale:
    // "A.ALC" ends with ".alc".
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    const auto tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (lower(tail[i]) != lower(suffix[i]))
            return false;
    return true;
}
} // namespace alc::folder
