#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace alc
{

/** One entry met by walkDirectory: its full path, its name, and whether it is a folder (else a
    regular file). Symbolic links count as what they point at. */
struct WalkEntry
{
    const std::string& path;
    const char* name;
    bool isDirectory;

    juce::File file() const { return juce::File(juce::String::fromUTF8(path.c_str())); }
};

/**
    Visits the folders and regular files below folder in directory order (not sorted), each
    folder's contents right after the folder itself when recursive. Hidden entries are
    included, symbolic links are followed, and a folder reached a second time (a link cycle) is
    not entered again; other kinds of entries, unreadable folders and (as they cannot become
    juce::Strings safely) names that are not UTF-8 are skipped. visit returns
    false to stop the walk. Any thread; one stat at most per entry, none where the directory
    listing already tells the type (the cache queries run this over every track per call).
*/
void walkDirectory(const juce::File& folder, bool recursive,
                   const std::function<bool(const WalkEntry&)>& visit);

/** The same walk from a native path, for callers that keep paths as bytes: names that are not
    UTF-8 are visited too (WalkEntry::file must not be used on them). */
void walkDirectory(std::string folderPath, bool recursive,
                   const std::function<bool(const WalkEntry&)>& visit);

/** Any thread: removes path and, when it is a folder, everything below it. Works on the names
    as bytes (JUCE's own recursive delete reads every name into a juce::String, which overflows
    on a name that is not UTF-8), never follows a symbolic link (the link itself goes) and never
    leaves the file system path is on. True when nothing is left at path (also when there was
    nothing); false leaves whatever could not be removed. */
bool removeTree(const std::string& path);
bool removeTree(const juce::File& path);

/** Any thread: removes everything inside folder and keeps folder. True when it is empty. */
bool removeContents(const std::string& folder);

/** Any thread: makes folder (and its parents) exist. The framework creates the parents one by
    one and fails when another thread or process makes one of them at the same moment (EEXIST,
    the seeder making the cache root while a download makes its track folder); that counts as
    success once the folder is there. */
juce::Result ensureDirectory(const juce::File& folder);

} // namespace alc
