// Paths built from outside names: one checked step at a time, never outside their folder.
#include "cache/SafePath.h"
#include "support/HostileNames.h"

#include "CacheFixtures.h"

#include <gtest/gtest.h>

using namespace alc;
using namespace alc::test;

// Checks the steps between an outside name and a file: isPlainName judges one name, childOf and
// descendantOf turn names into paths below a folder, and liesInsideResolved follows links on disk
// before it answers. The first two tests share the list from hostileNames(), so an entry added
// there is tried as a name and as a path. A refusal gives an empty juce::File, which differs from
// the folder itself.
TEST(SafePath, PlainNames)
{
    // The last literal is split because a hex escape takes every hex digit after it and would
    // swallow the b and e of "ber".
    for (const char* ok : { "track.alc", ".hidden", "..a", "a..", "a~", "Groove A#m 124.alc",
                            "\xC3\xBC"
                            "ber.alc" })
        EXPECT_TRUE(isPlainName(std::string_view(ok))) << ok;
    EXPECT_TRUE(isPlainName(std::string_view(std::string(255, 'x'))));
    for (const auto& bad : hostileNames())
    {
        EXPECT_FALSE(isPlainName(std::string_view(bad))) << shown(bad);
        EXPECT_FALSE(isPlainName(fromBytes(bad))) << shown(bad);
    }
}

TEST(SafePath, EveryBuiltPathStaysBelowItsFolder)
{
    const auto folder = freshFolder("safe-path");
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    for (const auto& name : hostileNames())
    {
        SCOPED_TRACE(shown(name));
        EXPECT_EQ(childOf(folder, fromBytes(name)), juce::File());
        const auto built = descendantOf(folder, name);
        // Every hostile name is refused or stays strictly inside (an empty path is the folder).
        if (built != juce::File() && built != folder)
        {
            EXPECT_TRUE(built.isAChildOf(folder)) << built.getFullPathName();
        }
        EXPECT_NE(built, home);
    }

    // nullptr stands for refused and "" for the folder itself. "a/b/../../c" climbs back to the
    // folder and goes on to c, while "a/../../x" climbs one step above it and is refused.
    const std::pair<const char*, const char*> cases[] = {
        { "a/b.wav", "a/b.wav" },
        { "./a//b.wav", "a/b.wav" },
        { "a/../b.wav", "b.wav" },
        { "a/b/../../c", "c" },
        { "", "" },
        { "a/", "a" },
        { "../x", nullptr },
        { "a/../../x", nullptr },
        { "a/~b", nullptr },
        { "~b/a", nullptr },
        { "a/..../b", nullptr },
        { "//../~x", nullptr },
        { "a/b\\c", nullptr },
        { "a/\xFF", nullptr },
    };
    for (const auto& [path, expected] : cases)
    {
        const auto built = descendantOf(folder, path);
        // The null test comes first, since the next branch reads *expected.
        if (expected == nullptr)
            EXPECT_EQ(built, juce::File()) << path;
        else if (*expected == 0)
            EXPECT_EQ(built, folder) << path;
        else
            EXPECT_EQ(built, folder.getChildFile(expected)) << path;
    }
}

TEST(SafePath, LinksThatLeadOutAreNotInside)
{
    const auto folder = freshFolder("links");
    const auto outside = freshFolder("links-outside");
    touch(outside.getChildFile("secret.txt"));
    touch(folder.getChildFile("Samples/kick.wav"));
    ASSERT_TRUE(outside.createSymbolicLink(folder.getChildFile("out"), true));
    ASSERT_TRUE(folder.getChildFile("Samples").createSymbolicLink(
        folder.getChildFile("also-samples"), true));

    EXPECT_TRUE(liesInsideResolved(folder.getChildFile("Samples/kick.wav"), folder));
    EXPECT_TRUE(liesInsideResolved(folder.getChildFile("also-samples/kick.wav"), folder));
    // As text this path is below the folder, but its target is in links-outside. The also-samples
    // link passes because its target stays inside.
    EXPECT_FALSE(liesInsideResolved(folder.getChildFile("out/secret.txt"), folder));
    EXPECT_FALSE(liesInsideResolved(folder.getChildFile("missing.wav"), folder));
    EXPECT_FALSE(liesInsideResolved(folder, folder));
}
