#pragma once

// Zip archives for download tests, built in memory.
#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace alc::test
{
/** A zip of the given entries (stored path -> content); a content starting with "->" becomes a
    symbolic link to the rest. */
inline juce::MemoryBlock
makeZip(const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    folder.createDirectory();
    juce::ZipFile::Builder builder;
    int n = 0;
    for (const auto& [path, content] : entries)
    {
        const auto text = content.toString();
        if (text.startsWith("->"))
        {
            auto link = folder.getChildFile("link" + juce::String(n++));
            juce::File(text.substring(2)).createSymbolicLink(link, true);
            builder.addFile(link, 0, path);
        }
        else
        {
            builder.addEntry(new juce::MemoryInputStream(content, true), 0, path,
                             juce::Time::getCurrentTime());
        }
    }
    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    folder.deleteRecursively();
    return out.getMemoryBlock();
}

inline juce::MemoryBlock bytes(const juce::String& s)
{
    return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
}

inline juce::MemoryBlock makeZip(const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> binary;
    for (const auto& [path, content] : entries)
        binary.emplace_back(path, bytes(content));
    return makeZip(binary);
}
} // namespace alc::test
