/*
 * Serves a scanned library and the bytes of single files from the local disk. The first request
 * for the library or its JSON scans the folder and caches both results, which later requests
 * reuse. Cover and audio requests skip the scan and go straight to a shared static loader, which
 * opens the file, checks the open descriptor and then reads it in full.
 */
#include "library/LocalContentProvider.h"

#include "core/DiagnosticLog.h"
#include "core/FdCloser.h"
#include "core/MimeType.h"
#include "library/LibraryScanner.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Set whatever the scan found, so a missing folder gives an empty library that is not scanned
    // for again.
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
    // Covers and audio share one loader; they differ only in the MIME type derived from the path.
    return loadFileData(path);
}

std::optional<ContentProvider::Resource> LocalContentProvider::loadFileData(const juce::File& file)
{
    return loadFileData(file.getFullPathName().toStdString());
}

std::optional<ContentProvider::Resource> LocalContentProvider::loadFileData(const std::string& path)
{
    if (path.empty() || path[0] != '/')
    {
        diagLogf("[LIBRARY] loadFileData refused: path is not absolute");
        return std::nullopt;
    }

    // Open first and check what was opened, so the size test holds for the bytes read.
    // O_NONBLOCK keeps a named pipe from stalling the open; it is not a regular file anyway.
    FdCloser file{ ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) };
    struct stat info
    {
    };
    if (file.fd < 0)
    {
        // Saved at once, because the stat call below may overwrite errno before it is logged.
        const int openError = errno;
        // A regular file that exists but cannot be read is still served, with no bytes.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_size <= kMaxFileBytes)
        {
            diagLogf("[LIBRARY] loadFileData: cannot read (errno=%d), empty body path=%s",
                     openError, path.c_str());
            Resource empty;
            empty.mimeType = getMimeType(path);
            return empty;
        }
        diagLogf("[LIBRARY] loadFileData refused: cannot open (errno=%d) path=%s", openError,
                 path.c_str());
        return std::nullopt;
    }
    // Asks the descriptor, not the path, so replacing the file under that name cannot change what
    // was checked.
    if (::fstat(file.fd, &info) != 0)
    {
        diagLogf("[LIBRARY] loadFileData refused: cannot stat (errno=%d) path=%s", errno,
                 path.c_str());
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode))
    {
        diagLogf("[LIBRARY] loadFileData refused: not a regular file path=%s", path.c_str());
        return std::nullopt;
    }
    // The limit is inclusive: 104857600 bytes still load, one more is refused. It is tested before
    // the buffer is allocated.
    if (info.st_size > kMaxFileBytes)
    {
        diagLogf("[LIBRARY] loadFileData refused: size=%lld above limit=%lld path=%s",
                 (long long)info.st_size, (long long)kMaxFileBytes, path.c_str());
        return std::nullopt;
    }

    Resource resource;
    resource.mimeType = getMimeType(path);
    resource.data.resize(static_cast<std::size_t>(info.st_size));

    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on from got: 10 bytes may
    // arrive as 6 and then 4. An interrupted read is retried, and 0 means the file ended early.
    // Bytes added after the size was taken are not read.
    while (got < resource.data.size())
    {
        const auto n = ::read(file.fd, resource.data.data() + got, resource.data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n < 0)
                diagLogf("[LIBRARY] loadFileData: read failed after %lld bytes (errno=%d) path=%s",
                         (long long)got, errno, path.c_str());
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // Cuts off the zero-filled tail when the file shrank or a read failed, leaving only bytes that
    // were read.
    resource.data.resize(got);
    return resource;
}
} // namespace alc
