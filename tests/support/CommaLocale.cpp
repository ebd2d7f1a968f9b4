/*
 * Generates a German locale at run time and switches the process to it, then checks through
 * snprintf that a decimal comma appears. The first CommaLocale runs localedef, and later ones
 * reuse that folder or its stored error. The destructor resets only the locale.
 */
#include "support/CommaLocale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace alc::test
{
namespace
{
// Its only instance is a function-local static, so the folder is deleted at process exit.
struct GeneratedLocale
{
    juce::File folder = juce::File::createTempFile("quilo-locales");
    juce::String error;

    GeneratedLocale()
    {
        folder.createDirectory();
        const auto target = folder.getChildFile("de_DE.UTF-8");
        juce::ChildProcess localedef;
        if (!localedef.start(juce::StringArray{ "localedef", "-i", "de_DE", "-f", "UTF-8",
                                                target.getFullPathName() }))
            error = "localedef could not be started";
        else if (!localedef.waitForProcessToFinish(120000))
            error = "localedef did not finish";
        // localedef may warn (exit status 1) and still write a usable locale.
        else if (!target.isDirectory())
            error = "localedef wrote nothing: " + localedef.readAllProcessOutput();
    }
    ~GeneratedLocale() { folder.deleteRecursively(); }
};

juce::String formattedHalf()
{
    char text[16];
    std::snprintf(text, sizeof(text), "%.1f", 0.5);
    return text;
}

void restoreVariable(const char* name, const char* value)
{
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}
} // namespace

CommaLocale::CommaLocale()
{
    // A failed generation is kept too: later instances report the same error and return before
    // touching the environment.
    static GeneratedLocale generated;
    if (generated.error.isNotEmpty())
    {
        failure = generated.error;
        return;
    }

    ::setenv("LOCPATH", generated.folder.getFullPathName().toRawUTF8(), 1);
    const char* oldAll = std::getenv("LC_ALL");
    // Copied because the next setenv may invalidate the pointer getenv returned; afterwards oldAll
    // only tells unset from set.
    const std::string savedAll = oldAll != nullptr ? oldAll : "";
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    juce::SystemStats::getDisplayLanguage(); // leaves the process in the user's locale
    restoreVariable("LC_ALL", oldAll != nullptr ? savedAll.c_str() : nullptr);

    // Probes real output, since a rejected locale raises no error here.
    if (formattedHalf() != "0,5")
        failure = "the process did not switch to a comma locale (\"%.1f\" of 0.5 gives " +
                  formattedHalf() + ")";
}

CommaLocale::~CommaLocale()
{
    std::setlocale(LC_ALL, "C");
}
} // namespace alc::test
