/*
 * Works out where the loading image sits, how far it has bounced at a given time and which folder
 * holds its file. Placement and bounce depend only on their arguments, so a caller can ask again
 * for each frame with the elapsed time and no animation state is kept here. The folder search
 * reads the disk.
 */
#include "platform/LoadingOverlay.h"

#include "core/ModuleFile.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace alc
{
juce::Rectangle<int> kaomojiFrameFor(int overlayWidth, int overlayHeight) noexcept
{
    // An overlay smaller than the image gives a negative origin: at width 100, x is (100 - 180) /
    // 2 = -40.
    return { (overlayWidth - kKaomojiWidth) / 2, (overlayHeight - kKaomojiHeight) / 2,
             kKaomojiWidth, kKaomojiHeight };
}

namespace
{
// Cubic Bezier from (0,0) to (1,1) with control points (x1,y1), (x2,y2): y for a given x.
double cubicBezierY(double x, double x1, double y1, double x2, double y2)
{
    auto coord = [](double t, double p1, double p2)
    {
        const double u = 1.0 - t;
        return 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t;
    };
    // x(t) is monotonic for control x in [0, 1]: bisection is exact enough and never diverges.
    double lo = 0.0, hi = 1.0, t = x;
    for (int i = 0; i < 60; ++i)
    {
        t = 0.5 * (lo + hi);
        if (coord(t, x1, x2) < x)
            lo = t;
        else
            hi = t;
    }
    return coord(t, y1, y2);
}
} // namespace

double kaomojiBounceOffsetAt(double seconds) noexcept
{
    if (!std::isfinite(seconds) || seconds <= 0.0)
        return 0.0;
    const double period = 2.0 * kBounceHalfPeriodSeconds;
    // At 0.9 s the phase is 0.9 / 0.6 = 1.5, so progress is 0.5 on the way back and the offset is
    // -4.
    const double phase = std::fmod(seconds, period) / kBounceHalfPeriodSeconds; // 0..2
    const double progress = phase <= 1.0 ? phase : 2.0 - phase;                 // autoreverse
    return -kBounceDistance * cubicBezierY(progress, 0.42, 0.0, 0.58, 1.0);
}

juce::File findKaomojiFolder()
{
    const auto binary = runningModuleFile();
    const auto resources =
        binary.getParentDirectory().getParentDirectory().getChildFile("Resources");
    // Only the plain image is probed, so a returned folder may still lack the @2x one.
    if (resources.getChildFile("kaomoji.png").existsAsFile())
        return resources;
    if (binary.getParentDirectory().getChildFile("kaomoji.png").existsAsFile())
        return binary.getParentDirectory();
    const auto exeFolder =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    if (exeFolder.getChildFile("kaomoji.png").existsAsFile())
        return exeFolder;
    return {};
}
} // namespace alc
