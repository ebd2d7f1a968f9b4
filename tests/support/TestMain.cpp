// Shared main for every test executable: a private HOME (so nothing touches the real music
// or settings folders), JUCE's message manager on the main thread, and thread checks that
// fail the test.
// Host-side executables (the VST3 host tests) build this main without the plug-in's code.
#if __has_include("core/ThreadChecks.h")
#include "core/ThreadChecks.h"
#define QUILO_TEST_THREAD_CHECKS 1
#endif

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (std::getenv("QUILO_TEST_KEEP_HOME") == nullptr)
    {
        std::string pattern = "/tmp/quilo-test-home-XXXXXX";
        if (char* dir = ::mkdtemp(pattern.data()))
        {
            ::setenv("HOME", dir, 1);
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("XDG_MUSIC_DIR");
        }
    }

    // Without DISPLAY, JUCE falls back to ":0.0", which may be another test's private Xvfb
    // (wrappers start servers on the lowest free display): a test would then depend on a
    // server that can vanish under it. Tests that want a display run under a wrapper that
    // sets one; all others get a display name that cannot exist.
    if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
        ::setenv("DISPLAY", ":4095", 1);

    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
#if QUILO_TEST_THREAD_CHECKS
    // A call made on a thread its rule excludes fails the running test (debug builds).
    alc::threadcheck::setHandler(
        [](const char* file, int line)
        { ADD_FAILURE_AT(file, line) << "call made on a thread its rule excludes"; });
#endif
    return RUN_ALL_TESTS();
}
