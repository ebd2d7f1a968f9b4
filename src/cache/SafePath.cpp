/*
 * Checks outside names as raw bytes and builds paths from them without letting a step climb out of
 * the given folder. Strings pass through bytesOf to the byte check in isPlainName, which childOf
 * applies to a single name and descendantOf to each step it keeps. Those work on the spelling
 * alone. liesInsideResolved asks the file system instead, so it gives an answer other than false
 * only for paths that exist.
 */
#include "cache/SafePath.h"

#include "core/Utf8.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace alc
{
namespace
{
// Longest file name the common Linux and macOS file systems accept, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

std::string_view bytesOf(const juce::String& text)
{
    // toRawUTF8 hands out the stored bytes as they are; strlen stops at the terminator, so
    // nothing here decodes them.
    const char* raw = text.toRawUTF8();
    // The view points into text's own storage and must not outlive it.
    return { raw, std::char_traits<char>::length(raw) };
}

std::string resolvedPath(const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    if (path.empty())
        return {};
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}
} // namespace

bool isPlainName(std::string_view name)
{
    // The empty test comes first because front() needs a character. The limit counts bytes, so 128
    // two-byte letters (256 bytes) are refused.
    if (name.empty() || name.size() > kMaxNameBytes || name.front() == '~')
        return false;
    if (name.find_first_of("/\\") != std::string_view::npos)
        return false;
    if (name.find_first_not_of('.') == std::string_view::npos)
        return false;
    return utf8::isValid(name); // also refuses NUL
}

bool isPlainName(const juce::String& name)
{
    return isPlainName(bytesOf(name));
}

bool isStrictUtf8(const juce::String& text)
{
    return utf8::isValid(bytesOf(text));
}

juce::File childOf(const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || !isPlainName(name))
        return {};
    // Safe once checked: the name starts with neither "/", "~" nor a "." or ".." step.
    return folder.getChildFile(name);
}

juce::File descendantOf(const juce::File& folder, std::string_view relativePath)
{
    if (folder == juce::File() || !utf8::isValid(relativePath))
        return {};

    std::vector<std::string_view> steps;
    std::size_t start = 0;
    while (start <= relativePath.size())
    {
        auto end = relativePath.find('/', start);
        if (end == std::string_view::npos)
            end = relativePath.size();
        const auto step = relativePath.substr(start, end - start);
        start = end + 1;

        if (step.empty() || step == ".")
            continue;
        if (step == "..")
        {
            // "a/../b" comes out as "b", but in "a/../../b" the second ".." finds no step left and
            // the whole path is refused.
            if (steps.empty())
                return {};
            steps.pop_back();
            continue;
        }
        if (!isPlainName(step))
            return {};
        steps.push_back(step);
    }

    auto result = folder;
    for (const auto step : steps)
        result =
            childOf(result, juce::String::fromUTF8(step.data(), static_cast<int>(step.size())));
    return result;
}

bool liesInsideResolved(const juce::File& file, const juce::File& folder)
{
    const auto resolvedFolder = resolvedPath(folder);
    const auto resolvedFile = resolvedPath(file);
    if (resolvedFolder.empty() || resolvedFile.empty())
        return false;
    // The closing slash keeps "/x/ab/c" from counting as inside "/x/a"; the root already ends in
    // one.
    const auto prefix = resolvedFolder == "/" ? resolvedFolder : resolvedFolder + "/";
    return resolvedFile.size() > prefix.size() &&
           resolvedFile.compare(0, prefix.size(), prefix) == 0;
}
} // namespace alc
