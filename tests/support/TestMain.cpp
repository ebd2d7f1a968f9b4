// Shared main for every test executable: a private HOME (so nothing touches the real music
// or settings folders) and JUCE's message manager on the main thread.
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

    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
