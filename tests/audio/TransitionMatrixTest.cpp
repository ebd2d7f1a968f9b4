// Every pair of preview events landing together, one block apart and within each fade, at
// several block sizes and rates: no scene may step by more than twice the loop's own largest
// step, nor be louder than the volume. The benchmark bench_transitions prints the figures.
#include "TransitionScenes.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace alc::test::scenes;

namespace
{
struct Grid
{
    double rate;
    std::vector<int> blockSizes;
};

// Sanitizer builds render about ten times slower: there the grid keeps every pair and gap at
// the block sizes that differ most.
#if QUILO_REDUCED_TRANSITION_GRID
const Grid kGrids[] = { { 44100.0, { 64, 0 } }, { 96000.0, { 4096 } } };
#else
const Grid kGrids[] = { { 44100.0, { 32, 64, 512, 4096, 0 } },
                        { 48000.0, { 64, 0 } },
                        { 96000.0, { 512, 0 } } };
#endif
} // namespace

TEST(TransitionMatrix, EveryPairOfEventsIsClickFreeAndNeverLouderThanTheVolume)
{
    int scenes = 0, faults = 0;
    std::ostringstream report;
    for (const auto& grid : kGrids)
    {
        SceneRunner runner(grid.rate);
        const float limit = 2.0f * runner.ownStep();
        for (const int blockSize : grid.blockSizes)
            for (int a = 0; a < kNumEvents; ++a)
                for (int b = 0; b < kNumEvents; ++b)
                    for (int gap = 0; gap < kNumGaps; ++gap)
                    {
                        const Scene scene{ static_cast<Event>(a), static_cast<Event>(b), gap,
                                           blockSize };
                        const auto f = runner.run(scene);
                        ++scenes;
                        if (f.worstStep <= limit && f.peak <= SceneRunner::kVolume)
                            continue;
                        if (++faults <= 40)
                            report << nameOf(scene.first) << " + " << nameOf(scene.second) << ", "
                                   << kGaps[gap].name << ", block "
                                   << (blockSize > 0 ? std::to_string(blockSize) : "varying")
                                   << ", " << grid.rate << " Hz: step "
                                   << f.worstStep / runner.ownStep() << "x at frame " << f.worstAt
                                   << ", peak " << f.peak << "\n";
                    }
    }
    EXPECT_EQ(faults, 0) << faults << " of " << scenes << " scenes click or are too loud:\n"
                         << report.str();
}
