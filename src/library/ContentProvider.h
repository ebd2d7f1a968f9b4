#pragma once

#include "library/Library.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>
#include <string>

namespace alc
{
/**
    A source of library content: the scanned library, its JSON text, and the bytes of cover
    images and render audio as web resources. Paths are absolute UTF-8 byte strings.

    Implementations take no lock: callers use one provider from one thread at a time (the
    message thread in the plug-in).
*/
class ContentProvider
{
public:
    using Resource = juce::WebBrowserComponent::Resource;

    virtual ~ContentProvider() = default;

    virtual const Library& getLibrary() = 0;
    virtual std::string getLibraryJson() = 0;
    virtual std::optional<Resource> getCoverData(const std::string& path) = 0;
    virtual std::optional<Resource> getAudioFileData(const std::string& path) = 0;
    virtual std::string getRootPath() const = 0;
};
} // namespace alc
