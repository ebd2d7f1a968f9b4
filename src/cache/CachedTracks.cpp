/*
 * Answers questions about cached tracks by reading their folders afresh, with no state kept
 * between calls. A track id becomes a folder, the folder is walked for clip files, and each clip's
 * unpacked XML and file names yield its sample, tempo and key; toVar turns the result into the
 * page's JSON. Playing starts from a path the page sends back, which is checked and then described
 * again by the same code as the listing, so both apply one rule for what is playable. Deleting is
 * the one operation that changes the disk, and it first claims the track in InFlightTracks.
 */
#include "cache/CachedTracks.h"

#include "cache/AlcSamplePathPatcher.h"
#include "cache/InFlightTracks.h"
#include "cache/SafePath.h"
#include "cache/TrackCache.h"
#include "core/ClassicNumbers.h"
#include "core/DiagnosticLog.h"
#include "core/DirectoryWalk.h"
#include "library/NameParser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace alc::cachedtracks
{
namespace
{
// A clip document is a few kilobytes of XML; a set of a whole song stays well below this.
constexpr size_t kMaxClipDocumentBytes = 8 * 1024 * 1024;
// Clips of a track looked at, at most: a track is one element or a handful.
constexpr int kMaxClipsPerTrack = 64;

// Ignores case, so "Loop.ALC" counts. Both the folder walk and resolveLoop use this test, so a
// path that is no clip name is refused before the disk is looked at.
bool isClipName(const juce::String& name)
{
    return name.endsWithIgnoreCase(".alc") || name.endsWithIgnoreCase(".als");
}

// Decodes in one pass and never rereads its own output: "&amp;lt;" becomes the text "&lt;", not
// "<". An ampersand that starts none of the five entities is kept as it stands, with the text
// after it.
juce::String unescapeXml(const std::string& raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] != '&')
        {
            out += raw[i];
            continue;
        }
        static constexpr std::pair<const char*, char> kEntities[] = { { "&amp;", '&' },
                                                                      { "&lt;", '<' },
                                                                      { "&gt;", '>' },
                                                                      { "&quot;", '"' },
                                                                      { "&apos;", '\'' } };
        bool matched = false;
        for (const auto& [entity, c] : kEntities)
        {
            const std::string_view e(entity);
            if (raw.compare(i, e.size(), e) == 0)
            {
                out += c;
                // One less than the entity's length, because the loop's own ++i steps over the
                // last character.
                i += e.size() - 1;
                matched = true;
                break;
            }
        }
        if (!matched)
            out += '&';
    }
    return juce::String::fromUTF8(out.data(), static_cast<int>(out.size()));
}

/** The Value attribute of the first <tag Value="..."> at or after from and before end. */
std::optional<std::string> valueOf(const std::string& doc, const std::string& tag, size_t from,
                                   size_t end)
{
    // The leading "<" makes the match exact: a search for Path does not stop at a RelativePath
    // element, whose name ends the same way.
    const auto opener = "<" + tag + " Value=\"";
    const auto at = doc.find(opener, from);
    // A match beyond end belongs to a later element, so it counts as absent.
    if (at == std::string::npos || at >= end)
        return std::nullopt;
    const auto start = at + opener.size();
    const auto close = doc.find('"', start);
    if (close == std::string::npos || close > end)
        return std::nullopt;
    return doc.substr(start, close - start);
}

/** An attribute value of one element's text ("SecTime=\"1.5\""). */
std::optional<double> numberAttribute(const std::string& element, const char* name)
{
    // The leading blank ties the match to the start of an attribute name, so a longer name that
    // merely ends in this one is not taken.
    const auto key = std::string(" ") + name + "=\"";
    const auto at = element.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    const auto start = at + key.size();
    const auto close = element.find('"', start);
    if (close == std::string::npos)
        return std::nullopt;
    const auto text = element.substr(start, close - start);
    const ScopedClassicNumbers classic; // the process locale may use a decimal comma
    char* endPtr = nullptr;
    const double value = std::strtod(text.c_str(), &endPtr);
    // strtod stops quietly at the first character it can't use and accepts "inf" and "nan". The
    // whole text must therefore be consumed and the value finite: "1.5" passes, "1.5x" does not.
    // Empty text needs its own test, since there the end pointer equals the end of the text.
    if (text.empty() || endPtr != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

/** path of file below folder, "/"-separated, or empty when it is not below it. */
juce::String relativeBelow(const juce::File& file, const juce::File& folder)
{
    // Compares the paths as written and follows no links; callers pair it with liesInsideResolved.
    // The folder itself is not below itself and gives an empty result.
    if (!file.isAChildOf(folder))
        return {};
    return file.getRelativePathFrom(folder).replaceCharacter('\\', '/');
}

/** The sample a clip document names, when it lies inside trackDir: its absolute path first
    (what the patcher wrote), else its relative path from the clip's folder. */
juce::File sampleOfClip(const std::string& doc, const juce::File& clipFile,
                        const juce::File& trackDir)
{
    const auto ref = doc.find("<SampleRef>");
    if (ref == std::string::npos)
        return {};
    // With no closing tag, find returns npos, the largest size_t, and min turns that into the end
    // of the document. Only the first SampleRef is considered.
    const auto refEnd = std::min(doc.find("</SampleRef>", ref), doc.size());
    // The condition both candidates must meet: an existing file that still lies in the track's
    // folder once links are resolved.
    const auto inside = [&](const juce::File& f)
    { return f != juce::File() && f.existsAsFile() && liesInsideResolved(f, trackDir); };

    if (const auto absolute = valueOf(doc, "Path", ref, refEnd))
    {
        const auto path = unescapeXml(*absolute);
        // Tested before juce::File sees the text, since File expects an absolute path. A path with
        // a parent step in it is refused rather than normalised.
        if (isStrictUtf8(path) && path.startsWithChar('/') && !path.contains("/../"))
        {
            // The absolute path is reduced to its part below trackDir and built up again from
            // there: with trackDir /c/t1, "/c/t1/Samples/a.wav" becomes "Samples/a.wav". A path
            // from elsewhere gives an empty part, and the relative path below gets its turn.
            const auto rel = relativeBelow(juce::File(path), trackDir);
            const auto file =
                rel.isNotEmpty() ? descendantOf(trackDir, rel.toStdString()) : juce::File();
            if (inside(file))
                return file;
        }
    }
    if (const auto relative = valueOf(doc, "RelativePath", ref, refEnd))
    {
        const auto file =
            descendantOf(clipFile.getParentDirectory(), unescapeXml(*relative).toStdString());
        if (inside(file))
            return file;
    }
    return {};
}

// Empty text stands for failure of any kind, so callers test for that alone. Unpacking stops being
// useful past kMaxClipDocumentBytes, which is passed on as the limit.
std::string readClipDocument(const juce::File& clipFile)
{
    std::string doc;
    const auto result = patcher::gunzipFile(clipFile, doc, kMaxClipDocumentBytes);
    if (result != patcher::GunzipResult::ok)
    {
        diagLogf("[LIBRARY] clip unreadable (%d) path=%s", static_cast<int>(result),
                 clipFile.getFullPathName().toRawUTF8());
        // Drops whatever was unpacked before the failure, so half a document is never parsed.
        doc.clear();
    }
    return doc;
}

// Always returns an element, even for an unreadable clip: that one has its name, path and whatever
// the file name spells, but no sample, so playable() is false and it is listed without being
// offered for preview.
Element describeClip(const juce::File& clipFile, const juce::File& trackDir)
{
    Element element;
    element.name = clipFile.getFileNameWithoutExtension();
    element.clip = relativeBelow(clipFile, trackDir);

    const auto doc = readClipDocument(clipFile);
    const auto sample = doc.empty() ? juce::File() : sampleOfClip(doc, clipFile, trackDir);
    if (sample != juce::File())
        element.sample = relativeBelow(sample, trackDir);

    const auto fromClipName = fieldsFromName(clipFile.getFileName());
    const auto fromSampleName =
        sample != juce::File() ? fieldsFromName(sample.getFileName()) : NameFields{};
    // The clip's own markers win over any name, and the clip's name over the sample's. With no
    // usable markers, no number in the clip's name and 124 in the sample's, the result is 124 with
    // source "name".
    if (const double warped = doc.empty() ? 0.0 : tempoFromWarpMarkers(doc); warped > 0.0)
    {
        element.bpm = warped;
        element.bpmSource = "clip";
    }
    else if (const double named = fromClipName.bpm > 0.0 ? fromClipName.bpm : fromSampleName.bpm;
             named > 0.0)
    {
        element.bpm = named;
        element.bpmSource = "name";
    }
    // Chosen independently of the tempo: the key may come from the clip's name while the tempo
    // comes from the sample's.
    element.key = fromClipName.key.isNotEmpty() ? fromClipName.key : fromSampleName.key;
    return element;
}

// Takes the first step of the path: "Pack/loop.alc" gives "Pack", which the name parser may
// shorten. It looks at the first element only, so the caller must sort beforehand for a stable
// answer.
juce::String packOf(const std::vector<Element>& elements)
{
    // The element folder of the first clip, read as a pack name where it is one.
    if (elements.empty())
        return {};
    const auto firstStep = elements.front().clip.upToFirstOccurrenceOf("/", false, false);
    // Without a "/" the whole string comes back, meaning the clip sits directly in the track's
    // folder and there is no element folder to name a pack.
    if (firstStep == elements.front().clip)
        return {};
    const auto parsed = NameParser::parsePack(firstStep.toStdString());
    return parsed.name.empty() ? firstStep : juce::String::fromUTF8(parsed.name.c_str());
}

juce::File cacheDirResolved()
{
    return TrackCache::getCacheDir();
}
} // namespace

// Divides the beats between two markers by the seconds between them: markers at (0 s, 0 beats) and
// (1.875 s, 4 beats) give 60 * 4 / 1.875 = 128. Later markers are not read, so tempo changes
// further on have no effect.
double tempoFromWarpMarkers(const std::string& document)
{
    std::vector<std::pair<double, double>> markers; // (seconds, beats)
    size_t at = 0;
    // The blank after the tag name keeps an enclosing WarpMarkers element from matching.
    while (markers.size() < 2 && (at = document.find("<WarpMarker ", at)) != std::string::npos)
    {
        const auto close = document.find('>', at);
        if (close == std::string::npos)
            break;
        const auto element = document.substr(at, close - at);
        // Moves the search on even when the marker is then skipped for a missing or unreadable
        // attribute; without it the loop would find the same marker again forever.
        at = close;
        const auto sec = numberAttribute(element, "SecTime");
        const auto beat = numberAttribute(element, "BeatTime");
        if (sec && beat)
            markers.emplace_back(*sec, *beat);
    }
    if (markers.size() < 2)
        return 0.0;
    const double seconds = markers[1].first - markers[0].first;
    const double beats = markers[1].second - markers[0].second;
    // Markers at the same time or running backwards give no tempo, which also rules out a division
    // by zero.
    if (!(seconds > 0.0) || !(beats > 0.0))
        return 0.0;
    const double bpm = 60.0 * beats / seconds;
    // Anything outside this is no tempo a loop is made at; rounded to what names spell.
    if (!(bpm >= 20.0 && bpm <= 999.0))
        return 0.0;
    // Two decimals: one beat in 0.4687 s is 128.0137 and is returned as 128.01.
    return std::round(bpm * 100.0) / 100.0;
}

// Tries the element grammar first, then single tokens for whatever is still absent. Text that is
// not strict UTF-8 yields empty fields before any parsing.
NameFields fieldsFromName(const juce::String& fileName)
{
    NameFields fields;
    if (!isStrictUtf8(fileName))
        return fields;
    const auto stem = fileName.upToLastOccurrenceOf(".", false, false);
    const auto tokens = stem.replaceCharacter(' ', '_').toStdString();
    const auto info = NameParser::parseElement(tokens);
    if (info.bpm >= 20 && info.bpm <= 999)
        fields.bpm = info.bpm;
    if (info.key)
        fields.key = juce::String::fromUTF8(info.key->c_str());
    if (fields.key.isEmpty() || fields.bpm <= 0.0)
    {
        // A name too short for the element grammar ("Pad_Am_120") still spells them.
        for (const auto& token : NameParser::split(tokens, '_'))
        {
            // The first known key and the first number from 20 to 999 win. In "Pad_Am_120", "Am"
            // fills the key and 120 the tempo; a 7 would be passed over as out of range.
            if (fields.key.isEmpty() && NameParser::isKnownKey(token))
                fields.key = juce::String::fromUTF8(token.c_str());
            else if (const auto n = NameParser::parseNumber(token);
                     fields.bpm <= 0.0 && n && *n >= 20 && *n <= 999)
                fields.bpm = *n;
        }
    }
    return fields;
}

// The common gate for describeTrack and resolveLoop. The folder may itself be a link as long as it
// resolves inside the cache; removeTrack is stricter and refuses a link outright.
juce::File existingTrackDir(const juce::String& trackId)
{
    const auto dir = TrackCache::getTrackDir(trackId);
    if (dir == juce::File() || !dir.isDirectory() || !liesInsideResolved(dir, cacheDirResolved()))
        return {};
    return dir;
}

std::optional<Track> describeTrack(const juce::String& trackId)
{
    const auto dir = existingTrackDir(trackId);
    if (dir == juce::File() || !TrackCache::summariseTrackDir(dir).cached)
        return std::nullopt;

    Track track;
    track.id = trackId;
    int clips = 0;
    walkDirectory(dir, true,
                  [&](const WalkEntry& entry)
                  {
                      const auto name = juce::String::fromUTF8(entry.name);
                      if (entry.isDirectory || !isClipName(name))
                          return true;
                      const auto file = entry.file();
                      // A clip that is a link out of the folder is left out of the list, yet still
                      // counts towards the limit below.
                      if (liesInsideResolved(file, dir))
                          track.elements.push_back(describeClip(file, dir));
                      // Counts after the clip is handled, so the 64th is still described before
                      // the walk is told to stop.
                      return ++clips < kMaxClipsPerTrack;
                  });
    // Makes the order independent of the walk and fixes which clip is first, which packOf relies
    // on next.
    std::sort(track.elements.begin(), track.elements.end(),
              [](const Element& a, const Element& b) { return a.clip < b.clip; });
    track.pack = packOf(track.elements);
    return track;
}

std::vector<Track> listTracks()
{
    std::vector<Track> tracks;
    // An id whose folder no longer qualifies by the time it is described is dropped without
    // failing the list.
    for (const auto& id : TrackCache::getCachedTrackIds())
        if (auto track = describeTrack(id))
            tracks.push_back(std::move(*track));
    return tracks;
}

juce::var toVar(const std::vector<Track>& tracks)
{
    juce::Array<juce::var> list;
    for (const auto& track : tracks)
    {
        juce::Array<juce::var> elements;
        for (const auto& e : track.elements)
        {
            // The var made from this pointer takes shared ownership of the reference-counted
            // object, so nothing here deletes it.
            auto* o = new juce::DynamicObject();
            o->setProperty("name", e.name);
            o->setProperty("clip", e.clip);
            o->setProperty("sample", e.sample);
            o->setProperty("bpm", e.bpm);
            o->setProperty("bpmSource", e.bpmSource);
            o->setProperty("key", e.key);
            o->setProperty("playable", e.playable());
            elements.add(juce::var(o));
        }
        auto* t = new juce::DynamicObject();
        t->setProperty("id", track.id);
        t->setProperty("pack", track.pack);
        t->setProperty("elements", elements);
        list.add(juce::var(t));
    }
    return list;
}

// The clip path comes from the caller and is checked in steps: its text, then its place below the
// track's folder, then the file with links resolved. Tempo and sample are read from the clip
// again, so a file changed since the listing is judged as it is now.
std::optional<LocalLoop> resolveLoop(const juce::String& trackId, const juce::String& clip)
{
    const auto dir = existingTrackDir(trackId);
    if (dir == juce::File() || !isStrictUtf8(clip) || !isClipName(clip))
    {
        diagLogf("[LIBRARY] local play refused: track or clip not acceptable");
        return std::nullopt;
    }
    const auto clipFile = descendantOf(dir, clip.toStdString());
    if (clipFile == juce::File() || clipFile == dir || !clipFile.existsAsFile() ||
        !liesInsideResolved(clipFile, dir))
    {
        diagLogf("[LIBRARY] local play refused: no such clip in track=%s", trackId.toRawUTF8());
        return std::nullopt;
    }
    const auto element = describeClip(clipFile, dir);
    if (!element.playable())
    {
        diagLogf("[LIBRARY] local play refused: clip has no sample or tempo track=%s",
                 trackId.toRawUTF8());
        return std::nullopt;
    }
    // playable() held above, so the sample path is not empty and the tempo is above zero.
    return LocalLoop{ descendantOf(dir, element.sample.toStdString()), element.bpm };
}

// The id is checked before it is used as a claim or a path. The claim is taken before the folder
// is examined and held through the removal, so the checks still apply when the deletion runs. Each
// return after the claim finishes it first, which releases those waiting.
bool removeTrack(const juce::String& trackId)
{
    if (!TrackCache::isValidTrackId(trackId))
    {
        diagLogf("[LIBRARY] delete refused: not a track id");
        return false;
    }
    // A writer of this folder (a download, the seeder) must not see it vanish under it.
    const auto claim = InFlightTracks::tryClaim(trackId);
    if (claim == nullptr)
    {
        diagLogf("[LIBRARY] delete refused: track in flight id=%s", trackId.toRawUTF8());
        return false;
    }
    const auto folder = TrackCache::getTrackDir(trackId);
    // The folder itself may not be a link that leads elsewhere: removeTree would only unlink
    // it, but what it reaches is not ours to judge.
    if (!folder.isDirectory() || folder.isSymbolicLink() ||
        !liesInsideResolved(folder, cacheDirResolved()))
    {
        diagLogf("[LIBRARY] delete refused: no track folder id=%s", trackId.toRawUTF8());
        claim->finish(InFlightTracks::Result::cancelled);
        return false;
    }
    const bool removed = removeTree(folder);
    diagLogf("[LIBRARY] delete id=%s removed=%s", trackId.toRawUTF8(), removed ? "true" : "false");
    // No answer for a download that waited on this claim: it claims the track and runs itself.
    claim->finish(InFlightTracks::Result::cancelled);
    return removed;
}
} // namespace alc::cachedtracks
