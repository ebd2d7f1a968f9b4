#pragma once

#include "cache/AlcSamplePathPatcher.h"
#include "cache/TrackCache.h"

#include <juce_core/juce_core.h>

#include <string>

namespace alc::test
{

/** One sample reference of a clip document, as Live writes it (type 3, relative, absolute). */
struct SampleRef
{
    juce::String relative;
    juce::String absolute = "/Users/someone/Project/Samples/old.wav";
    int fillerBeforeRelative = 0; // characters between the marker and the relative opener
    int fillerBeforeAbsolute = 0; // characters between the relative value and the absolute opener
    bool withAbsolute = true;
    juce::String filler = "x"; // one character of filler (may be multi-byte)
};

inline std::string makeClipXml(const std::initializer_list<SampleRef>& refs)
{
    juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\">\n";
    int index = 0;
    for (const auto& ref : refs)
    {
        xml << "\t<AudioClip Id=\"" << index++ << "\">\n\t\t<SampleRef>\n\t\t\t<FileRef>\n";
        xml << "\t\t\t\t<RelativePathType Value=\"3\" />";
        // The marker's 30 characters count towards the distance to the relative opener.
        xml << "<Pad V=\"" << juce::String::repeatedString(ref.filler, ref.fillerBeforeRelative)
            << "\" />";
        xml << "<RelativePath Value=\"" << ref.relative << "\" />";
        xml << "<Pad V=\"" << juce::String::repeatedString(ref.filler, ref.fillerBeforeAbsolute)
            << "\" />";
        if (ref.withAbsolute)
            xml << "<Path Value=\"" << ref.absolute << "\" />";
        xml << "\n\t\t\t\t<Type Value=\"1\" />\n\t\t\t</FileRef>\n\t\t</SampleRef>\n"
            << "\t</AudioClip>\n";
    }
    xml << "</Ableton>\n";
    return xml.toStdString();
}

/** The distance (characters) that fillerBeforeRelative = n yields between marker start and
    relative opener: 30 (marker) + 8 (<Pad V=") + n + 4 (" />). */
constexpr int relativeGapFor(int filler)
{
    return 30 + 8 + filler + 4;
}
constexpr int fillerForRelativeGap(int gap)
{
    return gap - 42;
}
/** Distance from the relative value's closing quote to the absolute opener: 4 (" />) + 8 + n
    + 4. */
constexpr int fillerForAbsoluteGap(int gap)
{
    return gap - 16;
}

inline void writeGzip(const juce::File& file, const std::string& text)
{
    file.getParentDirectory().createDirectory();
    const auto data = patcher::gzipCompress(text);
    file.replaceWithData(data.getData(), data.getSize());
}

inline std::string readGzip(const juce::File& file)
{
    std::string out;
    patcher::gunzipFile(file, out, 1u << 30);
    return out;
}

inline std::string asBytes(const juce::MemoryBlock& block)
{
    if (block.getSize() == 0)
        return {};
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

/** The file's raw bytes (empty for an empty or missing file). */
inline std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return asBytes(block);
}

inline void touch(const juce::File& file, const juce::String& content = "data")
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText(content);
}

/** A fresh folder below the test's private HOME. */
inline juce::File freshFolder(const juce::String& name)
{
    auto dir = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                   .getChildFile("fixtures")
                   .getChildFile(name);
    dir.deleteRecursively();
    dir.createDirectory();
    return dir;
}

} // namespace alc::test
