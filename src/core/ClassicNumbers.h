#pragma once

#include <locale.h>

#include <string>

namespace alc
{

/**
    Numbers that a program reads back (JSON bodies, scripts injected into the page, log lines)
    are written the way the "C" locale writes them: a '.' as the decimal point and no digit
    grouping, whatever locale the process runs in. The framework switches the whole process to
    the user's locale (setlocale(LC_ALL, "")) the first time it shapes text; from then on the
    printf family and std::to_string of a floating value write "0,500000" under a German or
    French locale. The framework's own juce::String(double) and JSON writer do not depend on
    the locale.
*/

/** Any thread. The "C" locale object, made once per process (its first call allocates; the
    diagnostics log makes that call at its construction). Null only if the C library cannot
    provide it. */
locale_t classicLocale() noexcept;

/**
    Any thread; never blocks and never allocates. While it lives, the printf family on this
    thread formats (and the strto* family reads) numbers as the "C" locale does. Only this
    thread is affected, so another thread that switches the process locale meanwhile changes
    nothing here.
*/
class ScopedClassicNumbers
{
public:
    ScopedClassicNumbers() noexcept
        : previous(classicLocale() != nullptr ? uselocale(classicLocale()) : nullptr)
    {
    }
    ~ScopedClassicNumbers()
    {
        if (previous != nullptr)
            uselocale(previous);
    }

    ScopedClassicNumbers(const ScopedClassicNumbers&) = delete;
    ScopedClassicNumbers& operator=(const ScopedClassicNumbers&) = delete;

private:
    locale_t previous;
};

/** Any thread. value in fixed notation with `decimals` digits after a '.' (0 to 17), as
    printf's "%.*f" writes it in the "C" locale; std::to_string(value) is toFixed(value, 6). */
std::string toFixed(double value, int decimals);

} // namespace alc
