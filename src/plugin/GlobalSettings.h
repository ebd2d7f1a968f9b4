#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace alc
{
class CredentialStore;

/**
    The user's settings shared by every plug-in instance on the machine: settings.json in
    QuiloPlugin under the user's application-data folder, plus the two sign-in tokens, which
    live in the operating system's credential store and never in the file.

    Message thread only; no lock. Each processor holds its own copy, loaded on construction;
    every change is saved at once by the code that makes it (nothing is saved on destruction).
*/
class GlobalSettings
{
public:
    GlobalSettings();
    explicit GlobalSettings(const juce::File& file);
    /** Tests: an explicit credential store (null means none reachable). */
    GlobalSettings(const juce::File& file, std::unique_ptr<CredentialStore> store);
    ~GlobalSettings();

    static juce::File getSettingsFile();

    void load();
    void save();
    /** All nine keys, the tokens included: what the page receives. */
    juce::var toVar() const;

    /** Whether the tokens reach the credential store (false: they live in memory only). */
    bool isCredentialStoreAvailable() const { return storeAvailable; }

    bool onboardingCompleted = false;
    juce::String sidebarSide{ "right" };
    juce::String theme{ "dark" };
    juce::String language{ "en" };
    juce::String accessToken;
    juce::String refreshToken;
    juce::String filterStateJson;
    /** Synced previews play at the host's tempo with their pitch kept (off: faster or slower,
        with the pitch moving with the tempo, as hosts and saved projects expect). */
    bool keepPitch = false;
    /** The Standalone's own tempo, whole BPM in 60–180 (only the Standalone uses it). */
    double standaloneTempo = 120.0;
    /** The project's key for key match ("Em", "F#"), empty when key match is off. Only a key
        parseKey reads is kept. */
    juce::String projectKey;
    juce::File settingsFile;

private:
    juce::String readToken(const char* account);
    bool writeToken(const char* account, const juce::String& value);
    bool writeFile();

    std::unique_ptr<CredentialStore> credentials;
    bool storeAvailable = true;
};

} // namespace alc
