#include "library/NameParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// The parser's tables are built on first use. This executable makes that first use happen on
// several threads at once, which ThreadSanitizer checks in the TSan build.
TEST(NameParserConcurrency, FirstUseFromManyThreadsAgrees)
{
    constexpr int kThreads = 8;
    std::atomic<bool> go{ false };
    std::atomic<int> wrong{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&]
            {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < 200; ++i)
                {
                    const auto e =
                        alc::NameParser::parseElement("Sunrise_Bass_Rolling_Sub_Fm_124_Operator");
                    const auto p = alc::NameParser::parsePack("Sunrise_Deep_Am_124_1_0");
                    const auto d = alc::NameParser::parseElement("Perc_Shaker_Drum_Synth");
                    if (e.category != "Bass" || e.device != "Operator" || !e.key ||
                        *e.key != "Fm" || p.bpm != 124 || !p.key || d.device != "Drum Synth")
                        wrong.fetch_add(1);
                }
            });
    }
    go.store(true);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
