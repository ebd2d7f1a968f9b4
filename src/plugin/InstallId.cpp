#include "plugin/InstallId.h"

namespace alc
{
bool isValidInstallIdText(const juce::String& text)
{
    return text.length() == 36 && text.containsOnly("0123456789abcdefABCDEF-");
}

namespace
{
juce::String newDashedUuid()
{
    // Uuid::toDashedString gives 8-4-4-4-12 lower-case hexadecimal digits.
    return juce::Uuid().toDashedString().toLowerCase();
}
} // namespace

juce::String loadOrCreateInstallId(const juce::File& folder)
{
    folder.createDirectory(); // failure shows up as a failed read or write below
    const auto file = folder.getChildFile("plugin-install-id.txt");

    if (file.existsAsFile())
    {
        const auto existing = file.loadFileAsString().trim();
        if (isValidInstallIdText(existing))
            return existing.toLowerCase();
    }

    const auto generated = newDashedUuid();
    file.replaceWithText(generated, false, false, nullptr);

    // When two instances race to create the id, each ends with what is on disk after its own
    // write, so both agree from then on.
    const auto readBack = file.loadFileAsString().trim();
    if (isValidInstallIdText(readBack))
        return readBack;

    return generated;
}
} // namespace alc
