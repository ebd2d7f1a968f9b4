/*
 * Runs the clip patcher on small gzip-compressed XML clips and checks how it repairs stored sample
 * paths. A test lays out a clip and sample files on disk, starts a log capture, calls
 * patchAlcSamplePaths, then compares the file's bytes or parsed XML and the "[PATCH]" log lines.
 * Some tests call patcher::patchDocument instead, which works on the XML text in memory. Samples
 * and clip must be in place before the patcher runs, since the result depends on what it finds on
 * disk. A repaired reference has new relative and absolute paths and its type changed from 3 to 0.
 */
#include "CacheFixtures.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

using namespace alc;
using namespace alc::test;

namespace
{
// The folder is kept beside the file because tests place samples relative to it and compute the
// expected absolute paths from it.
struct Clip
{
    juce::File folder, file;
};

// Writes the clip but no samples, so the caller has to create those before patching or the
// references count as not found.
Clip makeClipIn(const juce::String& name, const std::initializer_list<SampleRef>& refs)
{
    const auto folder = freshFolder(name);
    const auto file = folder.getChildFile("Clip.alc");
    writeGzip(file, makeClipXml(refs));
    return { folder, file };
}

// Gives null when the text is not well-formed XML, so callers assert on the result before they use
// it.
std::unique_ptr<juce::XmlElement> parse(const juce::File& clip)
{
    return juce::parseXML(juce::String::fromUTF8(readGzip(clip).c_str()));
}

// The returned pointers belong to root, which must outlive them. Children lacking a SampleRef or
// FileRef are passed over, so callers check the count or use at(0), which throws on an empty list
// instead of reading past it.
std::vector<juce::XmlElement*> fileRefs(juce::XmlElement& root)
{
    std::vector<juce::XmlElement*> refs;
    for (auto* clip : root.getChildIterator())
        if (auto* sampleRef = clip->getChildByName("SampleRef"))
            if (auto* fileRef = sampleRef->getChildByName("FileRef"))
                refs.push_back(fileRef);
    return refs;
}

juce::String valueOf(juce::XmlElement* fileRef, const char* tag)
{
    // A missing tag gives a visible marker instead of an empty string, so a failed comparison
    // shows whether the tag was lost or its value was wrong.
    auto* child = fileRef->getChildByName(tag);
    return child != nullptr ? child->getStringAttribute("Value") : "<missing>";
}
} // namespace

TEST(Patcher, RewritesTwoReferencesIntoSamplesAndASecondRunWritesNothing)
{
    auto clip = makeClipIn("two-refs",
                           { { "Samples/Imported/Kick 01.wav" }, { "../Elsewhere/snare.aif" } });
    // Neither sample lies where its reference says: the first has no Imported folder on disk and
    // the second points outside the clip folder. Both can be found just by looking for the file
    // name below Samples, and the second needs a search into subfolders.
    touch(clip.folder.getChildFile("Samples/Kick 01.wav"));
    touch(clip.folder.getChildFile("Samples/Drums/snare.aif"));

    LogCapture log;
    patchAlcSamplePaths(clip.file);

    const auto bytes = bytesOf(clip.file);
    // Checked as an assertion because the next two lines index into the bytes.
    ASSERT_GE(bytes.size(), 2u);
    // 0x1F 0x8B opens a gzip stream, so the patched clip must have been compressed again and not
    // saved as plain XML.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8B);

    auto root = parse(clip.file);
    ASSERT_NE(root, nullptr);
    const auto refs = fileRefs(*root);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(valueOf(refs[0], "RelativePath"), "Samples/Kick 01.wav");
    EXPECT_EQ(valueOf(refs[0], "Path"),
              clip.folder.getChildFile("Samples/Kick 01.wav").getFullPathName());
    EXPECT_EQ(valueOf(refs[1], "RelativePath"), "Samples/Drums/snare.aif");
    EXPECT_EQ(valueOf(refs[1], "Path"),
              clip.folder.getChildFile("Samples/Drums/snare.aif").getFullPathName());
    for (auto* ref : refs)
        EXPECT_EQ(valueOf(ref, "RelativePathType"), "0");

    const auto lines = log.linesContaining("[PATCH]");
    // Order matters here: one line for each of the two references in document order, then the
    // verdict on the document, then the outcome of the write.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("[PATCH] patching: Kick 01.wav"));
    EXPECT_TRUE(lines[1].endsWith("[PATCH] patching: snare.aif"));
    EXPECT_TRUE(lines[2].endsWith("[PATCH] modified=yes"));
    EXPECT_TRUE(lines[3].endsWith("[PATCH] replaceWithData=ok"));

    // Everything but the spliced values is kept as it was.
    auto expected =
        makeClipXml({ { "Samples/Kick 01.wav",
                        clip.folder.getChildFile("Samples/Kick 01.wav").getFullPathName() },
                      { "Samples/Drums/snare.aif",
                        clip.folder.getChildFile("Samples/Drums/snare.aif").getFullPathName() } });
    // The searched text is 9 characters long, as is its replacement. The replacement does not
    // contain the searched text, so each pass removes one match and the loop ends.
    for (size_t at; (at = expected.find("Value=\"3\"")) != std::string::npos;)
        expected.replace(at, 9, "Value=\"0\"");
    EXPECT_EQ(readGzip(clip.file), expected);

    // Taken after the first run, so that the second run can be shown to leave the file alone and
    // not merely write equal bytes again.
    const auto modified = clip.file.getLastModificationTime();
    // Separates the two runs in the log. The first run's four lines would otherwise be counted
    // with the second's single line.
    log.mark();
    // Without a pause, a second write could carry the same modification time and go unnoticed.
    juce::Thread::sleep(20);
    patchAlcSamplePaths(clip.file);
    EXPECT_EQ(bytesOf(clip.file), bytes);
    EXPECT_EQ(clip.file.getLastModificationTime(), modified);
    const auto second = log.linesContaining("[PATCH]");
    // A lone "modified=no" means that the references, now of type 0, are not even looked at again,
    // and that no write was tried.
    ASSERT_EQ(second.size(), 1);
    EXPECT_TRUE(second[0].endsWith("[PATCH] modified=no"));
}

// One reference per case: what the stored value and the samples on disk make of it.
TEST(Patcher, SingleReferenceCases)
{
    struct Case
    {
        const char* name;
        SampleRef ref;
        const char* sampleOnDisk;     // below the clip folder, "" for none
        const char* expectedRelative; // nullptr: the file must stay byte-identical
        const char* expectedLog;
    };
    // Used as filler between the tags: the gap stays at 300 characters but takes more than 300
    // bytes, so a limit counted in bytes would wrongly turn the reference down.
    const juce::String wide = juce::CharPointer_UTF8("\xc3\xa9"); // one character, two bytes

    // The gap rows come in pairs around the limit: 300 characters is still accepted, 301 is not.
    // Rows with the absolute path too far away or absent expect an untouched file even though the
    // sample exists, because a reference counts as modified when both of its paths can be
    // replaced.
    const Case cases[] = {
        { "windows backslashes found directly",
          { "Samples\\Loops\\pad.wav" },
          "Samples/Loops/pad.wav",
          "Samples/Loops/pad.wav",
          "[PATCH] patching: pad.wav" },
        { "not found anywhere",
          { "Samples/missing.wav" },
          "Samples/other.wav",
          nullptr,
          "[PATCH] skip (not found): Samples/missing.wav" },
        { "empty relative value", { "" }, "Samples/a.wav", nullptr, "[PATCH] skip (empty name): " },
        { "trailing slash leaves no name",
          { "Samples/" },
          "Samples/a.wav",
          nullptr,
          "[PATCH] skip (empty name): Samples/" },
        { "relative opener 300 characters after the marker",
          { "x/hat.wav", {}, fillerForRelativeGap(300) },
          "Samples/hat.wav",
          "Samples/hat.wav",
          "[PATCH] patching: hat.wav" },
        { "relative opener 301 characters after the marker",
          { "x/hat.wav", {}, fillerForRelativeGap(301) },
          "Samples/hat.wav",
          nullptr,
          "[PATCH] modified=no" },
        { "distance counted in characters, not bytes",
          { "x/hat.wav", {}, fillerForRelativeGap(300), 0, true, wide },
          "Samples/hat.wav",
          "Samples/hat.wav",
          "[PATCH] patching: hat.wav" },
        { "absolute opener 300 characters after the relative value",
          { "x/tom.wav", "/old/tom.wav", 0, fillerForAbsoluteGap(300) },
          "Samples/tom.wav",
          "Samples/tom.wav",
          "[PATCH] modified=yes" },
        { "absolute opener 301 characters after the relative value",
          { "x/tom.wav", "/old/tom.wav", 0, fillerForAbsoluteGap(301) },
          "Samples/tom.wav",
          nullptr,
          "[PATCH] modified=no" },
        { "no absolute path tag",
          { "x/tom.wav", {}, 0, 0, false },
          "Samples/tom.wav",
          nullptr,
          "[PATCH] modified=no" },
        { "name matched without regard to case",
          { "x/CLAP.WAV" },
          "Samples/clap.wav",
          "Samples/clap.wav",
          "[PATCH] patching: clap.wav" },
        { "wildcards in the name are plain characters",
          { "x/*.wav" },
          "Samples/any.wav",
          nullptr,
          "[PATCH] skip (not found): x/*.wav" },
        { "direct path out of the clip folder is not followed",
          { "../outside.wav" },
          "",
          nullptr,
          "[PATCH] skip (not found): ../outside.wav" },
        { "absolute stored path is not followed",
          { "/etc/hostname" },
          "",
          nullptr,
          "[PATCH] skip (not found): /etc/hostname" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto clip = makeClipIn("case", { c.ref });
        // A real file right beside the clip folder: reachable by "../", but not ours to use.
        touch(clip.folder.getSiblingFile("outside.wav"));
        if (juce::String(c.sampleOnDisk).isNotEmpty())
            touch(clip.folder.getChildFile(c.sampleOnDisk));
        // Read before patching, so that the rows expecting no change can compare the compressed
        // bytes themselves. Equal XML compressed anew might still differ there.
        const auto before = bytesOf(clip.file);

        LogCapture log;
        patchAlcSamplePaths(clip.file);
        EXPECT_EQ(log.linesContaining(c.expectedLog).size(), 1) << log.text();

        if (c.expectedRelative == nullptr)
        {
            // Nothing was rewritten in these rows, so the checks on new values further down do not
            // apply.
            EXPECT_EQ(bytesOf(clip.file), before);
            continue;
        }
        auto root = parse(clip.file);
        ASSERT_NE(root, nullptr);
        auto* ref = fileRefs(*root).at(0);
        EXPECT_EQ(valueOf(ref, "RelativePath"), c.expectedRelative);
        EXPECT_EQ(valueOf(ref, "Path"),
                  clip.folder.getChildFile(c.expectedRelative).getFullPathName());
        EXPECT_EQ(valueOf(ref, "RelativePathType"), "0");
    }
}

TEST(Patcher, PathsWithXmlSpecialCharactersStayWellFormed)
{
    // The folder name puts an ampersand, angle brackets and quotes into the absolute path. The
    // reference is given as escaped XML text while the file on disk has a plain "&", so the
    // patcher must decode the value before the lookup and encode it again when writing.
    auto clip = makeClipIn("Tom & Jerry <live> \"mix\"", { { "Samples/Bass &amp; Keys.wav" } });
    const auto sample = clip.folder.getChildFile("Samples/Bass & Keys.wav");
    touch(sample);

    patchAlcSamplePaths(clip.file);

    const auto text = readGzip(clip.file);
    // Every ampersand starts one of the entities; no raw "<" or quote inside a value.
    for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1))
    {
        // Six characters are enough for "&quot;", the longest entity accepted here, and rfind with
        // position 0 is a prefix test. "&gt;" is not in the list, so the ">" of the folder name
        // has to stay as it is.
        const auto rest = text.substr(at, 6);
        EXPECT_TRUE(rest.rfind("&amp;", 0) == 0 || rest.rfind("&lt;", 0) == 0 ||
                    rest.rfind("&quot;", 0) == 0)
            << rest;
    }
    // Reading the values back through an XML parser shows that the escaping decodes to the real
    // names on disk.
    auto root = parse(clip.file);
    ASSERT_NE(root, nullptr);
    auto* ref = fileRefs(*root).at(0);
    EXPECT_EQ(valueOf(ref, "RelativePath"), "Samples/Bass & Keys.wav");
    EXPECT_EQ(valueOf(ref, "Path"), sample.getFullPathName());
    EXPECT_EQ(valueOf(ref, "RelativePathType"), "0");
}

TEST(Patcher, FilesThatAreNotCompleteGzipClipsAreLeftAlone)
{
    const auto folder = freshFolder("not-clips");
    // The sample that the XML asks for does exist, so the plain and the truncated clip stay
    // unpatched because of their format and not for want of a file.
    touch(folder.getChildFile("Samples/kick.wav"));
    const auto xml = makeClipXml({ { "Samples/kick.wav" } });
    const auto fullGzip = patcher::gzipCompress(xml);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* expectedLog; // nullptr: no log line at all
    };
    const unsigned char garbage[] = { 0x1F, 0x8B, 0x08, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x00 };
    const unsigned char oneByte[] = { 0x1F };
    // Files without the gzip magic are ignored silently, while those that have it leave a log
    // line. A gzip stream ends in an 8-byte trailer, so cutting 12 bytes also removes the last 4
    // bytes of compressed data. The last row has no text after its marker, so the search for a
    // path starts at the end of the document.
    const Case cases[] = {
        { "plain XML", juce::MemoryBlock(xml.data(), xml.size()), nullptr },
        { "empty file", juce::MemoryBlock(), nullptr },
        { "one byte", juce::MemoryBlock(oneByte, 1), nullptr },
        { "gzip magic then garbage", juce::MemoryBlock(garbage, sizeof(garbage)),
          "[PATCH] empty xml" },
        { "truncated gzip", juce::MemoryBlock(fullGzip.getData(), fullGzip.getSize() - 12),
          "[PATCH] skip (truncated gzip)" },
        { "gzip of something that is not XML",
          patcher::gzipCompress("RelativePathType 3 but no tags at all"), "[PATCH] modified=no" },
        { "marker at the very end of the text",
          patcher::gzipCompress("<a><RelativePathType Value=\"3\" />"), "[PATCH] modified=no" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = folder.getChildFile("clip.alc");
        // The rows share one file name. Without the delete, create() would succeed on the existing
        // file and the empty row would still hold the plain XML of the row before.
        file.deleteFile();
        ASSERT_TRUE(file.create()); // replaceWithData would delete the file for no bytes
        if (c.bytes.getSize() > 0)
            file.replaceWithData(c.bytes.getData(), c.bytes.getSize());
        ASSERT_TRUE(file.existsAsFile());

        LogCapture log;
        patchAlcSamplePaths(file);
        const auto lines = log.linesContaining("[PATCH]");
        if (c.expectedLog == nullptr)
            EXPECT_EQ(lines.size(), 0) << log.text();
        else
            EXPECT_EQ(log.linesContaining(c.expectedLog).size(), 1) << log.text();
        EXPECT_EQ(bytesOf(file), asBytes(c.bytes));
    }

    LogCapture log;
    // A path with no file behind it is handled like a file that is not gzip: the call returns
    // without a log line.
    patchAlcSamplePaths(folder.getChildFile("does-not-exist.alc"));
    EXPECT_EQ(log.linesContaining("[PATCH]").size(), 0);
}

// For a clip inside a cached track the boundary is the track folder and not the clip's own. From
// Element, "../Shared/loop.wav" leads to Shared in the same track, so it is accepted, whereas
// "../outside.wav" from a clip outside the cache is refused.
TEST(Patcher, DirectMatchMayLeaveTheClipFolderWithinItsCachedTrack)
{
    const auto track = TrackCache::getTrackDir("patcher-track");
    // Track folders lie in the cache and do not come from freshFolder, so remains of an
    // interrupted run are cleared here and the folder is removed again at the end.
    track.deleteRecursively();
    const auto clip = track.getChildFile("Element/Clip.alc");
    writeGzip(clip, makeClipXml({ { "../Shared/loop.wav" } }));
    touch(track.getChildFile("Shared/loop.wav"));

    patchAlcSamplePaths(clip);

    auto root = parse(clip);
    ASSERT_NE(root, nullptr);
    auto* ref = fileRefs(*root).at(0);
    // The relative value was already right and is kept; what the patch adds is the absolute path.
    EXPECT_EQ(valueOf(ref, "RelativePath"), "../Shared/loop.wav");
    EXPECT_EQ(valueOf(ref, "Path"), track.getChildFile("Shared/loop.wav").getFullPathName());
    track.deleteRecursively();
}

TEST(Patcher, ReferencesNeverResolveOutsideTheirTrack)
{
    const auto track = TrackCache::getTrackDir("patcher-outside");
    const auto other = TrackCache::getTrackDir("patcher-other");
    const auto outside = freshFolder("patcher-outside-files");
    track.deleteRecursively();
    other.deleteRecursively();
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // These targets are real files, so a lookup that reached one would succeed. The refusals below
    // therefore come from the track boundary and not from a missing file.
    touch(home.getChildFile("home.wav"));
    touch(other.getChildFile("Samples/other.wav"));
    touch(outside.getChildFile("linked.wav"));
    // A link inside the track that leads out of it: what lies behind it is not the track's.
    ASSERT_TRUE(track.getChildFile("Element").createDirectory());
    // The link takes the place of the clip's Samples folder, so both the direct path and the
    // search by name would pass through it. Element has to exist first because the link is created
    // inside it.
    ASSERT_TRUE(outside.createSymbolicLink(track.getChildFile("Element/Samples"), true));

    // The ways out tried here are a home shortcut, an absolute path, a climb of two levels out of
    // the track, an overlong user name after "~", the link, and a path mixing doubled slashes,
    // ".." and "~".
    const juce::String lookups[] = {
        "~/home.wav",
        home.getChildFile("home.wav").getFullPathName(),
        "../../patcher-other/Samples/other.wav",
        "~" + juce::String::repeatedString("a", 200) + "/home.wav",
        "Samples/linked.wav",
        "//../~x/home.wav",
    };
    for (const auto& lookup : lookups)
    {
        // Shortened because one of the lookups is more than 200 characters long.
        SCOPED_TRACE(lookup.substring(0, 60));
        const auto clip = track.getChildFile("Element/Clip.alc");
        const auto xml = makeClipXml({ { lookup } });
        writeGzip(clip, xml);
        LogCapture log;
        patchAlcSamplePaths(clip);
        EXPECT_EQ(readGzip(clip), xml);
        EXPECT_EQ(log.linesContaining("[PATCH] skip (not found): ").size(), 1) << log.text();
        EXPECT_EQ(log.linesContaining("[PATCH] modified=no").size(), 1);
    }
    track.deleteRecursively();
    other.deleteRecursively();
}

// Regression inputs kept as files so that the patcher's fuzz target can start from them too.
juce::File regression(const char* name)
{
    // Resolved against the source tree, so the tests do not depend on the working directory.
    // Callers copy the file before patching, since the patcher writes in place and would otherwise
    // change the stored input.
    return juce::File(QUILO_SOURCE_DIR).getChildFile("tests/cache/regressions").getChildFile(name);
}

TEST(Patcher, ValuesThatAreNotUtf8AreSkipped)
{
    const auto folder = freshFolder("patcher-utf8");
    const auto clip = folder.getChildFile("Clip.alc");
    ASSERT_TRUE(regression("invalid-utf8-values.alc").copyFileTo(clip));
    touch(folder.getChildFile("Samples/x.wav"));
    const auto before = bytesOf(clip);

    LogCapture log;
    patchAlcSamplePaths(clip);
    EXPECT_EQ(bytesOf(clip), before);
    // A value that is not valid UTF-8 costs just its own reference: the run logs three skips and
    // still reaches its closing "modified=no".
    EXPECT_EQ(log.linesContaining("[PATCH] skip (not UTF-8): ").size(), 3) << log.text();
    EXPECT_EQ(log.linesContaining("[PATCH] modified=no").size(), 1);
}

TEST(Patcher, MarkersWithoutOpenersAreSearchedOnlyNearby)
{
    // A megabyte of type markers with no relative path after any of them: a search to the end
    // of the document for each one took minutes. The document is left as it is.
    const auto folder = freshFolder("patcher-markers");
    const auto clip = folder.getChildFile("Clip.alc");
    ASSERT_TRUE(regression("markers-without-opener.alc").copyFileTo(clip));
    const auto before = bytesOf(clip);

    LogCapture log;
    patchAlcSamplePaths(clip);
    EXPECT_EQ(bytesOf(clip), before);
    EXPECT_EQ(log.linesContaining("[PATCH] modified=no").size(), 1);

    // The same markers with a reference at the very end: only the last marker reaches it.
    std::string document = readGzip(clip);
    // Placed before the closing tag, the new reference follows the last marker, and the earlier
    // markers must not claim it.
    document.insert(document.rfind("</Ableton>"),
                    "<RelativePath Value=\"x.wav\" /><Path Value=\"/old/x.wav\" />");
    touch(folder.getChildFile("Samples/x.wav"));
    EXPECT_TRUE(patcher::patchDocument(document, clip));
    // The first and the last match are at the same position, so no more than one marker was set to
    // 0. The true result above and the rewritten path below rule out that there was none.
    EXPECT_EQ(document.find("<RelativePathType Value=\"0\" />"),
              document.rfind("<RelativePathType Value=\"0\" />"));
    EXPECT_NE(document.find("<RelativePath Value=\"Samples/x.wav\" />"), std::string::npos);
}

// A reference that lacks a tag must not borrow the next reference's: each one is marked as
// done only with its own paths.
TEST(Patcher, AReferenceNeverTakesTheNextOnesPaths)
{
    const auto folder = freshFolder("borrowed-tags");
    touch(folder.getChildFile("Samples/a.wav"));
    touch(folder.getChildFile("Samples/b.wav"));
    // The clip itself is not created: patchDocument edits the text it is given and needs the
    // file's location to find samples and build absolute paths.
    const auto clip = folder.getChildFile("Clip.alc");
    const auto b = folder.getChildFile("Samples/b.wav").getFullPathName().toStdString();
    const std::string marker = "<RelativePathType Value=\"3\" />";
    const std::string done = "<RelativePathType Value=\"0\" />";

    const struct
    {
        const char* name;
        std::string first, expectedFirst;
    } cases[] = {
        { "no relative path", marker + "<Path Value=\"/old/a.wav\" />",
          marker + "<Path Value=\"/old/a.wav\" />" },
        // The relative value is rewritten in place, but the reference is not complete.
        { "no absolute path", marker + "<RelativePath Value=\"x/a.wav\" />",
          marker + "<RelativePath Value=\"Samples/a.wav\" />" },
    };
    // This reference is complete and its sample exists, so it must be repaired whatever the first
    // one lacks.
    const std::string second = "<RelativePath Value=\"b.wav\" /><Path Value=\"/old/b.wav\" />";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The two references are far less than 300 characters apart, so the distance limit alone
        // would let the first one reach the second's tags. The text has no single root element,
        // which is fine because the patcher edits text and not an XML tree.
        std::string document = "<A>" + c.first + "</A><B>" + marker + second + "</B>";
        // True because of the second reference alone; the first keeps its type 3 in both cases.
        EXPECT_TRUE(patcher::patchDocument(document, clip));
        EXPECT_EQ(document, "<A>" + c.expectedFirst + "</A><B>" + done +
                                "<RelativePath Value=\"Samples/b.wav\" /><Path Value=\"" + b +
                                "\" /></B>");
    }
}

TEST(Patcher, AFullDiskLeavesTheOriginalClip)
{
    const auto folder = freshFolder("full-disk");
    SmallDisk disk(folder, 1024 * 1024);
    QUILO_SKIP_WITHOUT_DISK(disk);

    // About 76 KB of gzip: random digits barely compress.
    auto xml = makeClipXml({ { "Samples/Imported/Kick 01.wav" } });
    // A fixed seed gives the same digits, and so the same compressed size, on each run.
    juce::Random random(7);
    std::string filler;
    for (int i = 0; i < 160000; ++i)
        filler += static_cast<char>('0' + random.nextInt(10));
    xml.insert(xml.rfind("</Ableton>"), "<Filler V=\"" + filler + "\" />\n");
    const auto clip = folder.getChildFile("Clip.alc");
    writeGzip(clip, xml);
    touch(folder.getChildFile("Samples/Kick 01.wav"));
    const auto before = bytesOf(clip);
    // Makes sure that the clip is far larger than the 8192 bytes left free below. A random digit
    // carries about 3.32 bits, so 160000 of them need at least some 66000 bytes however well they
    // are packed.
    ASSERT_GT(before.size(), 60000u);
    // Has to come after the clip and the sample are written, as they need the space themselves.
    ASSERT_TRUE(disk.leaveFree(8192));

    LogCapture log;
    patchAlcSamplePaths(clip);
    EXPECT_EQ(bytesOf(clip), before);
    // The verdict concerns the text in memory and is logged even though saving then fails, so
    // "modified=yes" alone does not mean that the clip on disk has changed.
    EXPECT_EQ(log.linesContaining("[PATCH] modified=yes").size(), 1);
    EXPECT_EQ(log.linesContaining("[PATCH] replaceWithData=FAILED").size(), 1) << log.text();
    EXPECT_TRUE(log.linesContaining("[PATCH] replaceWithData=ok").isEmpty());
}

TEST(Patcher, AStopRequestBetweenReferencesLeavesTheClipAsItWas)
{
    auto clip = makeClipIn("stopped", { { "Samples/Old/a.wav" }, { "Samples/Old/b.wav" } });
    touch(clip.folder.getChildFile("Samples/a.wav"));
    touch(clip.folder.getChildFile("Samples/b.wav"));
    juce::MemoryBlock before;
    ASSERT_TRUE(clip.file.loadFileAsData(before));

    // Set before the call, so the run has to end before it changes anything. Both samples exist,
    // which means that without the flag the clip would be patched.
    const std::atomic<bool> stop{ true };
    LogCapture log;
    EXPECT_FALSE(patchAlcSamplePaths(clip.file, stop));
    juce::MemoryBlock after;
    ASSERT_TRUE(clip.file.loadFileAsData(after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(log.linesContaining("[PATCH] stopped before the end").size(), 1);

    std::string document = readGzip(clip.file);
    const auto original = document;
    // The document is unchanged as well, so a caller that receives stopped does not hold a
    // half-patched text.
    EXPECT_EQ(patcher::patchDocument(document, clip.file, stop), patcher::PatchResult::stopped);
    EXPECT_EQ(document, original);

    // The same clip is patched again with the flag clear: a stopped run leaves its references at
    // type 3, so a later run can still complete them.
    const std::atomic<bool> go{ false };
    EXPECT_TRUE(patchAlcSamplePaths(clip.file, go));
    // The second reference is the one checked because it shows that the run went on to the end.
    EXPECT_TRUE(
        juce::String(readGzip(clip.file)).contains("<RelativePath Value=\"Samples/b.wav\""));
}
