// Fuzzes the name grammar and the library JSON: every parser entry point on arbitrary bytes,
// then a library built from fuzzed names through toJson, whose text must always parse back
// with the framework's JSON reader into the same structure.
#include "FuzzSupport.h"
#include "core/Utf8.h"
#include "library/LibraryScanner.h"
#include "library/NameParser.h"

#include <fuzzer/FuzzedDataProvider.h>

using alc::NameParser;
using fuzz::require;

namespace
{
// There are no expected values for an arbitrary name, so the parsers' results are checked against
// the input and against each other; the first mismatch aborts.
void checkName(const std::string& name)
{
    for (const auto& token : NameParser::split(name, '_'))
        require(!token.empty() && token.find('_') == std::string::npos, "split token");

    const auto pack = NameParser::parsePack(name);
    require(pack.fullName == name && pack.bpm >= 0, "pack fields");
    require(!pack.key || NameParser::isKnownKey(*pack.key), "pack key");

    const auto element = NameParser::parseElement(name);
    require(element.fullName == name && element.bpm >= 0, "element fields");
    require(!element.key || NameParser::isKnownKey(*element.key), "element key");

    auto tokens = NameParser::split(name, '_');
    // A name that is empty or holds only separators may give no tokens, and size() - 1 would then
    // wrap to a huge index.
    if (!tokens.empty())
    {
        std::size_t last = tokens.size() - 1;
        const auto before = last;
        const auto device = NameParser::parseDevice(tokens, last);
        // The index must move back exactly when a device is found: from 2 it may go to 1 with a
        // device, or stay at 2 with an empty one. It is unsigned, so a step below 0 wraps to a
        // huge value and fails the first test.
        require(last <= before && (device.empty() == (last == before)), "device index");
    }

    const auto bpm = NameParser::parseRenderBpm(name);
    const auto base = NameParser::renderBaseName(name);
    require(bpm >= -1, "render bpm");
    require(base.size() <= name.size(), "render base");
    // A tempo was found, so the base must have lost more than the extension; equal lengths would
    // mean that the two functions disagree about the tempo suffix.
    if (bpm >= 0)
        require(base.size() < NameParser::removeRenderExtension(name).size(), "render suffix");

    (void)NameParser::parseMetadataFile(name);
    (void)NameParser::isKnownCategory(name);
}

juce::var parsed(const std::string& json)
{
    juce::var value;
    require(alc::utf8::isValid(json), "json is utf-8");
    const auto result =
        juce::JSON::parse(juce::String::fromUTF8(json.data(), (int)json.size()), value);
    require(result.wasOk(), "json parses back");
    return value;
}

void expectText(const juce::var& value, const std::string& original, const char* what)
{
    // An empty text may come back as a non-string that reads as empty. Other text must be a JSON
    // string, so a number with the same digits fails. The comparison takes the sanitised original
    // because the fuzzed bytes need not be UTF-8, while the JSON must be.
    require(value.isString() || (original.empty() && value.toString().isEmpty()), what);
    require(value.toString().toStdString() == alc::utf8::sanitise(original), what);
}

void checkJson(FuzzedDataProvider& input)
{
    alc::Library library;
    // When the bytes run out, the provider returns empty strings and the lowest value of a range,
    // so a short input still builds a complete, smaller library.
    library.rootPath = input.ConsumeRandomLengthString(64);

    const int packCount = input.ConsumeIntegralInRange(0, 3);
    for (int p = 0; p < packCount; ++p)
    {
        const auto info = NameParser::parsePack(input.ConsumeRandomLengthString(64));
        alc::Pack pack;
        pack.id = info.fullName;
        pack.name = info.name;
        pack.key = info.key;
        pack.bpm = info.bpm;
        pack.version = info.version;
        pack.author = NameParser::parseMetadataFile(input.ConsumeRandomLengthString(32)).second;
        pack.genre = input.ConsumeRandomLengthString(16);
        pack.coverPath = input.ConsumeRandomLengthString(32);

        const int elementCount = input.ConsumeIntegralInRange(0, 3);
        for (int e = 0; e < elementCount; ++e)
        {
            auto element = alc::LibraryScanner::parseElementFromFile(
                input.ConsumeRandomLengthString(64), input.ConsumeRandomLengthString(32),
                input.ConsumeBool());
            const int renderCount = input.ConsumeIntegralInRange(0, 3);
            for (int r = 0; r < renderCount; ++r)
            {
                const auto file = input.ConsumeRandomLengthString(32);
                // The tempo is either parsed from the file name or an arbitrary 32-bit number,
                // negative ones included. A repeated tempo replaces the earlier path, which is why
                // the check below counts element.renders and not renderCount.
                element.renders[input.ConsumeBool() ? NameParser::parseRenderBpm(file)
                                                    : input.ConsumeIntegral<std::int32_t>()] = file;
            }
            pack.elements.push_back(std::move(element));
        }
        library.packs.push_back(std::move(pack));
    }

    const auto value = parsed(alc::LibraryScanner::toJson(library));
    expectText(value["rootPath"], library.rootPath, "rootPath");
    require(value["packs"].size() == (int)library.packs.size(), "pack count");
    for (int p = 0; p < packCount; ++p)
    {
        const auto& pack = library.packs[(size_t)p];
        const auto& v = value["packs"][p];
        expectText(v["id"], pack.id, "id");
        // A pack without a key must read back as void, not as an empty string.
        require(pack.key ? v["key"].toString().toStdString() == *pack.key : v["key"].isVoid(),
                "pack key");
        require((int)v["bpm"] == pack.bpm, "pack bpm");
        expectText(v["coverPath"], pack.coverPath, "coverPath");
        require(v["elements"].size() == (int)pack.elements.size(), "element count");
        for (size_t e = 0; e < pack.elements.size(); ++e)
        {
            const auto& element = pack.elements[e];
            const auto& ev = v["elements"][(int)e];
            expectText(ev["name"], element.name, "element name");
            expectText(ev["subcategory"], element.subcategory, "subcategory");
            require((bool)ev["hasProjectFolder"] == element.hasProjectFolder, "project flag");
            const auto* renders = ev["renders"].getDynamicObject();
            require(renders != nullptr, "renders object");
            const auto& properties = renders->getProperties();
            require(properties.size() == (int)element.renders.size(), "render count");
            int i = 0;
            for (const auto& [tempo, path] : element.renders)
            {
                // JUCE keeps properties in the order they were added, so position i must match the
                // same position in element.renders, with the tempo as decimal text: 120 becomes
                // "120".
                require(properties.getName(i).toString() == juce::String(tempo), "render order");
                expectText(properties.getValueAt(i), path, "render path");
                ++i;
            }
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkName(std::string(reinterpret_cast<const char*>(data), size));

    // The same bytes are used a second time, now cut into fields, so one input drives both checks.
    FuzzedDataProvider input(data, size);
    checkJson(input);
    return 0;
}
