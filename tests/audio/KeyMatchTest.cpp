// The shift that puts an element in the project's key, and what the row says about it.
#include "audio/KeyMatch.h"

#include <gtest/gtest.h>

using namespace alc;

TEST(KeyMatch, SmallestShiftToACompatibleKeyAndItsText)
{
    struct Case
    {
        const char* element;
        const char* project;
        int shift;
        const char* text;
    };
    const Case cases[] = {
        { "Dm", "Em", 2, "Dm \xe2\x86\x92 Em, +2 st" },
        { "Am", "C", 0, "Am, 0 st" }, // relative minor: same key
        { "C", "Am", 0, "C, 0 st" },  // relative major
        { "Em", "G major", 0, "Em, 0 st" },
        { "Dm", "C", -5, "Dm \xe2\x86\x92 Am, -5 st" }, // to C's relative minor
        { "C", "B", -1, "C \xe2\x86\x92 B, -1 st" },
        { "C", "C#", 1, "C \xe2\x86\x92 C#, +1 st" },
        { "C", "F", 5, "C \xe2\x86\x92 F, +5 st" },    // +5 is the top of the range
        { "C", "F#", -6, "C \xe2\x86\x92 F#, -6 st" }, // a tritone goes down, never +6
        { "C", "G", -5, "C \xe2\x86\x92 G, -5 st" },
        { "Bb minor", "Db", 0, "Bbm, 0 st" },
        { "f#m", "Am", 3, "F#m \xe2\x86\x92 Am, +3 st" },
        { "Ebmin", "C", -6, "Ebm \xe2\x86\x92 Am, -6 st" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.element << " in " << c.project);
        const auto element = parseKey(c.element);
        const auto project = parseKey(c.project);
        ASSERT_TRUE(element && project);
        EXPECT_EQ(keyShift(*element, *project), c.shift);
        EXPECT_EQ(keyMatchText(*element, *project), juce::String(juce::CharPointer_UTF8(c.text)));
    }
}

TEST(KeyMatch, ParsesKeysAndRefusesTheRest)
{
    EXPECT_EQ(parseKey("  C  "), (MusicalKey{ 0, false }));
    EXPECT_EQ(parseKey("Cb"), (MusicalKey{ 11, false }));
    EXPECT_EQ(parseKey("B#m"), (MusicalKey{ 0, true }));
    EXPECT_EQ(parseKey("G Minor"), (MusicalKey{ 7, true }));
    EXPECT_EQ(parseKey("ab maj"), (MusicalKey{ 8, false }));
    for (const char* bad : { "", "H", "Cx", "C dorian", "m", "#", "1A" })
        EXPECT_FALSE(parseKey(bad).has_value()) << '"' << bad << '"';
}
