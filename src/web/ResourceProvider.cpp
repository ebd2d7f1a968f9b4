#include "web/ResourceProvider.h"

#include "cache/TrackCache.h"
#include "plugin/DiagnosticLog.h"
#include "web/FallbackPage.h"
#include "web/MimeType.h"

#include <cmath>
#include <string>

namespace alc
{
namespace
{
juce::String toJson(const juce::var& value)
{
    return juce::JSON::toString(value, false, 15);
}

ResourceProvider::Resource jsonResource(const juce::var& value)
{
    return { ResourceProvider::toBytes(toJson(value)), "application/json" };
}

std::vector<std::byte> readWholeFile(const juce::File& file)
{
    std::vector<std::byte> bytes;
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return bytes;

    // Read in chunks rather than trusting the size up front: a file that shrinks or fails
    // midway still gives the bytes that were read.
    constexpr size_t kChunk = 64 * 1024;
    const auto expected = in.getTotalLength();
    if (expected > 0)
        bytes.reserve((size_t)expected);
    for (;;)
    {
        const auto oldSize = bytes.size();
        bytes.resize(oldSize + kChunk);
        const int got = in.read(bytes.data() + oldSize, (int)kChunk);
        bytes.resize(oldSize + (size_t)juce::jmax(0, got));
        if (got <= 0)
            break;
    }
    return bytes;
}

juce::var cachedTrackIds()
{
    const auto ids = TrackCache::getCachedTrackIds();
    juce::StringArray sample;
    for (int i = 0; i < juce::jmin(3, ids.size()); ++i)
        sample.add(ids[i]);

    // The dash is UTF-8: a plain char literal would be read as Latin-1 by juce::String.
    const auto line = juce::String::fromUTF8("[CACHE-DIAG] /api/cached-track-ids hit — returned ") +
                      juce::String(ids.size()) + " ids; sample: " + sample.joinIntoString(",");
    diagLog(line);

    juce::Array<juce::var> array;
    for (const auto& id : ids)
        array.add(id);
    return array;
}

// One walk per track folder (the cache's summary) answers both questions the endpoint asks:
// whether the track counts as cached and which tonalities its clip files carry. The text is
// the one JSON::toString gives for an object of arrays (multi-line), written directly: a
// DynamicObject looks each new property up among all before it, quadratic in the tracks.
juce::String cachedTonalitiesJson()
{
    juce::MemoryOutputStream out;
    out << '{' << juce::newLine;
    int tonalTracks = 0;

    const auto root = TrackCache::getCacheDir();
    if (root.isDirectory())
    {
        for (const auto& entry :
             juce::RangedDirectoryIterator(root, false, "*", juce::File::findDirectories))
        {
            const auto trackDir = entry.getFile();
            const auto id = trackDir.getFileName();
            if (!TrackCache::isValidTrackId(id))
                continue;

            const auto summary = TrackCache::summariseTrackDir(trackDir);
            if (!summary.cached || summary.keys.isEmpty())
                continue;

            if (tonalTracks++ > 0)
                out << "," << juce::newLine;
            out << "  \"" << juce::JSON::escapeString(id) << "\": [" << juce::newLine;
            for (int i = 0; i < summary.keys.size(); ++i)
                out << "    " << juce::String(summary.keys[i])
                    << (i + 1 < summary.keys.size() ? "," : "") << juce::newLine;
            out << "  ]";
        }
    }
    if (tonalTracks > 0)
        out << juce::newLine;
    out << '}';
    diagLogf("[CACHE-DIAG] /api/cached-tracks-tonalities returned %d tonal tracks", tonalTracks);
    return out.toString();
}
} // namespace

ResourceProvider::ResourceProvider(Callbacks callbacksToUse) : callbacks(std::move(callbacksToUse))
{
}

ResourceProvider::ResourceProvider(Callbacks callbacksToUse, juce::File executableFile)
    : callbacks(std::move(callbacksToUse)), executableOverride(std::move(executableFile))
{
}

std::vector<std::byte> ResourceProvider::toBytes(const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const auto* begin = reinterpret_cast<const std::byte*>(utf8);
    return { begin, begin + text.getNumBytesAsUTF8() };
}

juce::String ResourceProvider::formatPeaks(const std::vector<float>& peaks)
{
    std::string body = "[";
    body.reserve(peaks.size() * 10 + 2);
    for (size_t i = 0; i < peaks.size(); ++i)
    {
        if (i > 0)
            body += ',';
        body += std::isfinite(peaks[i]) ? std::to_string(peaks[i]) : std::string("0");
    }
    body += ']';
    return juce::String(body);
}

std::optional<ResourceProvider::Resource>
ResourceProvider::getResource(const juce::String& requestPath) const
{
    auto path = requestPath.startsWithChar('/') ? requestPath.substring(1) : requestPath;
    path = path.upToFirstOccurrenceOf("?", false, false);

    if (auto endpoint = answerEndpoint(path))
        return endpoint;

    if (path.isEmpty() || path == "index.html")
        return loadUiFile("index.html");
    if (auto file = loadUiFile(path))
        return file;
    // A path without a dot is a client-side route of the page: it gets the page itself.
    if (path.containsChar('.'))
        return std::nullopt;
    return loadUiFile("index.html");
}

std::optional<ResourceProvider::Resource>
ResourceProvider::answerEndpoint(const juce::String& path) const
{
    if (path == "api/persisted-state.json")
        return jsonResource(callbacks.getPersistedStateFn());
    if (path == "api/global-settings.json")
        return jsonResource(callbacks.getGlobalSettingsFn());
    if (path == "api/system-info.json")
        return jsonResource(callbacks.getSystemInfoFn());
    if (path == "api/cached-track-ids")
        return jsonResource(cachedTrackIds());
    if (path == "api/cached-tracks-tonalities.json")
        return Resource{ toBytes(cachedTonalitiesJson()), "application/json" };
    if (path == "api/waveform-peaks")
        return Resource{ toBytes(formatPeaks(callbacks.getWaveformPeaksFn())), "application/json" };
    if (path == "api/diagnostics-log")
    {
        auto& log = DiagnosticLog::getInstance();
        log.flush();
        return Resource{ readWholeFile(log.getLogFile()), "text/plain" };
    }
    return std::nullopt;
}

std::optional<ResourceProvider::Resource>
ResourceProvider::loadUiFile(const juce::String& relativePath) const
{
    const auto uiDir = getUiResourceDir();
    // getChildFile honours "." and "..", and takes an absolute path as it is: whatever does
    // not land strictly inside the interface folder is treated as missing.
    const auto file = uiDir.getChildFile(relativePath);
    const bool inside = file.isAChildOf(uiDir) && !relativePath.containsChar('\0');

    if (inside && file.existsAsFile())
        return Resource{ readWholeFile(file),
                         juce::String(getMimeType(file.getFullPathName().toStdString())) };

    if (relativePath == "index.html")
        return Resource{ toBytes(juce::String::fromUTF8(getFallbackPageHtml())), "text/html" };
    return std::nullopt;
}

juce::File ResourceProvider::getUiResourceDir() const
{
    const auto exe = executableOverride != juce::File()
                         ? executableOverride
                         : juce::File::getSpecialLocation(juce::File::currentExecutableFile);

    auto up = [&exe](int levels)
    {
        auto f = exe;
        for (int i = 0; i < levels; ++i)
            f = f.getParentDirectory();
        return f.getChildFile("Resources/ui");
    };

    // The bundle's Contents folder, then the parent of the bundle's folder, then the bundle's
    // folder itself.
    const juce::File candidates[] = { up(2), up(5), up(4) };
    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;
    return candidates[0];
}
} // namespace alc
