#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
/** True for exactly 36 characters drawn from hexadecimal digits and '-'. */
bool isValidInstallIdText(const juce::String& text);

/** Message thread. Reads plugin-install-id.txt in folder, or writes a new random dashed UUID
    there when the file is missing or holds anything else, and returns the id to use. A failed
    write still returns a working (generated) id; the next instance tries again. */
juce::String loadOrCreateInstallId(const juce::File& folder);
} // namespace alc
