#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>
#include <vector>

namespace alc
{
/**
    Answers the web view's requests for the interface's files and the api/ endpoints.

    Keeps no state besides its callbacks: every answer is read from the callbacks, the track
    cache on disk, the diagnostics log or the interface folder at the time of the request.
    Runs on whatever thread the web view delivers resource requests on (the message thread
    with JUCE on Linux); takes no lock.
*/
class ResourceProvider
{
public:
    using Resource = juce::WebBrowserComponent::Resource;

    /** All four must be set; they are called without checking. */
    struct Callbacks
    {
        std::function<std::vector<float>()> getWaveformPeaksFn;
        std::function<juce::var()> getGlobalSettingsFn;
        std::function<juce::var()> getSystemInfoFn;
        std::function<juce::var()> getPersistedStateFn;
    };

    /** The interface folder is looked for next to the running plug-in's own file. */
    explicit ResourceProvider(Callbacks callbacks);

    /** The same with another file standing in for the plug-in's executable (tests, tools). */
    ResourceProvider(Callbacks callbacks, juce::File executableFile);

    /** The web view's resource provider: path as the framework passes it (usually with a
        leading "/", query already removed on Linux). No value means not found. */
    std::optional<Resource> getResource(const juce::String& path) const;

    /** A file of the interface; "index.html" falls back to the built-in page. */
    std::optional<Resource> loadUiFile(const juce::String& relativePath) const;

    /** The folder that holds the interface's files, worked out again on every call. */
    juce::File getUiResourceDir() const;

    static std::vector<std::byte> toBytes(const juce::String& text);

    /** The body of "api/waveform-peaks": finite values in fixed six-digit notation, others 0. */
    static juce::String formatPeaks(const std::vector<float>& peaks);

private:
    std::optional<Resource> answerEndpoint(const juce::String& path) const;

    Callbacks callbacks;
    juce::File executableOverride;
};
} // namespace alc
