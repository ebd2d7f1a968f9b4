/*
 * Decodes UTF-8 by hand, one sequence at a time, accepting only the shortest form of each code
 * point. The validity check and the cleaning pass step through the text with the same length
 * function, so what one rejects is exactly what the other replaces. Conversion to the framework's
 * string validates first and builds a cleaned copy just for text that fails.
 */
#include "core/Utf8.h"

#include <cstdint>

namespace alc::utf8
{
namespace
{
// Length of the valid sequence starting at text[i], or 0 when the bytes there are not one.
std::size_t sequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const auto b0 = byte(i);
    const auto remaining = text.size() - i;
    const auto isContinuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };

    if (b0 == 0x00)
        return 0;
    if (b0 < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80. The length is tested first, so no byte past the end is read.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return remaining >= 2 && isContinuation(i + 1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        if (remaining < 3 || !isContinuation(i + 1) || !isContinuation(i + 2))
            return 0;
        const auto b1 = byte(i + 1);
        if (b0 == 0xE0 && b1 < 0xA0) // overlong
            return 0;
        if (b0 == 0xED && b1 >= 0xA0) // UTF-16 surrogates
            return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        if (remaining < 4 || !isContinuation(i + 1) || !isContinuation(i + 2) ||
            !isContinuation(i + 3))
            return 0;
        const auto b1 = byte(i + 1);
        if (b0 == 0xF0 && b1 < 0x90) // overlong
            return 0;
        if (b0 == 0xF4 && b1 >= 0x90) // above U+10FFFF
            return 0;
        return 4;
    }
    return 0;
}
} // namespace

bool isValid(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto length = sequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string sanitise(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const auto length = sequenceLength(text, i);
        if (length == 0)
        {
            // One bad byte is consumed at a time, so a cut sequence E2 82 at the end becomes two
            // U+FFFD, and a valid sequence right after a bad byte is kept.
            out += "\xEF\xBF\xBD";
            ++i;
        }
        else
        {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}
juce::String toJuceString(std::string_view bytes)
{
    if (isValid(bytes))
        return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
    const auto clean = sanitise(bytes);
    return juce::String::fromUTF8(clean.data(), static_cast<int>(clean.size()));
}

} // namespace alc::utf8
