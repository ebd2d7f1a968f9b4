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

namespace
{
/** Runs every pair at every gap of the grids; the faults, described, go to report. */
int countFaults(const Grid* grids, size_t numGrids, bool keepPitch, int semitones, int& scenes,
                std::ostringstream& report)
{
    int faults = 0;
    for (size_t g = 0; g < numGrids; ++g)
    {
        const auto& grid = grids[g];
        SceneRunner runner(grid.rate, keepPitch, semitones);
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
    return faults;
}
} // namespace

TEST(TransitionMatrix, EveryPairOfEventsIsClickFreeAndNeverLouderThanTheVolume)
{
    int scenes = 0;
    std::ostringstream report;
    const int faults = countFaults(kGrids, std::size(kGrids), false, 0, scenes, report);
    EXPECT_EQ(faults, 0) << faults << " of " << scenes << " scenes click or are too loud:\n"
                         << report.str();
}

TEST(TransitionMatrix, WithThePitchKeptEveryPairIsClickFreeToo)
{
    // A tempo change stretches the render, and a play at 124 BPM swaps the render as it is for
    // its stretch at the same position before the first block: each stretch costs tens of
    // milliseconds, so one rate and the two block sizes that differ most.
    const Grid grids[] = { { 44100.0, { 64, 0 } } };
    int scenes = 0;
    std::ostringstream report;
    const int faults = countFaults(grids, std::size(grids), true, 0, scenes, report);
    EXPECT_EQ(faults, 0) << faults << " of " << scenes << " scenes click or are too loud:\n"
                         << report.str();
}

TEST(TransitionMatrix, TheScenesOfThreeEventsThatUsedToClickAreClean)
{
    using E = Event;
    const struct
    {
        const char* what;
        std::vector<Step> steps;
    } scenes[] = {
        { "a swap between the switch block and the first synced block",
          { { E::hostStart, 0 }, { E::otherSwap, -1 } } },
        { "a swap in the first synced block", { { E::hostStart, 0 }, { E::otherSwap, -2 } } },
        { "a synced swap whose first block finds the host stopped, then the host starts",
          { { E::otherSwap, 0 }, { E::hostStop, 0 }, { E::hostStart, 0.04 } } },
        { "stop and restart within the stop fade after a synced swap",
          { { E::otherSwap, 0 }, { E::stop, 0.02 }, { E::play, 0.02 } } },
        { "three swaps within one crossfade",
          { { E::otherSwap, 0 }, { E::play, 0.02 }, { E::otherSwap, 0.02 }, { E::play, 0.02 } } },
        { "a host jump during a swap and a mode crossfade",
          { { E::hostStart, 0 }, { E::otherSwap, 0.03 }, { E::hostJump, 0.02 } } },
    };
    SceneRunner runner(44100.0);
    for (const auto& scene : scenes)
        for (const int blockSize : { 64, 512, 0 })
        {
            SCOPED_TRACE(std::string(scene.what) + ", block " + std::to_string(blockSize));
            const auto f = runner.run(scene.steps, blockSize);
            EXPECT_LE(f.worstStep, 2.0f * runner.ownStep())
                << f.worstStep / runner.ownStep() << "x at frame " << f.worstAt;
            EXPECT_LE(f.peak, SceneRunner::kVolume);
        }
}

TEST(TransitionMatrix, ReloadingTheRenderThatPlaysChangesNothing)
{
    // Two in-phase copies of one loop crossfaded at equal power would swell by 3 dB.
    SceneRunner runner(48000.0);
    const auto f = runner.run({ { Event::sameReload, 0 }, { Event::sameReload, 0.03 } }, 512);
    EXPECT_LE(f.peak, runner.loopPeak() * 1.001f);
}

TEST(TransitionMatrix, WithThePitchKeptAndTheKeyMatchedEveryPairIsClickFreeToo)
{
    // Both options: every load is transposed two semitones up in the same stretch as the tempo,
    // and a same-tempo reload is a change of the project's key while the loop plays (+2 to -3
    // and back), re-stretched and swapped as a tempo change is.
    const Grid grids[] = { { 44100.0, { 64, 0 } } };
    int scenes = 0;
    std::ostringstream report;
    const int faults = countFaults(grids, std::size(grids), true, 2, scenes, report);
    EXPECT_EQ(faults, 0) << faults << " of " << scenes << " scenes click or are too loud:\n"
                         << report.str();
}
