// The settings loader on an arbitrary settings.json, without a credential store.
//
// Invariants: loading never rewrites the file; what was loaded saves to a file that loads
// back to the same values and carries no token.
#include "FuzzSupport.h"

#include "platform/CredentialStore.h"
#include "plugin/GlobalSettings.h"

using fuzz::require;

namespace
{
bool sameValues(const alc::GlobalSettings& a, const alc::GlobalSettings& b)
{
    return a.onboardingCompleted == b.onboardingCompleted && a.sidebarSide == b.sidebarSide &&
           a.theme == b.theme && a.language == b.language && a.filterStateJson == b.filterStateJson;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = fuzz::freshScratch().getChildFile("QuiloPlugin/settings.json");
    const juce::MemoryBlock written(data, size);
    fuzz::writeFile(file, written);

    alc::GlobalSettings settings(file, nullptr);
    juce::MemoryBlock after;
    require(file.loadFileAsData(after) && fuzz::sameBytes(after, written),
            "loading leaves the file as it was");

    settings.save();
    const auto saved = juce::JSON::parse(file);
    require(saved.isObject(), "the saved file is a JSON object");
    require(!saved.hasProperty("accessToken") && !saved.hasProperty("refreshToken"),
            "no token in the saved file");

    alc::GlobalSettings reloaded(file, nullptr);
    require(sameValues(settings, reloaded), "the saved file loads back to the same values");
    return 0;
}
