// Two threads making folders below the same missing parents at the same moment, as the seeder
// making the cache root while a download makes its track folder: both must end with a folder.
#include "core/DirectoryWalk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Folders, TwoThreadsMakingFoldersBelowTheSameNewParentsBothGetThem)
{
    const auto root = juce::File::createTempFile("folder-race");
    ASSERT_TRUE(root.createDirectory().wasOk());
    int failures = 0;
    for (int round = 0; round < 200; ++round)
    {
        const auto parents = root.getChildFile("r" + juce::String(round) + "/a/b/c");
        std::atomic<int> ready{ 0 };
        juce::Result results[2] = { juce::Result::ok(), juce::Result::ok() };
        const auto make = [&](int which)
        {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield(); // both start together
            results[which] = alc::ensureDirectory(parents.getChildFile(which == 0 ? "x" : "y"));
        };
        std::thread other(make, 1);
        make(0);
        other.join();
        for (int which = 0; which < 2; ++which)
            failures += results[which].failed() ||
                        !parents.getChildFile(which == 0 ? "x" : "y").isDirectory();
    }
    EXPECT_EQ(failures, 0);
    root.deleteRecursively();
}
