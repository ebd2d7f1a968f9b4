// The library's reading of a cached track's clips (a downloaded clip document is outside input)
// and of the clip path the page names to play: the input's first line is that path, the rest
// the document of a clip in a track that also holds a sample and has a neighbour track.
//
// Invariants: every sample listed or resolved lies inside its own track's folder, links
// resolved; tempos are 0 or 20 to 999; a resolved loop has a tempo and an existing sample.
#include "FuzzSupport.h"

#include "cache/AlcSamplePathPatcher.h"
#include "cache/CachedTracks.h"
#include "cache/SafePath.h"
#include "cache/TrackCache.h"

using fuzz::require;

namespace
{
void checkTempo(double bpm)
{
    require(bpm == 0.0 || (bpm >= 20.0 && bpm <= 999.0), "tempo in range");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(false);
    const auto cache = alc::TrackCache::getCacheDir();
    fuzz::writeFile(cache.getChildFile("t/E/Samples/Pad Am 120.wav"), "RIFF");
    fuzz::writeFile(cache.getChildFile("other/E/Samples/secret.wav"), "RIFF");
    fuzz::writeFile(cache.getChildFile("other/E/Other_Am_120.alc"), "x");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto newline = bytes.find('\n');
    const auto pagePath = bytes.substr(0, newline == std::string::npos ? bytes.size() : newline);
    const auto document = newline == std::string::npos ? std::string() : bytes.substr(newline + 1);

    checkTempo(alc::cachedtracks::tempoFromWarpMarkers(document));
    const auto pageText =
        fuzz::textOf(reinterpret_cast<const std::uint8_t*>(pagePath.data()), pagePath.size());
    checkTempo(alc::cachedtracks::fieldsFromName(pageText).bpm);

    const auto trackDir = alc::TrackCache::getTrackDir("t");
    const auto clip = trackDir.getChildFile("E/Loop_Am_120.alc");
    const auto gz = alc::patcher::gzipCompress(document);
    fuzz::writeFile(clip, gz);

    const auto track = alc::cachedtracks::describeTrack("t");
    require(track.has_value(), "a track with a clip is described");
    for (const auto& e : track->elements)
    {
        checkTempo(e.bpm);
        if (e.sample.isNotEmpty())
        {
            const auto sample = alc::descendantOf(trackDir, e.sample.toStdString());
            require(sample != juce::File() && alc::liesInsideResolved(sample, trackDir),
                    "a listed sample lies inside its track");
        }
    }
    for (const auto& named : { pageText, juce::String("E/Loop_Am_120.alc") })
        if (const auto loop = alc::cachedtracks::resolveLoop("t", named))
        {
            require(loop->bpm >= 20.0 && loop->bpm <= 999.0, "a playable loop has a tempo");
            require(loop->sample.existsAsFile() && alc::liesInsideResolved(loop->sample, trackDir),
                    "a resolved sample lies inside its track");
        }
    return 0;
}
