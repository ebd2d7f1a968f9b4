/*
 * Serves a local library folder in two independent ways. The library and its JSON text come from
 * one lazy scan whose results are kept in members, so both getters go through ensureScanned first.
 * Cover and audio bytes bypass that state: both requests end in the static loadFileData, which
 * reads the file afresh on each call and turns the reader's status into a resource or no value.
 */
#include "library/LocalContentProvider.h"

#include "core/DiagnosticLog.h"
#include "core/MimeType.h"
#include "core/RegularFileReader.h"
#include "library/LibraryScanner.h"

namespace alc
{

LocalContentProvider::LocalContentProvider(std::string path) : rootPath(std::move(path)) {}

void LocalContentProvider::ensureScanned()
{
    if (scanned)
        return;

    LibraryScanner scanner;
    library = scanner.scan(rootPath);
    libraryJson = LibraryScanner::toJson(library);
    // Set only once both results are built, so an exception before this point leaves the next call
    // to scan again. A scan that found no packs counts as done too.
    scanned = true;

    if (const auto skipped = scanner.getSkippedNameCount(); skipped > 0)
        diagLogf("[LIBRARY] scan left out %d entries whose names are not UTF-8", (int)skipped);
}

const Library& LocalContentProvider::getLibrary()
{
    ensureScanned();
    return library;
}

std::string LocalContentProvider::getLibraryJson()
{
    ensureScanned();
    return libraryJson;
}

std::optional<ContentProvider::Resource> LocalContentProvider::getCoverData(const std::string& path)
{
    return loadFileData(path);
}

std::optional<ContentProvider::Resource>
LocalContentProvider::getAudioFileData(const std::string& path)
{
    return loadFileData(path);
}

std::optional<ContentProvider::Resource> LocalContentProvider::loadFileData(const juce::File& file)
{
    return loadFileData(file.getFullPathName().toStdString());
}

std::optional<ContentProvider::Resource> LocalContentProvider::loadFileData(const std::string& path)
{
    // A relative path would depend on the process's current directory.
    if (path.empty() || path[0] != '/')
    {
        diagLogf("[LIBRARY] loadFileData refused: path is not absolute");
        return std::nullopt;
    }

    // The one bounded reader: opened non-blocking (a named pipe never stalls the open), the
    // size test made on what was opened, so it holds for the bytes read.
    auto read = readRegularFile(path, static_cast<size_t>(kMaxFileBytes));
    // Only a full read and a partial one break out to the shared ending below; the other outcomes
    // return here.
    switch (read.status)
    {
    case FileBytes::Status::ok:
        break;
    case FileBytes::Status::cannotRead:
        if (read.bytes.empty() && read.size <= 0)
        {
            // A regular file that exists but cannot be opened is still served, with no bytes.
            diagLogf("[LIBRARY] loadFileData: cannot read (errno=%d), empty body path=%s",
                     read.error, path.c_str());
            Resource empty;
            empty.mimeType = getMimeType(path);
            return empty;
        }
        // If 3000 bytes of a 5000-byte file arrive, those 3000 are served. A failure before the
        // first byte also lands here when the size is known to be above 0.
        diagLogf("[LIBRARY] loadFileData: read failed after %lld bytes (errno=%d) path=%s",
                 (long long)read.bytes.size(), read.error, path.c_str());
        break;
    case FileBytes::Status::tooLarge:
        diagLogf("[LIBRARY] loadFileData refused: size=%lld above limit=%lld path=%s", read.size,
                 (long long)kMaxFileBytes, path.c_str());
        return std::nullopt;
    case FileBytes::Status::notRegularFile:
        diagLogf("[LIBRARY] loadFileData refused: not a regular file path=%s", path.c_str());
        return std::nullopt;
    case FileBytes::Status::missing:
        diagLogf("[LIBRARY] loadFileData refused: cannot open (errno=%d) path=%s", read.error,
                 path.c_str());
        return std::nullopt;
    }

    Resource resource;
    resource.mimeType = getMimeType(path);
    resource.data = std::move(read.bytes);
    return resource;
}
} // namespace alc
