#include "plugin/GlobalSettings.h"

#include "audio/StandaloneClock.h"
#include "audio/KeyMatch.h"
#include "core/BoundedParse.h"
#include "core/CheckedWriter.h"
#include "core/DiagnosticLog.h"
#include "core/RegularFileReader.h"
#include "core/ThreadChecks.h"
#include "core/Utf8.h"
#include "platform/CredentialStore.h"

#include <cmath>
#include <string_view>

namespace alc
{
namespace
{
constexpr const char* kOnboardingKey = "onboardingCompleted";
constexpr const char* kSidebarKey = "sidebarSide";
constexpr const char* kThemeKey = "theme";
constexpr const char* kLanguageKey = "language";
constexpr const char* kAccessTokenKey = "accessToken";
constexpr const char* kRefreshTokenKey = "refreshToken";
constexpr const char* kFilterStateKey = "filterStateJson";
constexpr const char* kKeepPitchKey = "keepPitch";
constexpr const char* kStandaloneTempoKey = "standaloneTempo";
constexpr const char* kProjectKeyKey = "projectKey";

// Far above anything a save writes; a file above it is not ours and is not read.
constexpr size_t kMaxSettingsFileBytes = 32 * 1024 * 1024;
} // namespace

GlobalSettings::GlobalSettings() : GlobalSettings(getSettingsFile()) {}

GlobalSettings::GlobalSettings(const juce::File& file)
    : GlobalSettings(file, CredentialStore::createDefault(file))
{
}

GlobalSettings::GlobalSettings(const juce::File& file, std::unique_ptr<CredentialStore> store)
    : settingsFile(file), credentials(std::move(store)), storeAvailable(credentials != nullptr)
{
    load();
}

GlobalSettings::~GlobalSettings() = default;

juce::File GlobalSettings::getSettingsFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("QuiloPlugin")
        .getChildFile("settings.json");
}

juce::String GlobalSettings::readToken(const char* account)
{
    if (!storeAvailable)
        return {};

    const auto result = credentials->lookup(account);
    if (result.status == CredentialStore::Status::unavailable)
    {
        // One failed round trip is enough: the rest of the session keeps the tokens in memory.
        storeAvailable = false;
        return {};
    }
    return result.status == CredentialStore::Status::ok ? result.value : juce::String();
}

bool GlobalSettings::writeToken(const char* account, const juce::String& value)
{
    if (!storeAvailable)
        return false;

    const auto status =
        value.isEmpty() ? credentials->remove(account) : credentials->store(account, value);
    if (status != CredentialStore::Status::ok)
    {
        storeAvailable = false;
        return false;
    }
    return true;
}

void GlobalSettings::load()
{
    ALC_ASSERT_MESSAGE_THREAD();
    juce::var parsed;
    // Read through the bounded reader: a named pipe or a device in the file's place would
    // otherwise block the plug-in's construction, or read without end.
    const auto file = readRegularFile(settingsFile, kMaxSettingsFileBytes);
    if (file.ok())
    {
        // A byte-order mark (an editor's) is skipped; bytes that are not UTF-8 are replaced
        // before JUCE's strings see them.
        auto text = file.text();
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        parsed = boundedParse::parseJson(utf8::toJuceString(text), "settings.json");
        if (parsed.isVoid() && !file.bytes.empty())
            diagLogf("[SETTINGS] settings.json unreadable or not JSON, defaults used path=%s",
                     settingsFile.getFullPathName().toRawUTF8());
    }
    else if (file.status != FileBytes::Status::missing)
        diagLogf("[SETTINGS] settings.json unreadable or not JSON, defaults used path=%s (%s)",
                 settingsFile.getFullPathName().toRawUTF8(), file.reason().c_str());

    // A top level that is not an object yields the defaults for every key.
    auto* object = parsed.getDynamicObject();
    auto read = [object](const char* key, const juce::var& fallback)
    { return object != nullptr && object->hasProperty(key) ? object->getProperty(key) : fallback; };

    onboardingCompleted = static_cast<bool>(read(kOnboardingKey, onboardingCompleted));
    sidebarSide = read(kSidebarKey, sidebarSide).toString();
    theme = read(kThemeKey, theme).toString();
    language = read(kLanguageKey, language).toString();
    filterStateJson = read(kFilterStateKey, filterStateJson).toString();
    const auto keep = read(kKeepPitchKey, keepPitch);
    keepPitch = keep.isBool() && static_cast<bool>(keep);
    standaloneTempo = StandaloneClock::kDefaultBpm;
    if (const auto tempo = read(kStandaloneTempoKey, {}); !tempo.isVoid())
    {
        const bool number = tempo.isInt() || tempo.isInt64() || tempo.isDouble();
        const double value = number ? std::round(static_cast<double>(tempo)) : 0.0;
        if (StandaloneClock::isValidTempo(value))
            standaloneTempo = value;
        else
            diagLogf("[SETTINGS] standaloneTempo in settings.json refused (not a tempo of "
                     "60-180 BPM), 120 used");
    }
    const auto key = read(kProjectKeyKey, {});
    projectKey =
        key.isString() && parseKey(key.toString()) ? key.toString().trim() : juce::String();

    const bool fileHasAccess = object != nullptr && object->hasProperty(kAccessTokenKey);
    const bool fileHasRefresh = object != nullptr && object->hasProperty(kRefreshTokenKey);

    // Tokens written by earlier versions move into the store. A token the store already holds
    // is newer than the file's and wins; otherwise the file's value is stored.
    bool migrated = true;
    auto loadToken = [&](const char* account, bool inFile, juce::String& member)
    {
        const auto fromStore = readToken(account);
        if (!inFile || fromStore.isNotEmpty())
        {
            member = fromStore;
            return;
        }
        member = read(account, {}).toString();
        if (!writeToken(account, member))
            migrated = false;
    };

    loadToken(kAccessTokenKey, fileHasAccess, accessToken);
    loadToken(kRefreshTokenKey, fileHasRefresh, refreshToken);

    if (fileHasAccess || fileHasRefresh)
    {
        // Leaving the tokens in the clear until some later save would keep a secret on disk:
        // once the store holds them, the file is rewritten without them at once. Without a
        // store they stay where they are (memory only this session, and the next save drops
        // them from the file).
        if (migrated && storeAvailable)
        {
            const bool written = writeFile();
            diagLogf("[SETTINGS] tokens moved to the credential store, settings.json rewritten=%s",
                     written ? "ok" : "FAILED");
        }
        else
        {
            diagLogf("[SETTINGS] credential store unavailable, tokens from settings.json kept "
                     "in memory");
        }
    }
}

void GlobalSettings::save()
{
    ALC_ASSERT_MESSAGE_THREAD();
    writeToken(kAccessTokenKey, accessToken);
    writeToken(kRefreshTokenKey, refreshToken);
    writeFile();
}

bool GlobalSettings::writeFile()
{
    const auto folder = settingsFile.getParentDirectory();
    if (!folder.isDirectory())
        folder.createDirectory();

    auto* object = new juce::DynamicObject();
    object->setProperty(kOnboardingKey, onboardingCompleted);
    object->setProperty(kSidebarKey, sidebarSide);
    object->setProperty(kThemeKey, theme);
    object->setProperty(kLanguageKey, language);
    object->setProperty(kFilterStateKey, filterStateJson);
    // Written only once switched on: the file of a user who never did stays as it was.
    if (keepPitch)
        object->setProperty(kKeepPitchKey, true);
    // Likewise the Standalone's tempo, once set away from the default.
    if (!juce::exactlyEqual(standaloneTempo, StandaloneClock::kDefaultBpm))
        object->setProperty(kStandaloneTempoKey, static_cast<int>(standaloneTempo));
    if (projectKey.isNotEmpty())
        object->setProperty(kProjectKeyKey, projectKey);

    const auto text =
        juce::JSON::toString(juce::var(object), juce::JSON::FormatOptions{}
                                                    .withSpacing(juce::JSON::Spacing::multiLine)
                                                    .withMaxDecimalPlaces(15));

    // Every line feed becomes CR LF. On a failed write the file on disk keeps its old bytes.
    const auto written = CheckedWriter::replaceWithText(settingsFile, text, "\r\n");
    if (written.wasOk())
        return true;

    diagLogf("[SETTINGS] settings.json write FAILED path=%s (%s)",
             settingsFile.getFullPathName().toRawUTF8(), written.getErrorMessage().toRawUTF8());
    return false;
}

juce::var GlobalSettings::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty(kOnboardingKey, onboardingCompleted);
    object->setProperty(kSidebarKey, sidebarSide);
    object->setProperty(kThemeKey, theme);
    object->setProperty(kLanguageKey, language);
    object->setProperty(kAccessTokenKey, accessToken);
    object->setProperty(kRefreshTokenKey, refreshToken);
    object->setProperty(kFilterStateKey, filterStateJson);
    object->setProperty(kKeepPitchKey, keepPitch);
    object->setProperty(kProjectKeyKey, projectKey);
    return juce::var(object);
}

} // namespace alc
