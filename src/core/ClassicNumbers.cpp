/*
 * Formats numbers independently of the process locale: a "C" locale object, made on first use, is
 * installed on the calling thread while snprintf runs.
 */
#include "core/ClassicNumbers.h"

#include <algorithm>
#include <cstdio>

namespace alc
{

locale_t classicLocale() noexcept
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

std::string toFixed(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, 17);
    const ScopedClassicNumbers classic;
    char buffer[512]; // the largest finite double in fixed notation needs 309 digits + 17
    const int length = std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
    if (length < 0)
        return "0";
    // snprintf returns the length before truncation, hence the cap at 511 characters.
    return std::string(buffer, static_cast<size_t>(std::min<int>(length, sizeof(buffer) - 1)));
}

} // namespace alc
