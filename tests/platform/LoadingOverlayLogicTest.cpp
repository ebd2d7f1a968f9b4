/*
 * Checks the overlay's arithmetic without opening a window: the image's frame for a given overlay
 * size and its bounce offset at a given time.
 */
#include "platform/LoadingOverlay.h"

#include <gtest/gtest.h>

namespace alc
{
namespace
{
TEST(KaomojiGeometry, CentredInTheOverlay)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> frame;
    };
    // The leftover space is halved, (800-180)/2 = 310; an overlay smaller than the image gives a
    // negative origin, (100-180)/2 = -40, with no clamping.
    const Case cases[] = { { 800, 600, { 310, 284, 180, 32 } },
                           { 410, 700, { 115, 334, 180, 32 } },
                           { 1001, 33, { 410, 0, 180, 32 } },
                           { 100, 20, { -40, -6, 180, 32 } } };
    for (const auto& c : cases)
        EXPECT_EQ(kaomojiFrameFor(c.w, c.h), c.frame) << c.w << "x" << c.h;
}

TEST(KaomojiBounce, EaseInOutUpAndBackForever)
{
    struct Case
    {
        double t, offset, tolerance;
    };
    // A cycle lasts 1.2 s, so 120.6 is 100 cycles plus 0.6, at the top; a negative time stays at
    // rest.
    const Case cases[] = {
        { 0.0, 0.0, 1e-9 }, { 0.3, -4.0, 1e-6 }, { 0.6, -8.0, 1e-6 },   { 0.9, -4.0, 1e-6 },
        { 1.2, 0.0, 1e-6 }, { 1.5, -4.0, 1e-6 }, { 120.6, -8.0, 1e-6 }, { -1.0, 0.0, 1e-9 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(kaomojiBounceOffsetAt(c.t), c.offset, c.tolerance) << "t=" << c.t;

    // Ease in: slower than linear at the start; ease out: the same near the top.
    EXPECT_GT(kaomojiBounceOffsetAt(0.06), -8.0 * 0.1);
    EXPECT_LT(kaomojiBounceOffsetAt(0.54), -8.0 * 0.9);
    // Monotonic on the way up, within 0 and -8 everywhere.
    double previous = 0.0;
    for (double t = 0.0; t <= 0.6; t += 0.01)
    {
        const double y = kaomojiBounceOffsetAt(t);
        // Up is negative, so a rising sample must not exceed the previous one.
        EXPECT_LE(y, previous + 1e-12);
        EXPECT_GE(y, -8.0 - 1e-9);
        previous = y;
    }
}
} // namespace
} // namespace alc
