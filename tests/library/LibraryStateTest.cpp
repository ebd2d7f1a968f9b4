/*
 * Checks how the plugin processor keeps its library path in the saved state and what a restore
 * does to its content provider. The tests take a real chunk from a processor, turn it into XML,
 * change or drop the libraryPath attribute, pack it again and feed it back through
 * setStateInformation. The volume travels in the same chunk, so it shows whether the rest of the
 * state was applied when the path is missing or empty.
 */
#include "core/DiagnosticLog.h"
#include "library/LocalContentProvider.h"
#include "plugin/PluginProcessor.h"
#include "support/VolumeParameter.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock chunkOf(CratewellProcessor& p)
{
    juce::MemoryBlock chunk;
    p.getStateInformation(chunk);
    return chunk;
}

std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& chunk)
{
    return juce::AudioProcessor::getXmlFromBinary(chunk.getData(), (int)chunk.getSize());
}

// A null path removes the attribute, while a pointer to an empty string stores it with no text;
// the two are separate cases for a restore. The chunk has to parse, since its XML is used straight
// away.
juce::MemoryBlock withLibraryPath(const juce::MemoryBlock& chunk, const juce::String* path)
{
    auto xml = xmlOf(chunk);
    if (path == nullptr)
        xml->removeAttribute("libraryPath");
    else
        xml->setAttribute("libraryPath", *path);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*xml, out);
    return out;
}

} // namespace

using alc::test::setVolume;
using alc::test::volumeOf;

TEST(LibraryState, ProviderStartsOnTheCratewellLibraryFolder)
{
    CratewellProcessor p;
    ASSERT_NE(p.getContentProvider(), nullptr);
    EXPECT_EQ(p.getContentProvider()->getRootPath(), alc::DiagnosticLog::getCratewellFolder()
                                                         .getChildFile("Library")
                                                         .getFullPathName()
                                                         .toStdString());
    const auto xml = xmlOf(chunkOf(p));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("libraryPath").toStdString(),
              p.getContentProvider()->getRootPath());
}

TEST(LibraryState, LibraryPathRoundTripsThroughTheChunk)
{
    // The accented letter, ampersand and quotes need both UTF-8 handling and XML escaping, so a
    // path mangled on either way shows up here.
    const juce::String other = juce::String::fromUTF8("/srv/Caf\xc3\xa9 & \"Loops\"/Library");
    CratewellProcessor a;
    const auto moved = withLibraryPath(chunkOf(a), &other);
    a.setStateInformation(moved.getData(), (int)moved.getSize());
    EXPECT_EQ(a.getContentProvider()->getRootPath(), other.toStdString());

    setVolume(a, 0.3f);
    const auto chunk = chunkOf(a);
    CratewellProcessor b;
    b.setStateInformation(chunk.getData(), (int)chunk.getSize());
    EXPECT_EQ(b.getContentProvider()->getRootPath(), other.toStdString());
    EXPECT_NEAR(volumeOf(b), 0.3f, 1e-6);
    // Saving again must reproduce the loaded chunk byte for byte, so the restore neither dropped
    // nor added anything.
    EXPECT_EQ(chunkOf(b), chunk);
}

TEST(LibraryState, EqualOrMissingPathKeepsTheProvider)
{
    CratewellProcessor p;
    // Provider and library are compared by address below: an equal but rebuilt object would fail.
    auto* provider = p.getContentProvider();
    const auto* library = &provider->getLibrary(); // scanned once

    const auto same = chunkOf(p);
    p.setStateInformation(same.getData(), (int)same.getSize());
    EXPECT_EQ(p.getContentProvider(), provider);
    EXPECT_EQ(&p.getContentProvider()->getLibrary(), library);

    const juce::String empty;
    for (const auto* path : { static_cast<const juce::String*>(nullptr), &empty })
    {
        // The chunk carries 0.25 and the live value then moves to 0.9, so reading 0.25 afterwards
        // proves the restore ran even though the path was ignored.
        setVolume(p, 0.25f);
        auto chunk = withLibraryPath(chunkOf(p), path);
        setVolume(p, 0.9f);
        p.setStateInformation(chunk.getData(), (int)chunk.getSize());
        EXPECT_EQ(p.getContentProvider(), provider);
        EXPECT_NEAR(volumeOf(p), 0.25f, 1e-6) << (path == nullptr ? "absent" : "empty");
    }

    // A chunk that does not parse leaves everything alone.
    const char junk[] = "not a chunk";
    p.setStateInformation(junk, sizeof(junk));
    EXPECT_EQ(p.getContentProvider(), provider);
}
