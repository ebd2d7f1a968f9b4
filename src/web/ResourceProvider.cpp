#include "web/ResourceProvider.h"

#include "cache/CachedTracks.h"
#include "cache/SafePath.h"
#include "cache/TrackCache.h"
#include "core/ClassicNumbers.h"
#include "core/DiagnosticLog.h"
#include "core/DirectoryWalk.h"
#include "core/MimeType.h"
#include "core/RegularFileReader.h"
#include "web/FallbackPage.h"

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

// The interface's largest script is a few MB and the log rotates at 2 MB: far below this.
constexpr size_t kMaxServedFileBytes = 64 * 1024 * 1024;

/** The bytes of a regular file; nothing for anything else (a folder, a named pipe, a device,
    a file above the cap), so a request can never block the thread that serves it. A regular
    file that cannot be opened or read gives the bytes that were read, possibly none. */
std::optional<std::vector<std::byte>> readServedFile(const juce::File& file)
{
    auto read = readRegularFile(file, kMaxServedFileBytes);
    if (read.status == FileBytes::Status::tooLarge)
        diagLogf("[RESOURCE] not served (%s) path=%s", read.reason().c_str(),
                 file.getFullPathName().toRawUTF8());
    if (!read.ok() && read.status != FileBytes::Status::cannotRead)
        return std::nullopt;
    return std::move(read.bytes);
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
    diagLogf("%s", juce::String(line).toRawUTF8());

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

    // The cache's own walk: it leaves out names that are not UTF-8 before JUCE sees them.
    walkDirectory(TrackCache::getCacheDir(), false,
                  [&](const WalkEntry& entry)
                  {
                      const auto id = juce::String::fromUTF8(entry.name);
                      if (!entry.isDirectory || !TrackCache::isValidTrackId(id))
                          return true;

                      const auto summary = TrackCache::summariseTrackDir(entry.file());
                      if (!summary.cached || summary.keys.isEmpty())
                          return true;

                      if (tonalTracks++ > 0)
                          out << "," << juce::newLine;
                      out << "  \"" << juce::JSON::escapeString(id) << "\": [" << juce::newLine;
                      for (int i = 0; i < summary.keys.size(); ++i)
                          out << "    " << juce::String(summary.keys[i])
                              << (i + 1 < summary.keys.size() ? "," : "") << juce::newLine;
                      out << "  ]";
                      return true;
                  });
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
        // std::to_string's "%f" would follow the process locale: "0,500000" is not JSON.
        body += std::isfinite(peaks[i]) ? toFixed(peaks[i], 6) : std::string("0");
    }
    body += ']';
    return juce::String(body);
}

std::optional<ResourceProvider::Resource>
ResourceProvider::getResource(const juce::String& requestPath) const
{
    // JUCE's string functions over-read or loop on bytes that are not UTF-8: such a request
    // names nothing.
    if (!isStrictUtf8(requestPath))
        return std::nullopt;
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
    if (path == "api/cached-tracks.json")
        return jsonResource(cachedtracks::toVar(cachedtracks::listTracks()));
    if (path == "api/cached-tracks-tonalities.json")
        return Resource{ toBytes(cachedTonalitiesJson()), "application/json" };
    if (path == "api/waveform-peaks")
        return Resource{ toBytes(formatPeaks(callbacks.getWaveformPeaksFn())), "application/json" };
    if (path == "api/diagnostics-log")
    {
        auto& log = DiagnosticLog::getInstance();
        log.flush();
        return Resource{ readServedFile(log.getLogFile()).value_or(std::vector<std::byte>()),
                         "text/plain" };
    }
    return std::nullopt;
}

std::optional<ResourceProvider::Resource>
ResourceProvider::loadUiFile(const juce::String& relativePath) const
{
    const auto uiDir = getUiResourceDir();
    // Built step by step ("." and ".." honoured, never above the folder, no step that JUCE
    // would read as absolute or a home folder), and checked again with links resolved:
    // whatever does not land strictly inside the interface folder is treated as missing.
    const auto file =
        isStrictUtf8(relativePath) ? descendantOf(uiDir, relativePath.toRawUTF8()) : juce::File();
    if (file != juce::File() && file != uiDir && liesInsideResolved(file, uiDir))
        if (auto bytes = readServedFile(file))
            return Resource{ std::move(*bytes),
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
    // folder itself, then beside the module (an LV2 bundle is one folder).
    const juce::File candidates[] = { up(2), up(5), up(4), exe.getSiblingFile("ui") };
    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;
    return candidates[0];
}
} // namespace alc
