/*
 * Checks the JSON text that LibraryScanner::toJson writes for libraries built by hand in memory,
 * so no folder is scanned. The first test compares the exact text, CR LF line ends included; the
 * others read the text back through parse and check the values and their types.
 */
#include "library/LibraryScanner.h"

#include <gtest/gtest.h>

using alc::Library;
using alc::LibraryScanner;

namespace
{
// A failed parse is reported with the whole text but does not end the test, since gtest's ASSERT
// macros cannot be used in a function that returns a value.
juce::var parse(const std::string& json)
{
    juce::var value;
    const auto result = juce::JSON::parse(juce::String::fromUTF8(json.c_str()), value);
    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage() << "\n" << json;
    return value;
}
} // namespace

TEST(LibraryJson, EmptyLibrary)
{
    Library library;
    library.rootPath = "/music/Cratewell/Library";
    EXPECT_EQ(LibraryScanner::toJson(library),
              "{\r\n  \"rootPath\": \"/music/Cratewell/Library\",\r\n  \"packs\": []\r\n}");
}

TEST(LibraryJson, AbsentValuesAndRenderOrder)
{
    Library library;
    library.rootPath = "/lib";
    alc::Pack pack;
    pack.id = "P_120_1_0";
    pack.name = "P";
    pack.bpm = 120;
    library.packs.push_back(pack); // no key, no cover, no elements

    alc::Element element;
    element.name = "Bass_Sub";
    element.key = std::string("Am");
    element.renders = { { 128, "/r/128.ogg" }, { 90, "/r/90.ogg" }, { 100, "/r/100.ogg" } };
    // push_back copies, so clearing the renders and key below leaves this first element as it is.
    pack.elements.push_back(element);
    element.renders.clear();
    element.key.reset();
    pack.elements.push_back(element); // no renders
    library.packs.push_back(pack);

    const auto json = LibraryScanner::toJson(library);
    const auto value = parse(json);

    const auto& bare = value["packs"][0];
    EXPECT_TRUE(bare["key"].isVoid()); // written as null, not ""
    // A missing property also reads back as void, so only the raw text proves that the key was
    // written.
    EXPECT_NE(json.find("\"key\": null"), std::string::npos);
    EXPECT_EQ(bare["coverPath"].toString(), "");
    ASSERT_TRUE(bare["elements"].isArray());
    EXPECT_EQ(bare["elements"].size(), 0);

    const auto& withRenders = value["packs"][1]["elements"][0];
    EXPECT_EQ(withRenders["key"].toString(), "Am");
    EXPECT_FALSE(withRenders.hasProperty("id"));
    const auto* renders = withRenders["renders"].getDynamicObject();
    ASSERT_NE(renders, nullptr);
    juce::StringArray order;
    for (const auto& property : renders->getProperties())
        order.add(property.name.toString() + "=" + property.value.toString());
    // Order is by number: sorted as text, 100 and 128 would come before 90.
    EXPECT_EQ(order.joinIntoString(","), "90=/r/90.ogg,100=/r/100.ogg,128=/r/128.ogg");

    const auto* none = value["packs"][1]["elements"][1]["renders"].getDynamicObject();
    ASSERT_NE(none, nullptr); // an empty object, not null or an array
    EXPECT_EQ(none->getProperties().size(), 0);
    EXPECT_TRUE(value["packs"][1]["elements"][1]["key"].isVoid());
    EXPECT_TRUE(value["packs"][1]["elements"][1]["hasProjectFolder"].isBool());
    EXPECT_TRUE(value["packs"][1]["bpm"].isInt());
}

TEST(LibraryJson, TextIsEscapedAndInvalidUtf8Replaced)
{
    Library library;
    library.rootPath = std::string("/a\"b\\c\n\td\x01") + "\xc3\xa9\xf0\x9f\x8e\xb5";
    alc::Pack pack;
    // The explicit length takes "bad" and two invalid bytes; the zero byte is appended on its own
    // because a C string would end there.
    pack.id = std::string("bad\xff\xc3", 5) + std::string(1, '\0') + "end";
    pack.name = "\xed\xa0\x80"; // an encoded surrogate is not UTF-8
    library.packs.push_back(pack);

    const auto value = parse(LibraryScanner::toJson(library));
    EXPECT_EQ(value["rootPath"].toString().toStdString(), library.rootPath);
    // One U+FFFD each for 0xff, the cut-off lead byte 0xc3 and the zero byte. The literal is split
    // because the "e" of "end" would otherwise be read as another hex digit.
    EXPECT_EQ(value["packs"][0]["id"].toString().toStdString(),
              "bad\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
              "end");
    // Each of the three surrogate bytes is replaced separately.
    EXPECT_EQ(value["packs"][0]["name"].toString().toStdString(),
              "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}
