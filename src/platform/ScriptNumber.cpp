/*
 * Turns a double into decimal text by rounding it to a scaled integer and printing the whole and
 * fractional parts as integers, so no floating-point formatting is involved.
 */
#include "platform/ScriptNumber.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace alc
{
std::string formatScriptNumber(double value, int decimals)
{
    if (!std::isfinite(value))
        value = 0.0;
    decimals = juce::jlimit(0, 9, decimals);

    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;

    // Clamp far below int64's range: such positions are nonsense anyway.
    const double clamped = juce::jlimit(-1.0e12, 1.0e12, value);
    const auto scaled = static_cast<std::int64_t>(std::llround(clamped * (double)scale));
    // The sign is taken after rounding, so -0.00001 with 4 decimals becomes "0.0000" without a
    // minus.
    const bool negative = scaled < 0;
    const std::uint64_t magnitude = negative ? (std::uint64_t)(-scaled) : (std::uint64_t)scaled;

    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / (std::uint64_t)scale);
    if (decimals > 0)
    {
        std::string fraction = std::to_string(magnitude % (std::uint64_t)scale);
        text += '.';
        // Restores leading zeros: 1.05 with 4 decimals scales to 10500, the remainder prints as
        // "500", and one zero makes it "1.0500".
        text.append((size_t)decimals - fraction.size(), '0');
        text += fraction;
    }
    return text;
}
} // namespace alc
