// The nesting bound before the framework's recursive JSON and XML parsers: the framework's own
// parsers (patched) and our pre-check agree at the bound, and text that only looks deep is
// not refused.
#include "core/BoundedParse.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
using alc::boundedParse::kMaxNestingDepth;
namespace bp = alc::boundedParse;

// A count of 0 gives an empty string. The count must not be negative, because the cast to size_t
// would turn it into a huge reservation.
std::string repeat(const std::string& piece, int times)
{
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::string nestedArrays(int depth)
{
    return repeat("[", depth) + repeat("]", depth);
}

// The innermost "{}" is a level of its own, so depth 3 gives {"a":{"a":{}}}. The depth must be at
// least 1, or repeat() would get a negative count.
std::string nestedObjects(int depth)
{
    return repeat("{\"a\":", depth - 1) + "{}" + repeat("}", depth - 1);
}

// Depth 2 gives <a><a/></a> or <a><a></a></a>. The two forms differ only in how the last level
// closes, and a self-closing element counts as a full level.
std::string nestedElements(int depth, bool innermostClosesItself)
{
    if (innermostClosesItself)
        return repeat("<a>", depth - 1) + "<a/>" + repeat("</a>", depth - 1);
    return repeat("<a>", depth) + repeat("</a>", depth);
}

TEST(BoundedParse, JsonAtTheBoundParsesAndOneLevelMoreIsRefusedByBoth)
{
    // Pins the number itself, since the log messages expected below spell out 256.
    ASSERT_EQ(kMaxNestingDepth, 256);
    for (const auto& make : { nestedArrays, nestedObjects })
    {
        const auto atBound = make(kMaxNestingDepth), beyond = make(kMaxNestingDepth + 1);
        EXPECT_EQ(bp::jsonDepth(atBound), kMaxNestingDepth);
        EXPECT_EQ(bp::jsonDepth(beyond), kMaxNestingDepth + 1);

        // The framework's parser itself, as the web view uses it on every page message.
        EXPECT_FALSE(juce::JSON::fromString(atBound).isVoid()) << atBound.substr(0, 8);
        EXPECT_TRUE(juce::JSON::fromString(beyond).isVoid()) << beyond.substr(0, 8);
        juce::var ignored;
        // fromString() shows a failure only as a void value; parse() also carries the message,
        // which proves that the depth was the reason.
        const auto result = juce::JSON::parse(juce::String(beyond), ignored);
        EXPECT_TRUE(result.failed());
        EXPECT_TRUE(result.getErrorMessage().contains("Nested too deeply"))
            << result.getErrorMessage();

        // Created anew for each shape, so that the count of 1 below covers this shape's refusal
        // alone.
        alc::test::LogCapture log;
        EXPECT_FALSE(bp::parseJson(juce::String(atBound), "test json").isVoid());
        EXPECT_TRUE(bp::parseJson(juce::String(beyond), "test json").isVoid());
        EXPECT_EQ(
            log.linesContaining("[PARSE] test json refused: nested deeper than 256 levels").size(),
            1);
    }
}

TEST(BoundedParse, XmlAtTheBoundParsesAndOneLevelMoreIsRefusedByBoth)
{
    for (const bool selfClosing : { false, true })
    {
        const auto atBound = nestedElements(kMaxNestingDepth, selfClosing);
        const auto beyond = nestedElements(kMaxNestingDepth + 1, selfClosing);
        EXPECT_EQ(bp::xmlDepth(atBound), kMaxNestingDepth);
        EXPECT_EQ(bp::xmlDepth(beyond), kMaxNestingDepth + 1);

        EXPECT_NE(juce::parseXML(juce::String(atBound)), nullptr);
        // parseXML() would return just a null pointer, so the document is used directly to read
        // the reason for the refusal.
        juce::XmlDocument document{ juce::String(beyond) };
        EXPECT_EQ(document.getDocumentElement(), nullptr);
        EXPECT_EQ(document.getLastParseError(), "elements nested too deeply");

        EXPECT_NE(bp::parseXml(juce::String(atBound), "test xml"), nullptr);
        EXPECT_EQ(bp::parseXml(juce::String(beyond), "test xml"), nullptr);
    }
}

TEST(BoundedParse, OnlyRealNestingCounts)
{
    // Holds 800 JSON openers and 400 XML tags, both beyond the bound of 256, so a scanner that
    // counted quoted or commented text would be far off the expected depth.
    const std::string deepText = repeat("[{<a>", 400);
    struct Case
    {
        const char* what;
        // Holds the XML text in the second table.
        std::string json;
        int depth;
    };
    // Depth is the deepest point reached, not the number of openers: the thousand siblings "[[]],"
    // inside one array give 3. Closers without an opener must not push the count below zero, or
    // the four leading "]" would hide the three real levels that follow.
    const Case jsonCases[] = {
        { "brackets in a string", "[\"" + deepText + "\"]", 1 },
        { "an escaped quote does not end the string", "[\"\\\"" + deepText + "\"]", 1 },
        { "single-quoted strings", "['" + deepText + "']", 1 },
        { "siblings are not nesting", "[" + repeat("[[]],", 1000) + "[]]", 3 },
        { "unbalanced closers", "]]]]" + nestedArrays(3), 3 },
        { "no JSON at all", "", 0 },
    };
    for (const auto& c : jsonCases)
        EXPECT_EQ(bp::jsonDepth(c.json), c.depth) << c.what;

    // In the attribute case the quoted "/>" must not close <r>, which stays open as level 1 and
    // makes <c/> level 2. The declaration case reaches 1 through <r/> alone, as neither the prolog
    // nor the <!ELEMENT> inside the DOCTYPE is an element.
    const Case xmlCases[] = {
        { "comment", "<r><!--" + deepText + "--></r>", 1 },
        { "CDATA", "<r><![CDATA[" + deepText + "]]></r>", 1 },
        { "processing instruction and declaration",
          "<?xml version=\"1.0\"?><!DOCTYPE r [<!ELEMENT r ANY>]><r/>", 1 },
        { "quoted attribute values", "<r a=\"/>" + repeat("<a>", 300) + "\" b='>'><c/></r>", 2 },
        { "siblings", "<r>" + repeat("<a><b/></a>", 1000) + "</r>", 3 },
        { "our own state chunk",
          "<CratewellState libraryPath=\"/x\"><PARAM id=\"volume\" "
          "value=\"0.5\"/></CratewellState>",
          2 },
    };
    for (const auto& c : xmlCases)
        EXPECT_EQ(bp::xmlDepth(c.json), c.depth) << c.what;
}

TEST(BoundedParse, HundredsOfKilobytesOfNestingAreRefusedWithoutRecursion)
{
    // The shapes that overflowed the stack: 400 KB of '[' and 300 KB of "<a>".
    alc::test::LogCapture log;
    EXPECT_TRUE(bp::parseJson(juce::String(repeat("[", 400000)), "deep json").isVoid());
    EXPECT_TRUE(juce::JSON::fromString(repeat("[", 400000)).isVoid());
    EXPECT_EQ(bp::parseXml(juce::String("<CratewellState>" + repeat("<a>", 100000)), "deep xml"),
              nullptr);
    EXPECT_EQ(juce::parseXML(juce::String("<CratewellState>" + repeat("<a>", 100000))), nullptr);
    // Two lines for four refusals: only the calls through bp write this message, while the
    // framework's own parsers refuse without it.
    EXPECT_EQ(log.linesContaining("refused: nested deeper than 256 levels").size(), 2);
}
} // namespace
