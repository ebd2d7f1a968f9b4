#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace alc::folder
{
// Folder listings for the library scan: one level deep, symbolic links followed, hidden
// entries included, "." and ".." left out. A folder that is missing, unreadable or vanishes
// while it is read lists what could be read (possibly nothing); an entry whose link cannot be
// resolved (dangling, a loop) is neither a file nor a folder and is left out. Listings come in
// the order the file system gives. Any thread.

enum class Kind
{
    folders,
    files // regular files only: a clip, cover or render is never a device or a pipe
};

/** Names in folderPath of the given kind. Names that are not valid UTF-8 cannot be carried
    into the library's paths or JSON; they are left out and counted in skippedNames. */
std::vector<std::string> list(const std::string& folderPath, Kind kind, std::size_t& skippedNames);

bool isFolder(const std::string& path);

/** folder + "/" + name, without doubling the separator after the file system root. */
std::string join(const std::string& folder, std::string_view name);

/** Whether name ends with suffix, ASCII letters compared without regard to case: the
    wildcard "*.alc" as a file-name pattern. */
bool hasSuffixIgnoringCase(std::string_view name, std::string_view suffix);
} // namespace alc::folder
