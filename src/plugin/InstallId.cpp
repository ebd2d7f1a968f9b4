#include "plugin/InstallId.h"

#include "core/CheckedWriter.h"
#include "core/DiagnosticLog.h"
#include "core/RegularFileReader.h"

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

// An id with white space around it; anything longer is not one.
constexpr size_t kMaxIdFileBytes = 4096;

/** The file's id, or empty when it holds none (missing, not a regular file, not an id). The
    bytes are checked before JUCE's strings see them. */
juce::String readId(const juce::File& file)
{
    const auto read = readRegularFile(file, kMaxIdFileBytes);
    if (!read.ok())
    {
        if (read.status != FileBytes::Status::missing)
            diagLogf("[STARTUP] install id read refused (%s) path=%s", read.reason().c_str(),
                     file.getFullPathName().toRawUTF8());
        return {};
    }
    // A byte-order mark (an editor's) is skipped, as the framework's text reading did.
    auto view = read.text();
    if (view.substr(0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix(3);
    const std::string bytes(view);
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80 || c == 0)
            return {};
    const auto text = juce::String(bytes.c_str()).trim();
    return isValidInstallIdText(text) ? text : juce::String();
}
} // namespace

juce::String loadOrCreateInstallId(const juce::File& folder)
{
    folder.createDirectory(); // failure shows up as a failed read or write below
    const auto file = folder.getChildFile("plugin-install-id.txt");

    if (const auto existing = readId(file); existing.isNotEmpty())
        return existing.toLowerCase();

    const auto generated = newDashedUuid();
    const auto written = CheckedWriter::replaceWithText(file, generated);
    if (written.failed())
        diagLogf("[STARTUP] install id write FAILED path=%s (%s)",
                 file.getFullPathName().toRawUTF8(), written.getErrorMessage().toRawUTF8());

    // When two instances race to create the id, each ends with what is on disk after its own
    // write, so both agree from then on.
    if (const auto readBack = readId(file); readBack.isNotEmpty())
        return readBack;

    return generated;
}
} // namespace alc
