// The transition matrix's figures: for every pair of preview events (the rows: the first, the
// columns: the second) the worst step of any distance, block size and rate, as a multiple of the
// loop's own largest step (a fault above 2), then the worst scenes in full. The reference (the
// loop's own step) is measured from the same loops in the same run.
#include "../../tests/audio/TransitionScenes.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace alc::test::scenes;

// Sweeps two-event scenes over three sample rates, five block-size settings and each gap, and
// folds the results two ways: a matrix that keeps the worst figures per event pair, and a flat
// list that keeps each scene. One runner serves all scenes of a rate, so every step is divided by
// a reference taken at that same rate. Printing waits until the sweep has ended, because the
// matrix, the ranking and the fault count need the full set. The exit code is 0 whatever the
// figures are, so the printout has to be read to judge them.
int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    struct Worst
    {
        float ratio = 0.0f;
        float peak = 0.0f;
        std::string where;
    };
    Worst pair[kNumEvents][kNumEvents];
    std::vector<std::pair<float, std::string>> all;
    const struct
    {
        double rate;
        // A size of 0 is no block length: it goes to the runner as it is and is labelled
        // "varying".
        std::vector<int> sizes;
    } grids[] = { { 44100.0, { 32, 64, 512, 4096, 0 } },
                  { 48000.0, { 32, 64, 512, 4096, 0 } },
                  { 96000.0, { 32, 64, 512, 4096, 0 } } };
    for (const auto& grid : grids)
    {
        SceneRunner runner(grid.rate);
        for (const int size : grid.sizes)
            for (int a = 0; a < kNumEvents; ++a)
                for (int b = 0; b < kNumEvents; ++b)
                    for (int gap = 0; gap < kNumGaps; ++gap)
                    {
                        const auto f =
                            runner.run({ static_cast<Event>(a), static_cast<Event>(b), gap, size });
                        const float ratio = f.worstStep / runner.ownStep();
                        const std::string where =
                            std::string(kGaps[gap].name) + ", block " +
                            (size > 0 ? std::to_string(size) : std::string("varying")) + ", " +
                            std::to_string(static_cast<int>(grid.rate)) + " Hz";
                        auto& w = pair[a][b];
                        // Ratio and peak are tracked apart, so the stored peak may come from
                        // another scene than the stored ratio. With 1.5 and 0.9 held, a scene of
                        // 1.8 and 0.7 leaves 1.8 and 0.9.
                        if (ratio > w.ratio)
                            w = { ratio, std::max(w.peak, f.peak), where };
                        w.peak = std::max(w.peak, f.peak);
                        all.emplace_back(ratio, std::string(nameOf(static_cast<Event>(a))) + " + " +
                                                    nameOf(static_cast<Event>(b)) + ", " + where);
                    }
    }

    std::printf("worst step / loop's own step (rows: first event, columns: second)\n%-20s", "");
    // Names are cut to six characters to line up with the six-wide numbers below.
    for (int b = 0; b < kNumEvents; ++b)
        std::printf(" %6.6s", nameOf(static_cast<Event>(b)));
    std::printf("\n");
    float worstPeak = 0.0f;
    for (int a = 0; a < kNumEvents; ++a)
    {
        std::printf("%-20s", nameOf(static_cast<Event>(a)));
        for (int b = 0; b < kNumEvents; ++b)
        {
            std::printf(" %6.2f", static_cast<double>(pair[a][b].ratio));
            worstPeak = std::max(worstPeak, pair[a][b].peak);
        }
        std::printf("\n");
    }
    std::sort(all.begin(), all.end(),
              [](const auto& x, const auto& y) { return x.first > y.first; });
    std::printf("\nworst scenes:\n");
    // The bound keeps the loop inside the list should the sweep yield fewer than 25 scenes.
    for (size_t i = 0; i < std::min<size_t>(25, all.size()); ++i)
        std::printf("  %5.2fx  %s\n", static_cast<double>(all[i].first), all[i].second.c_str());
    std::printf("\nloudest peak %.3f (volume %.3f); scenes %zu; faults (> 2x) %zu\n",
                static_cast<double>(worstPeak), static_cast<double>(SceneRunner::kVolume),
                all.size(),
                static_cast<size_t>(std::count_if(all.begin(), all.end(),
                                                  [](const auto& x) { return x.first > 2.0f; })));
    return 0;
}
