#include "cache/AlcSamplePathPatcher.h"

#include "cache/SafePath.h"
#include "cache/TrackCache.h"
#include "core/CheckedWriter.h"
#include "core/DiagnosticLog.h"
#include "core/DirectoryWalk.h"
#include "core/Utf8.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include <zlib.h>

namespace alc
{
namespace
{
constexpr char kSearchedMarker[] = "<RelativePathType Value=\"3\" />";
constexpr char kWrittenMarker[] = "<RelativePathType Value=\"0\" />";
constexpr char kRelativeOpener[] = "<RelativePath Value=\"";
constexpr char kAbsoluteOpener[] = "<Path Value=\"";
constexpr size_t kMarkerLength = sizeof(kSearchedMarker) - 1;
constexpr size_t kRelativeOpenerLength = sizeof(kRelativeOpener) - 1;
constexpr size_t kAbsoluteOpenerLength = sizeof(kAbsoluteOpener) - 1;
static_assert(kMarkerLength == 30 && sizeof(kWrittenMarker) - 1 == kMarkerLength);

// How far (in characters) an opener may start after the marker or the relative value.
constexpr size_t kMaxGapChars = 300;
// A clip document is a few megabytes; anything far larger is a compression bomb, not a clip.
constexpr size_t kMaxDocumentBytes = 256u * 1024u * 1024u;

bool startsCharacter(char byte)
{
    // Distances count characters, not bytes: every byte that does not continue a UTF-8
    // sequence starts a character.
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

/** The first opener that starts at most kMaxGapChars characters after from, or npos. Only
    that window is searched: a search to the end of the document for every marker would make
    a document of markers without openers take quadratic time. The answer is the same as a
    search of the whole rest followed by the distance test. */
size_t findOpenerNear(const std::string& text, std::string_view opener, size_t from)
{
    size_t lastStart = text.size();
    size_t chars = 0;
    for (size_t i = from; i < text.size(); ++i)
        if (startsCharacter(text[i]) && chars++ == kMaxGapChars)
        {
            lastStart = i;
            break;
        }
    const size_t windowLength = std::min(text.size() - from, lastStart - from + opener.size());
    const auto at = std::string_view(text).substr(from, windowLength).find(opener);
    return at == std::string_view::npos ? std::string::npos : from + at;
}

bool isRegularFile(const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

// An opener belongs to the reference being patched only when no other reference's type tag
// (of any value) comes first: otherwise one reference would be marked as done with another's
// paths, and the other left marked as project-relative.
bool anotherReferenceBetween(const std::string& text, size_t from, size_t to)
{
    static constexpr char kTypeTag[] = "<RelativePathType";
    const auto end = text.begin() + (std::ptrdiff_t)to;
    return std::search(text.begin() + (std::ptrdiff_t)from, end, kTypeTag,
                       kTypeTag + sizeof(kTypeTag) - 1) != end;
}

std::string xmlEscape(const juce::String& value)
{
    std::string out;
    for (const char* c = value.toRawUTF8(); *c != 0; ++c)
    {
        switch (*c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += *c;
            break;
        }
    }
    return out;
}

// Attribute text as stored: entities stand for the characters of the file name. raw must be
// UTF-8 (checked by the caller: JUCE's string searches over-read other bytes).
juce::String xmlUnescape(const std::string& raw)
{
    auto text = juce::String::fromUTF8(raw.data(), static_cast<int>(raw.size()));
    if (!text.containsChar('&'))
        return text;
    return text.replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&quot;", "\"")
        .replace("&apos;", "'")
        .replace("&amp;", "&");
}

// Direct matches may use "../" steps, but never leave the track they belong to (or, outside
// the cache, the clip's own folder): a downloaded clip must not be pointed at arbitrary files.
juce::File containmentRoot(const juce::File& clipFolder)
{
    const auto cacheRoot = TrackCache::getCacheDir();
    if (!clipFolder.isAChildOf(cacheRoot))
        return clipFolder;
    auto dir = clipFolder;
    while (dir.getParentDirectory() != cacheRoot)
        dir = dir.getParentDirectory();
    return dir;
}

class SampleResolver
{
public:
    explicit SampleResolver(const juce::File& folder)
        : clipFolder(folder), root(containmentRoot(folder)),
          clipFromRoot(folder == root ? juce::String() : folder.getRelativePathFrom(root) + "/")
    {
    }

    /** The clip folder's child at the lookup path when it is a regular file inside the track.
        The path is built step by step below the track ("." and ".." honoured, never above
        it); a step that JUCE would read as absolute or as a home folder matches nothing. */
    juce::File resolveDirect(const juce::String& lookup) const
    {
        if (lookup.isEmpty() || lookup.startsWithChar('/'))
            return {};
        const auto direct = descendantOf(root, (clipFromRoot + lookup).toRawUTF8());
        if (direct != juce::File() && isRegularFile(direct) && liesInsideResolved(direct, root))
            return direct;
        return {};
    }

    /** The first file below the clip folder with this name, or an empty File. */
    juce::File search(const juce::String& name)
    {
        // The name is compared as it is (wildcard characters in it have no meaning) and
        // without regard to case, like file names on the clip's home platform: two names
        // are equal ignoring case when their characters' upper cases are, so the upper-cased
        // name is the index key. A file that a symbolic link leads to outside the track is
        // passed over.
        const auto found = indexedFiles().find(name.toUpperCase().toStdString());
        if (found == byName.end())
            return {};
        for (const auto& file : found->second)
            if (liesInsideResolved(file, root))
                return file;
        return {};
    }

private:
    // One walk serves every reference of the document, indexed by name so that a lookup
    // costs the same however many files the track has; each name's files keep the walk's
    // order.
    const std::unordered_map<std::string, std::vector<juce::File>>& indexedFiles()
    {
        if (!listed)
        {
            listed = true;
            walkDirectory(clipFolder, true,
                          [this](const WalkEntry& entry)
                          {
                              if (!entry.isDirectory)
                              {
                                  auto file = entry.file();
                                  byName[file.getFileName().toUpperCase().toStdString()].push_back(
                                      std::move(file));
                              }
                              return true;
                          });
        }
        return byName;
    }

    juce::File clipFolder, root;
    juce::String clipFromRoot; // the clip folder's path below root, with a trailing "/"
    bool listed = false;
    std::unordered_map<std::string, std::vector<juce::File>> byName;
};

const std::atomic<bool> kNeverStop{ false };
} // namespace

namespace patcher
{
bool patchDocument(std::string& document, const juce::File& clipFile)
{
    return patchDocument(document, clipFile, kNeverStop) == PatchResult::modified;
}

PatchResult patchDocument(std::string& document, const juce::File& clipFile,
                          const std::atomic<bool>& stop)
{
    const auto clipFolder = clipFile.getParentDirectory();
    SampleResolver resolver(clipFolder);

    const auto& in = document;
    std::string out;
    out.reserve(in.size() + 4096);
    size_t cursor = 0; // in[cursor..] has not been copied to out yet
    bool modified = false;

    // Every edit lies behind the previous one, so the output is built in one forward pass;
    // positions below are those of the input, which equal those of the edited text at every
    // place a search resumes.
    size_t p = in.find(kSearchedMarker);
    while (p != std::string::npos)
    {
        // Between references: a document of many references never holds up a stop request
        // (the host quitting); the document is then left as it was.
        if (stop.load(std::memory_order_relaxed))
            return PatchResult::stopped;
        const size_t opener = findOpenerNear(in, kRelativeOpener, p);
        if (opener == std::string::npos || anotherReferenceBetween(in, p + 1, opener))
        {
            p = in.find(kSearchedMarker, p + 1);
            continue;
        }
        const size_t s = opener + kRelativeOpenerLength;
        const size_t relativeEnd = in.find('"', s);
        if (relativeEnd == std::string::npos)
        {
            p = in.find(kSearchedMarker, p + 1);
            continue;
        }

        const std::string raw = in.substr(s, relativeEnd - s);
        if (!utf8::isValid(raw))
        {
            diagLogf("[PATCH] skip (not UTF-8): %s", utf8::sanitise(raw).c_str());
            p = in.find(kSearchedMarker, p + 1);
            continue;
        }
        const auto lookup = xmlUnescape(raw).replaceCharacter('\\', '/');
        const auto name = lookup.fromLastOccurrenceOf("/", false, false);
        auto sample = resolver.resolveDirect(lookup);
        if (sample == juce::File() && name.isEmpty())
        {
            diagLogf("[PATCH] skip (empty name): %s", raw.c_str());
            p = in.find(kSearchedMarker, p + 1);
            continue;
        }
        if (sample == juce::File())
            sample = resolver.search(name);
        if (sample == juce::File())
        {
            diagLogf("[PATCH] skip (not found): %s", raw.c_str());
            p = in.find(kSearchedMarker, p + 1);
            continue;
        }

        diagLogf("[PATCH] patching: %s", sample.getFileName().toRawUTF8());

        const size_t markerInOut = out.size() + (p - cursor);
        out.append(in, cursor, s - cursor);
        out += xmlEscape(sample.getRelativePathFrom(clipFolder).replaceCharacter('\\', '/'));
        cursor = relativeEnd;

        // The relative value stays rewritten even when the absolute one cannot be; such a
        // reference does not count as completed and keeps its marker.
        const size_t k = relativeEnd;
        const size_t absOpener = findOpenerNear(in, kAbsoluteOpener, k);
        if (absOpener == std::string::npos || anotherReferenceBetween(in, k, absOpener))
        {
            p = in.find(kSearchedMarker, k);
            continue;
        }
        const size_t t = absOpener + kAbsoluteOpenerLength;
        const size_t absoluteEnd = in.find('"', t);
        if (absoluteEnd == std::string::npos)
        {
            p = in.find(kSearchedMarker, k);
            continue;
        }

        out.append(in, cursor, t - cursor);
        out += xmlEscape(sample.getFullPathName());
        cursor = absoluteEnd;
        out.replace(markerInOut, kMarkerLength, kWrittenMarker);
        modified = true;

        // The inserted path is escaped, so it can hold no marker: resume behind the old value.
        p = in.find(kSearchedMarker, absoluteEnd);
    }

    out.append(in, cursor, std::string::npos);
    document.swap(out);
    return modified ? PatchResult::modified : PatchResult::unchanged;
}

juce::MemoryBlock gzipCompress(const std::string& bytes)
{
    juce::MemoryOutputStream buffer(256);
    {
        // Window bits 31: a 15-bit window with a gzip header and trailer.
        juce::GZIPCompressorOutputStream gzip(buffer, 6, 31);
        gzip.write(bytes.data(), bytes.size());
        gzip.flush();
    }
    return buffer.getMemoryBlock();
}

GunzipResult gunzipFile(const juce::File& file, std::string& out, size_t maxBytes)
{
    out.clear();
    juce::FileInputStream input(file);
    if (!input.openedOk())
        return GunzipResult::unreadable;

    z_stream stream{};
    // 16 + 15: a 15-bit window, gzip header and trailer expected.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return GunzipResult::corrupt;

    std::vector<unsigned char> inBuffer(65536), outBuffer(262144);
    GunzipResult result = GunzipResult::truncated;
    for (;;)
    {
        if (stream.avail_in == 0)
        {
            const int got = input.read(inBuffer.data(), static_cast<int>(inBuffer.size()));
            if (got <= 0)
                break; // the stream ended before the gzip trailer
            stream.next_in = inBuffer.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        stream.next_out = outBuffer.data();
        stream.avail_out = static_cast<uInt>(outBuffer.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(outBuffer.data()),
                   outBuffer.size() - stream.avail_out);
        if (out.size() > maxBytes)
        {
            result = GunzipResult::tooLarge;
            break;
        }
        if (status == Z_STREAM_END)
        {
            result = GunzipResult::ok;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR)
        {
            result = GunzipResult::corrupt;
            break;
        }
    }
    inflateEnd(&stream);
    return result;
}
} // namespace patcher

void patchAlcSamplePaths(const juce::File& clipFile)
{
    patchAlcSamplePaths(clipFile, kNeverStop);
}

bool patchAlcSamplePaths(const juce::File& clipFile, const std::atomic<bool>& stop)
{
    {
        juce::FileInputStream input(clipFile);
        if (!input.openedOk())
            return true;
        unsigned char magic[2] = {};
        // Only gzip documents are clips; a plain XML file is never touched.
        if (input.read(magic, 2) != 2 || magic[0] != 0x1F || magic[1] != 0x8B)
            return true;
    }

    std::string document;
    const auto read = patcher::gunzipFile(clipFile, document, kMaxDocumentBytes);
    if (read == patcher::GunzipResult::unreadable)
        return true;
    if (document.empty())
    {
        diagLogf("[PATCH] empty xml");
        return true;
    }
    // Rewriting a document that could not be read whole would save the damage for good.
    if (read != patcher::GunzipResult::ok)
    {
        diagLogf("[PATCH] skip (%s): %s",
                 read == patcher::GunzipResult::tooLarge    ? "document too large"
                 : read == patcher::GunzipResult::truncated ? "truncated gzip"
                                                            : "corrupt gzip",
                 clipFile.getFullPathName().toRawUTF8());
        return true;
    }

    const auto result = patcher::patchDocument(document, clipFile, stop);
    if (result == patcher::PatchResult::stopped)
    {
        diagLogf("[PATCH] stopped before the end, file left as it was: %s",
                 clipFile.getFileName().toRawUTF8());
        return false;
    }
    const bool modified = result == patcher::PatchResult::modified;
    diagLogf("[PATCH] modified=%s", modified ? "yes" : "no");
    if (!modified)
        return true;

    const auto compressed = patcher::gzipCompress(document);
    if (compressed.getSize() == 0)
        return true;
    // Checked writes: on a full disk the clip keeps its old bytes.
    const auto written =
        CheckedWriter::replaceWithData(clipFile, compressed.getData(), compressed.getSize());
    if (written.wasOk())
        diagLogf("[PATCH] replaceWithData=ok");
    else
        diagLogf("[PATCH] replaceWithData=FAILED (%s) path=%s",
                 written.getErrorMessage().toRawUTF8(), clipFile.getFullPathName().toRawUTF8());
    return true;
}

} // namespace alc
