/*
 * Checks that numbers put into scripts have a fixed decimal form, whatever their size and the
 * process's locale.
 */
#include "platform/ScriptNumber.h"

#include <gtest/gtest.h>

#include <clocale>

namespace alc
{
namespace
{
TEST(ScriptNumber, OneDecimalWithoutExponentOrLocale)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Halves round away from zero (-1.25 gives -1.3), and 1.0e20 is capped at 1.0e12.
    const Case cases[] = { { 200.0, "200.0" },
                           { 80.04, "80.0" },
                           { 80.05, "80.1" },
                           { 0.0, "0.0" },
                           { -1.25, "-1.3" },
                           { 1.0e-9, "0.0" },
                           { 12345678.9, "12345678.9" },
                           { 1.0e20, "1000000000000.0" } };
    for (const auto& c : cases)
        EXPECT_EQ(formatScriptNumber(c.value, 1), c.text) << c.value;

    // A host that switched numbers to a comma locale must not change the script.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the returned string.
    const std::string saved = previous != nullptr ? previous : "C";
    // Skipped where this locale is not installed.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr)
    {
        EXPECT_EQ(formatScriptNumber(2.5, 1), "2.5");
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}
} // namespace
} // namespace alc
