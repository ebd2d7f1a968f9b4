/*
 * Splits underscore-separated names into tokens and reads them against fixed word tables. Pack and
 * element names are consumed from the right: each field that is recognised moves an index left, so
 * the order of the checks is the grammar, and a field that is absent simply leaves the index for
 * the next check. Render and marker names are cut directly as strings. Nothing is reported as an
 * error; a field that can't be read keeps its default.
 */
#include "library/NameParser.h"

#include <array>
#include <limits>
#include <unordered_set>

namespace alc
{
namespace
{
// Built once on first use (thread-safe static initialisation) and read-only afterwards.
const std::unordered_set<std::string>& keys()
{
    static const std::unordered_set<std::string> kKeys{
        "Am",  "Bm",  "Cm",  "Dm",  "Em",  "Fm", "Gm", // natural minor
        "A",   "B",   "C",   "D",   "E",   "F",  "G",  // natural major
        "Abm", "Bbm", "Dbm", "Ebm", "Gbm",             // flat minor
        "Ab",  "Bb",  "Db",  "Eb",  "Gb",              // flat major
        "Csm", "Dsm", "Fsm", "Gsm", "Asm",             // sharp minor
    };
    return kKeys;
}

const std::unordered_set<std::string>& categories()
{
    static const std::unordered_set<std::string> kCategories{ "Drums", "Kick", "Perc", "Bass",
                                                              "Synth", "FX",   "Vox" };
    return kCategories;
}

const std::unordered_set<std::string>& oneWordDevices()
{
    static const std::unordered_set<std::string> kOneWordDevices{
        "Wavetable", "Simpler", "Analog",  "Electric", "Operator",
        "Collision", "Sampler", "Tension", "Impulse",
    };
    return kOneWordDevices;
}

// Tried in this order.
const std::array<std::pair<std::string, std::string>, 3>& twoWordDevices()
{
    static const std::array<std::pair<std::string, std::string>, 3> kTwoWordDevices{ {
        { "Drum", "Rack" },
        { "Instrument", "Rack" },
        { "Drum", "Synth" },
    } };
    return kTwoWordDevices;
}

// The size test comes first because size() - suffixLength would wrap around for a text shorter
// than the suffix.
bool endsWith(const std::string& text, const char* suffix, std::size_t suffixLength)
{
    return text.size() >= suffixLength &&
           text.compare(text.size() - suffixLength, suffixLength, suffix) == 0;
}
} // namespace

std::vector<std::string> NameParser::split(const std::string& text, char separator)
{
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // The bound is <= so that a text ending in the separator still gets a last pass; that pass
    // finds nothing and moves start past the end, which stops the loop.
    while (start <= text.size())
    {
        auto end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        // Empty tokens are dropped, so "A__B_" gives just "A" and "B", and an empty text gives no
        // tokens.
        if (end > start)
            tokens.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return tokens;
}

std::optional<std::int32_t> NameParser::parseNumber(const std::string& token)
{
    if (token.empty())
        return std::nullopt;

    std::int64_t value = 0;
    for (const char c : token)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The limit is checked after each digit, so value is at most 2147483647 before the next
        // multiplication and the 64-bit arithmetic can't overflow, however long the token is.
        value = value * 10 + (c - '0');
        // Leading zeros are fine; only the value has to fit.
        if (value > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

bool NameParser::isKnownKey(const std::string& token)
{
    return keys().count(token) != 0;
}

bool NameParser::isKnownCategory(const std::string& token)
{
    return categories().count(token) != 0;
}

// "Deep_Am_120_1_2" gives version "1.2" from the last two tokens, then tempo 120, then key "Am",
// and the name "Deep". Tokens between the name and the recognised tail are ignored. With three
// tokens or fewer just fullName is set.
NameParser::PackNameInfo NameParser::parsePack(const std::string& name)
{
    PackNameInfo info;
    info.fullName = name;

    const auto t = split(name, '_');
    const auto n = t.size();
    if (n <= 3)
        return info;

    info.name = t[0];
    info.version = t[n - 2] + "." + t[n - 1];

    auto p = n - 3;
    if (const auto bpm = parseNumber(t[p]))
    {
        info.bpm = *bpm;
        // Can't wrap, since n is at least 4 here; with exactly 4 tokens p becomes 0 and the key
        // check is skipped.
        p = n - 4;
    }
    // Index 0 is the pack's name, never its key.
    if (p != 0 && isKnownKey(t[p]))
        info.key = t[p];
    return info;
}

std::string NameParser::parseDevice(const std::vector<std::string>& tokens, std::size_t& lastIndex)
{
    const auto i = lastIndex;
    if (i >= tokens.size())
        return {};

    // A device never takes the first token: lastIndex has to keep pointing at a token, and
    // the clip grammar needs at least one token in front of the device.
    if (i >= 2)
    {
        // Pairs go before single words. On a match two tokens are consumed, and i >= 2 keeps
        // lastIndex from wrapping below 0.
        for (const auto& [first, second] : twoWordDevices())
        {
            if (tokens[i - 1] == first && tokens[i] == second)
            {
                lastIndex = i - 2;
                return first + " " + second;
            }
        }
    }
    if (i >= 1 && oneWordDevices().count(tokens[i]) != 0)
    {
        lastIndex = i - 1;
        return tokens[i];
    }
    return {};
}

// "Bass_Deep_Sub_Am_120_Wavetable" loses the device, tempo and key from its tail, which leaves
// last at 2; "Bass" is then the category and "Deep Sub" the subcategory.
NameParser::ElementNameInfo NameParser::parseElement(const std::string& name)
{
    ElementNameInfo info;
    info.fullName = name;

    const auto t = split(name, '_');
    const auto n = t.size();
    if (n < 3)
        return info;

    // The tail is read from the right: device, then tempo, then key.
    std::size_t last = n - 1;
    info.device = parseDevice(t, last);

    // Token 0 is never taken as tempo or key, which also keeps the unsigned last from wrapping
    // when decremented.
    if (last != 0)
    {
        if (const auto bpm = parseNumber(t[last]))
        {
            info.bpm = *bpm;
            --last;
        }
    }
    if (last != 0 && isKnownKey(t[last]))
    {
        info.key = t[last];
        --last;
    }

    // The category is searched from the left; tokens before it are dropped.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= last; ++i)
    {
        // The two-token category must lie wholly within the remaining range, so it can't reach
        // into tokens already consumed as key, tempo or device.
        if (i + 1 <= last && t[i] == "Live" && t[i + 1] == "Instrument")
        {
            info.category = "Live_Instrument";
            start = i + 2;
            break;
        }
        if (isKnownCategory(t[i]))
        {
            info.category = t[i];
            start = i + 1;
            break;
        }
    }

    // Without a category start stays 0 and all remaining tokens become the subcategory; if the
    // category ended at last, the loop doesn't run and it stays empty.
    for (auto i = start; i <= last; ++i)
    {
        if (i > start)
            info.subcategory += ' ';
        info.subcategory += t[i];
    }
    return info;
}

std::string NameParser::removeRenderExtension(const std::string& fileName)
{
    // Five characters are the minimum, so a file named just ".wav" keeps its name. At most one
    // extension is removed, and the match is case-sensitive.
    if (fileName.size() >= 5)
        for (const char* ext : { ".mp3", ".mp4", ".ogg", ".wav" })
            if (endsWith(fileName, ext, 4))
                return fileName.substr(0, fileName.size() - 4);
    return fileName;
}

std::string NameParser::renderBaseName(const std::string& fileName)
{
    auto s = removeRenderExtension(fileName);
    const auto underscore = s.rfind('_');
    // Cuts only a numeric tail: "Loop_120.wav" becomes "Loop", while "Loop_Am.wav" becomes
    // "Loop_Am". parseRenderBpm reads its number from this same tail, so the two must agree on the
    // rule.
    if (underscore != std::string::npos && parseNumber(s.substr(underscore + 1)))
        s.resize(underscore);
    return s;
}

std::int32_t NameParser::parseRenderBpm(const std::string& fileName)
{
    const auto s = removeRenderExtension(fileName);
    const auto underscore = s.rfind('_');
    if (underscore == std::string::npos)
        return -1;
    return parseNumber(s.substr(underscore + 1)).value_or(-1);
}

std::pair<std::string, std::string> NameParser::parseMetadataFile(const std::string& fileName)
{
    auto s = fileName;
    if (s.size() >= 5 && endsWith(s, ".txt", 4))
        s.resize(s.size() - 4);
    if (s.empty() || s[0] != '_')
        return {};
    s.erase(0, 1);
    if (s.empty())
        return {};

    // The first underscore ends the key and later ones become spaces in the value, so
    // "_Genre_Deep_House.txt" gives "Genre" and "Deep House".
    const auto underscore = s.find('_');
    if (underscore == std::string::npos)
        return { s, {} };

    auto value = s.substr(underscore + 1);
    for (auto& c : value)
        if (c == '_')
            c = ' ';
    return { s.substr(0, underscore), value };
}
} // namespace alc
