#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace alc::utf8
{
/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL. */
bool isValid(std::string_view text);

/** text with every byte that is not part of a valid sequence (and every NUL) replaced by
    U+FFFD, so that it can always be handed to the framework's string and JSON classes. */
std::string sanitise(std::string_view text);

/** The framework's string of bytes from outside: valid UTF-8 as it is, anything else
    sanitised first (the framework's decoder reads past the end of a cut sequence). */
juce::String toJuceString(std::string_view bytes);
} // namespace alc::utf8
