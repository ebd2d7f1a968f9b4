#pragma once

#include "plugin/GlobalSettings.h"
#include "support/LogCapture.h"

#include <juce_core/juce_core.h>

namespace alc::test
{
inline juce::File freshSettingsFile()
{
    auto file = GlobalSettings::getSettingsFile();
    file.getParentDirectory().deleteRecursively();
    file.getParentDirectory().createDirectory();
    return file;
}

/** Raw bytes of the file as text (line ends untouched). */
inline juce::String rawText(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block.toString();
}

/** A settings file as an earlier version wrote it, tokens in the clear. */
inline void writeOldSettings(const juce::File& file, const juce::String& at, const juce::String& rt)
{
    file.replaceWithText("{\n  \"onboardingCompleted\": true,\n  \"sidebarSide\": \"left\",\n"
                         "  \"theme\": \"light\",\n  \"language\": \"de\",\n"
                         "  \"accessToken\": \"" +
                         at + "\",\n  \"refreshToken\": \"" + rt +
                         "\",\n  \"filterStateJson\": \"{\\\"bpm\\\":120}\"\n}\n");
}
} // namespace alc::test
