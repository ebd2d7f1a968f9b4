// The resource provider on an arbitrary request path (the bytes as the web view hands them
// over), with an interface folder in a bundle layout and secrets beside it, above it and in
// the home.
//
// Invariants: no answer ever carries a file from outside the interface folder, and an answer
// with a file's bytes is one of the interface's files.
#include "FuzzSupport.h"

#include "web/ResourceProvider.h"

using fuzz::require;

namespace
{
constexpr const char* kSecret = "SECRET-OUTSIDE-THE-UI-FOLDER";

struct Bundle
{
    juce::File executable, ui;
};

const Bundle& bundle()
{
    static const Bundle made = []
    {
        const auto root = fuzz::home().getChildFile("Quilo.vst3");
        Bundle b{ root.getChildFile("Contents/x86_64-linux/Quilo.so"),
                  root.getChildFile("Contents/Resources/ui") };
        fuzz::writeFile(b.executable, "ELF");
        for (const auto* path : { "index.html", "app.js", "assets/style.css", "deep/a/b/c.json" })
            fuzz::writeFile(b.ui.getChildFile(path), juce::String("ui:") + path);
        for (const auto& secret :
             { root.getChildFile("Contents/Resources/secret.txt"),
               root.getChildFile("Contents/secret.html"), fuzz::home().getChildFile("secret"),
               fuzz::home().getChildFile(".config/QuiloPlugin/settings.json"),
               b.ui.getSiblingFile("ui-old/index.html") })
            fuzz::writeFile(secret, kSecret);
        return b;
    }();
    return made;
}

alc::ResourceProvider& provider()
{
    static alc::ResourceProvider instance(
        { [] { return std::vector<float>{ 0.5f }; }, [] { return juce::var("settings"); },
          [] { return juce::var("system"); }, [] { return juce::var("state"); } },
        bundle().executable);
    return instance;
}

void check(const std::optional<alc::ResourceProvider::Resource>& answer)
{
    if (!answer)
        return;
    const std::string body(reinterpret_cast<const char*>(answer->data.data()), answer->data.size());
    require(body.find(kSecret) == std::string::npos, "nothing outside the interface is served");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(false);
    provider();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::textOf(data, size);
    check(provider().getResource(path));
    check(provider().loadUiFile(path));
    return 0;
}
