#pragma once

#include <juce_core/juce_core.h>

namespace alc::test
{
/**
    Puts the whole process into a German locale (decimal comma) the way the framework does it
    the first time it shapes text: SystemStats::getDisplayLanguage() calls setlocale(LC_ALL, "")
    and the user's environment names de_DE.UTF-8. The locale is generated once per process
    with localedef into a private folder (LOCPATH), so the machine needs only the locale
    sources (Debian's "locales" package). The destructor returns the process to "C".

    Message thread (or the test's only thread): setlocale is process-wide.
*/
class CommaLocale
{
public:
    CommaLocale();
    ~CommaLocale();

    /** Empty when the process now writes "%.1f" of 0.5 as "0,5"; otherwise what went wrong. */
    const juce::String& problem() const { return failure; }

    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

private:
    juce::String failure;
};
} // namespace alc::test
