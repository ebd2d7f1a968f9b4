#pragma once

#include <string>

namespace alc
{
/** Writes a finite value with exactly `decimals` digits after the point, never in exponent form
    and always with '.', whatever the process's C locale says (a host may set LC_NUMERIC, and a
    comma would break the script). Non-finite values are written as 0. Any thread. */
std::string formatScriptNumber(double value, int decimals);
} // namespace alc
