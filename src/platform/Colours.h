#pragma once

#include <juce_graphics/juce_graphics.h>

namespace alc
{
/** The application background: the editor's fill, the colour under the page and the loading
    overlay. Opaque. */
inline const juce::Colour kBgApp{ 0xff151517 };
} // namespace alc
