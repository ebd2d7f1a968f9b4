#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace alc
{
/**
    Reads the fields that library authors encode in pack folder, clip, render and marker file
    names. Tokens are separated by "_" and compared byte for byte, case-sensitively.

    Stateless; every function may run on any thread, also concurrently.

    A number token is a non-empty run of ASCII digits. One whose value does not fit a 32-bit
    signed integer is not a number token at all: it is treated like any other word, so such a
    name never yields a tempo (a pack with it is not a pack, a render with it has no tempo).
*/
class NameParser
{
public:
    struct PackNameInfo
    {
        std::string fullName;
        std::string name;
        std::optional<std::string> key;
        std::int32_t bpm = 0;
        std::string version;
    };

    struct ElementNameInfo
    {
        std::string fullName;
        std::string category;
        std::string subcategory;
        std::optional<std::string> key;
        std::int32_t bpm = 0;
        std::string device;
    };

    static std::vector<std::string> split(const std::string& text, char separator);

    static PackNameInfo parsePack(const std::string& name);
    static ElementNameInfo parseElement(const std::string& name);

    /** The device named at the end of tokens[0 .. lastIndex], or empty. Lowers lastIndex past
        the tokens it took. lastIndex must be a valid index into tokens. */
    static std::string parseDevice(const std::vector<std::string>& tokens, std::size_t& lastIndex);

    static bool isKnownKey(const std::string& token);
    static bool isKnownCategory(const std::string& token);

    /** The value of a number token; no value for anything else, including digit runs that
        do not fit 32 bits. */
    static std::optional<std::int32_t> parseNumber(const std::string& token);

    static std::string removeRenderExtension(const std::string& fileName);
    static std::string renderBaseName(const std::string& fileName);
    /** The tempo at the end of a render file name, or -1. */
    static std::int32_t parseRenderBpm(const std::string& fileName);

    /** (key, value) from a marker file name such as "_Genre_Deep_House.txt". */
    static std::pair<std::string, std::string> parseMetadataFile(const std::string& fileName);
};
} // namespace alc
