#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace alc
{
/**
    What the track cache holds, read from the files themselves, so the library can list, play,
    show and delete a track without the catalogue service: each clip's sample, tempo and key.

    Tempo comes from the clip's warp markers where they give one, else from the clip's or the
    sample's name (the library's name grammar, "_"- or blank-separated); key likewise from the
    names. Paths the page names are relative to the track's folder and are resolved through
    SafePath, and nothing that resolves outside the track's folder (a link that leads out
    included) is ever read, played or removed.

    Stateless: every answer is read from the disk at the time of the call. Any thread but the
    audio thread (it reads files).
*/
namespace cachedtracks
{
struct Element
{
    juce::String name;      // the clip file's name without its extension
    juce::String clip;      // the clip's path below the track's folder, "/"-separated
    juce::String sample;    // the sample's path below the track's folder; empty when not found
    double bpm = 0.0;       // 0 when neither the clip nor the names give a tempo
    juce::String bpmSource; // "clip", "name" or empty
    juce::String key;       // "Am", "F#" ... or empty
    /** Whether the element can be previewed: its sample is there and its tempo is known. */
    bool playable() const { return sample.isNotEmpty() && bpm > 0.0; }
};

struct Track
{
    juce::String id;
    juce::String pack; // the pack name the element folder's name gives, else that folder's name
    std::vector<Element> elements; // sorted by name
};

/** The elements of one cached track, or no value for an id that is no cached track. */
std::optional<Track> describeTrack(const juce::String& trackId);

/** Every cached track, in the order the track cache lists them. */
std::vector<Track> listTracks();

/** The JSON the page reads: [{id, pack, elements: [{name, clip, sample, bpm, bpmSource, key,
    playable}]}]. */
juce::var toVar(const std::vector<Track>& tracks);

/** A local loop the preview can play: the sample file and its tempo. */
struct LocalLoop
{
    juce::File sample;
    double bpm = 0.0;
};

/** The loop of clip (a path below the track's folder, as listed) of trackId; no value (logged)
    when the id or the path is refused, the clip is not there, or it has no playable sample. */
std::optional<LocalLoop> resolveLoop(const juce::String& trackId, const juce::String& clip);

/** The track's folder when it exists and lies inside the cache (links resolved); else empty. */
juce::File existingTrackDir(const juce::String& trackId);

/** Removes the track's folder and nothing else. Refused (false, logged) for an id that is not
    a plain name, a track being downloaded or seeded, or a folder that resolves outside the
    cache. True when the folder is gone. */
bool removeTrack(const juce::String& trackId);

/** Tempo of a clip document from its first two warp markers, or 0. */
double tempoFromWarpMarkers(const std::string& document);

/** Tempo and key from a file name (extension dropped; blanks count as "_"). */
struct NameFields
{
    double bpm = 0.0;
    juce::String key;
};
NameFields fieldsFromName(const juce::String& fileName);
} // namespace cachedtracks
} // namespace alc
