#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace alc
{
/**
    Paths built from outside input (the page, the catalogue, a downloaded archive, a clip's
    sample references). JUCE's File reads a leading "/" or "~" of a "relative" path as an
    absolute one ("~name" is that user's home, or a relative path when no such user exists,
    on which File::isAChildOf recurses without end), and its string classes misbehave on bytes
    that are not UTF-8. So an outside name is checked here before any File sees it, and a
    path is built one checked step at a time. Any thread; no state.
*/

/** Whether name may name one entry of a folder: strict UTF-8 without NUL, 1 to 255 bytes, no
    "/" or "\", not made of dots only (".", "..", "....") and not beginning with "~". */
bool isPlainName(std::string_view name);
bool isPlainName(const juce::String& name);

/** Whether the bytes of text are strict UTF-8 (checked on the raw bytes, before any of
    JUCE's string functions walks them). */
bool isStrictUtf8(const juce::String& text);

/** folder's entry called name, or an empty File when name is not a plain name. */
juce::File childOf(const juce::File& folder, const juce::String& name);

/** folder's descendant at relativePath: steps separated by "/", empty and "." steps skipped,
    ".." goes back one step but never above folder, every other step a plain name. folder
    itself when no step remains; an empty File when a step is refused or the path climbs out
    of folder. */
juce::File descendantOf(const juce::File& folder, std::string_view relativePath);

/** Whether file lies strictly below folder once every symbolic link in both paths is
    resolved; false when either does not exist. Guards against links that lead out. */
bool liesInsideResolved(const juce::File& file, const juce::File& folder);
} // namespace alc
