/*
 * Tells fuzz targets which inputs to pass over, with a switch read once from the environment and
 * stateless checks on the raw bytes. The checks build on each other: zip entry names go through
 * the path-text check, and a state chunk's XML goes through the number check. None of them
 * consults the switch, so a caller has to ask skipping() as well.
 */
#include "AwaitedMends.h"

#include "core/Utf8.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace fuzz::awaited
{
bool skipping()
{
    static const bool on = []
    {
        const char* value = std::getenv("QUILO_FUZZ_AWAITED");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

bool badPathText(std::string_view bytes)
{
    return !alc::utf8::isValid(bytes) || bytes.find('~') != std::string_view::npos;
}

bool badZipNames(const void* data, std::size_t size)
{
    juce::MemoryInputStream in(data, size, false);
    juce::ZipFile zip(in);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto name = zip.getEntry(i)->filename.toStdString();
        if (badPathText(name))
            return true;
        for (const auto& part : juce::StringArray::fromTokens(juce::String(name), "/\\", ""))
            if (part.isNotEmpty() && part.containsOnly("."))
                return true;
    }
    return false;
}

bool badStateChunk(const void* data, std::size_t size)
{
    const std::string_view bytes(static_cast<const char*>(data), size);
    const auto text = bytes.size() > 8 ? bytes.substr(8) : bytes;
    const auto end = text.find('\0');
    const auto xml = text.substr(0, end);
    // The search for "<?" starts at index 1, so an XML declaration at the very start is let
    // through.
    return !alc::utf8::isValid(xml) || xml.find("<?", 1) != std::string_view::npos ||
           xml.find("&#") != std::string_view::npos || badJsonNumber(xml);
}

bool badJsonNumber(std::string_view bytes)
{
    int run = 0;
    bool exponent = false;
    for (const char c : bytes)
    {
        // Bytes beyond ASCII count as digits: the framework's parser takes some non-ASCII
        // characters (superscripts, other scripts' digits) for digits too.
        if (std::isdigit(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
        {
            if (++run > (exponent ? 3 : 15))
                return true;
            continue;
        }
        // A sign right after the "e" keeps the exponent state: in "1e+1234" the fourth exponent
        // digit makes the run 4, over the limit of 3. Other non-digits restore the limit of 15.
        if (c == 'e' || c == 'E')
            exponent = true;
        else if (!(exponent && run == 0 && (c == '+' || c == '-')))
            exponent = false;
        run = 0;
    }
    return false;
}
} // namespace fuzz::awaited
