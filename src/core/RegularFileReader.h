#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace alc
{

/** What readRegularFile found. */
struct FileBytes
{
    enum class Status
    {
        ok,
        missing,        // nothing at the path
        notRegularFile, // a folder, a named pipe, a device, a socket: never read
        tooLarge,       // more than the caller's cap: nothing kept
        cannotRead,     // a regular file that could not be opened or read whole
    };

    Status status = Status::missing;
    /** The file's bytes when ok; for cannotRead the bytes read before the failure. In the
        type the web view's resources hold, so a served file is never copied again. */
    std::vector<std::byte> bytes;
    /** errno of a failed open or read, else 0. */
    int error = 0;
    /** The size the opened file reported (also for tooLarge), or -1 when it was not opened. */
    long long size = -1;

    /** The bytes as characters (not checked as UTF-8). */
    std::string_view text() const
    {
        return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
    }

    bool ok() const { return status == Status::ok; }
    /** For log lines: "not a regular file", "larger than 1048576 bytes", ... */
    std::string reason() const;
    size_t cap = 0;
};

/**
    Reads a small file the user (or anyone with the user's rights) may have replaced by
    something that is not one: opened non-blocking (a named pipe would wait for a writer),
    close-on-exec, served only when the opened descriptor is a regular file, and never more
    than maxBytes read (a link to /dev/zero is refused before any read, a file in /proc that
    reports no size is read up to the cap). The caller logs a failure with its own tag.

    Any thread except the audio thread.
*/
FileBytes readRegularFile(const std::string& path, size_t maxBytes);
FileBytes readRegularFile(const juce::File& file, size_t maxBytes);

} // namespace alc
