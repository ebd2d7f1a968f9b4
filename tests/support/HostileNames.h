#pragma once

// Names from outside input (a page payload, a catalogue answer, an archive entry, a clip's
// sample reference) that must never name a place outside the folder they are meant for:
// JUCE reads a leading "/" or "~" as absolute ("~name" is a user's home, or for no such user a
// relative path on which File::isAChildOf recurses without end), ".." climbs, names of dots
// only are skipped by JUCE's directory iterator, and bytes that are not UTF-8 make JUCE's
// string functions over-read.
#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>
#include <vector>

namespace alc::test
{
inline std::vector<std::string> hostileNames()
{
    return {
        "",
        ".",
        "..",
        "...",
        "....",
        "~",
        "~root",
        "~-x",
        "~" + std::string(200, 'a'),
        "~/x",
        "a/b",
        "a\\b",
        "..\\x",
        "/etc",
        "//../~x",
        std::string(256, 'x'),
        "\xC0\xAF",         // overlong "/"
        "\xED\xA0\x80",     // UTF-16 surrogate
        "a\xF0",            // sequence cut short
        "\xFF",             // never a UTF-8 byte
        "\xF4\x90\x80\x80", // above U+10FFFF
    };
}

/** The bytes as a juce::String, kept as they are (JUCE copies UTF-8 bytes unchecked). */
inline juce::String fromBytes(const std::string& bytes)
{
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

/** Printable form for test traces. */
inline std::string shown(const std::string& bytes)
{
    std::string out;
    for (const char byte : bytes.substr(0, 40))
    {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else
        {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}
} // namespace alc::test
