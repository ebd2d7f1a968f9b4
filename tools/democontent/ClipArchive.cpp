/*
 * Builds the archive for one demo clip: an XML document describing a looped, warped audio clip,
 * compressed with gzip and zipped together with the sample it names. writeTrackZip() is the entry
 * point and calls makeClipXml() for the document, while the sample arrives already encoded. The
 * sample name in ClipInfo goes into both the XML and the zip entry, which ties the two together.
 * Nothing is kept between calls, and the disk is touched only after the whole zip has been built
 * in memory.
 */
#include "ClipArchive.h"

#include "cache/AlcSamplePathPatcher.h"

namespace alc::demo
{
namespace
{
// The ampersand has to be replaced first. Done last, it would turn the "&lt;" made from "<" into
// "&amp;lt;".
juce::String xmlAttr(const juce::String& s)
{
    return s.replace("&", "&amp;").replace("<", "&lt;").replace("\"", "&quot;");
}
} // namespace

juce::String makeClipXml(const ClipInfo& c)
{
    // The two warp markers below set the tempo: 705600 frames at 44100 Hz are 16 s, and 32 beats
    // in 16 s make 120 BPM. The sample rate must not be 0.
    const auto seconds = (double)c.lengthFrames / c.sampleRate;
    // The stored paths are those of the machine the clip was made on; the folder names differ
    // from the archive's Samples/ on purpose, so installing it needs the sample path patcher.
    const auto relPath = "Samples/Recorded/" + c.sampleName;
    const auto absPath = "/Users/producer/Music/Quilo Packs/Recorded/" + c.sampleName;
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_433\" SchemaChangeCount=\"3\" "
         "Creator=\"Quilo demo content\">\n"
      << "\t<GroupTrackSlot>\n\t\t<ClipSlot>\n\t\t\t<AudioClip Time=\"0\">\n"
      << "\t\t\t\t<Name Value=\"" << xmlAttr(c.clipName) << "\" />\n"
      << "\t\t\t\t<CurrentStart Value=\"0\" />\n"
      << "\t\t\t\t<CurrentEnd Value=\"" << c.beats << "\" />\n"
      << "\t\t\t\t<Loop>\n\t\t\t\t\t<LoopStart Value=\"0\" />\n\t\t\t\t\t<LoopEnd Value=\""
      << c.beats << "\" />\n"
      << "\t\t\t\t\t<LoopOn Value=\"true\" />\n\t\t\t\t</Loop>\n"
      << "\t\t\t\t<SampleRef>\n\t\t\t\t\t<FileRef>\n"
      << "\t\t\t\t\t\t<RelativePathType Value=\"3\" />\n"
      << "\t\t\t\t\t\t<RelativePath Value=\"" << xmlAttr(relPath) << "\" />\n"
      << "\t\t\t\t\t\t<Path Value=\"" << xmlAttr(absPath) << "\" />\n"
      << "\t\t\t\t\t\t<Type Value=\"1\" />\n"
      << "\t\t\t\t\t</FileRef>\n"
      << "\t\t\t\t\t<DefaultDuration Value=\"" << c.lengthFrames << "\" />\n"
      << "\t\t\t\t\t<DefaultSampleRate Value=\"" << (int)c.sampleRate << "\" />\n"
      << "\t\t\t\t</SampleRef>\n"
      << "\t\t\t\t<WarpMarkers>\n"
      << "\t\t\t\t\t<WarpMarker SecTime=\"0\" BeatTime=\"0\" />\n"
      << "\t\t\t\t\t<WarpMarker SecTime=\"" << juce::String(seconds, 6) << "\" BeatTime=\""
      << c.beats << "\" />\n"
      << "\t\t\t\t</WarpMarkers>\n"
      << "\t\t\t\t<IsWarped Value=\"true\" />\n"
      << "\t\t\t</AudioClip>\n\t\t</ClipSlot>\n\t</GroupTrackSlot>\n"
      << "</Ableton>\n";
    return x;
}

bool writeTrackZip(const juce::File& zipFile, const juce::String& elementFolder,
                   const ClipInfo& clip, const juce::MemoryBlock& sampleData)
{
    const auto clipBytes = patcher::gzipCompress(makeClipXml(clip).toStdString());
    juce::ZipFile::Builder zip;
    const auto now = juce::Time::getCurrentTime();
    // Audio is already compressed; the clip document is gzip already too.
    zip.addEntry(new juce::MemoryInputStream(clipBytes, true), 0,
                 elementFolder + "/" + clip.clipName + ".alc", now);
    zip.addEntry(new juce::MemoryInputStream(sampleData, true), 0,
                 elementFolder + "/Samples/" + clip.sampleName, now);

    // Building in memory first means that a failed zip leaves a file already at zipFile untouched.
    juce::MemoryOutputStream bytes;
    if (!zip.writeToStream(bytes, nullptr))
    {
        std::fprintf(stderr, "[DEMO] zip failed: %s\n", zipFile.getFullPathName().toRawUTF8());
        return false;
    }
    if (!zipFile.getParentDirectory().createDirectory() ||
        !zipFile.replaceWithData(bytes.getData(), bytes.getDataSize()))
    {
        std::fprintf(stderr, "[DEMO] write failed: %s\n", zipFile.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}
} // namespace alc::demo
