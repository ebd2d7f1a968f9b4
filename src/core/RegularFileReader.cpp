#include "core/RegularFileReader.h"

#include "core/FdCloser.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace alc
{

std::string FileBytes::reason() const
{
    switch (status)
    {
    case Status::ok:
        return "ok";
    case Status::missing:
        return "missing";
    case Status::notRegularFile:
        return "not a regular file";
    case Status::tooLarge:
        return "larger than " + std::to_string(cap) + " bytes";
    case Status::cannotRead:
        return std::string("cannot read: ") + std::strerror(error);
    }
    return "?";
}

FileBytes readRegularFile(const std::string& path, size_t maxBytes)
{
    FileBytes result;
    result.cap = maxBytes;
    if (path.empty())
        return result;

    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer.
    FdCloser in{ ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) };
    struct stat info
    {
    };
    if (in.fd < 0)
    {
        result.error = errno;
        if (result.error == ENOENT || result.error == ENOTDIR)
            result.status = FileBytes::Status::missing;
        else if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            result.status = FileBytes::Status::cannotRead;
        else
            result.status = FileBytes::Status::notRegularFile;
        return result;
    }
    result.size = 0;
    if (::fstat(in.fd, &info) != 0)
    {
        result.error = errno;
        result.status = FileBytes::Status::cannotRead;
        return result;
    }
    if (!S_ISREG(info.st_mode))
    {
        result.status = FileBytes::Status::notRegularFile;
        return result;
    }
    result.size = static_cast<long long>(info.st_size);
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes)
    {
        result.status = FileBytes::Status::tooLarge;
        return result;
    }

    // Read in chunks to one byte past the cap rather than trusting the size: a file that
    // grows meanwhile (or reports none, as in /proc) is still bounded, one that shrinks or
    // fails midway gives the bytes that were read.
    constexpr size_t kChunk = 64 * 1024;
    auto& bytes = result.bytes;
    // One byte more than the size: the read that finds the end needs no bigger buffer.
    bytes.reserve(static_cast<size_t>(info.st_size) + 1);
    for (;;)
    {
        const auto oldSize = bytes.size();
        const size_t spare = bytes.capacity() - oldSize;
        const size_t room = maxBytes + 1 - oldSize;
        size_t want = room < kChunk ? room : kChunk;
        if (spare > 0 && spare < want)
            want = spare;
        bytes.resize(oldSize + want);
        const auto got = ::read(in.fd, &bytes[oldSize], want);
        if (got < 0 && errno == EINTR)
        {
            bytes.resize(oldSize);
            continue;
        }
        if (got < 0)
        {
            result.error = errno;
            bytes.resize(oldSize);
            result.status = FileBytes::Status::cannotRead;
            return result;
        }
        bytes.resize(oldSize + static_cast<size_t>(got));
        if (bytes.size() > maxBytes)
        {
            bytes.clear();
            result.status = FileBytes::Status::tooLarge;
            return result;
        }
        if (got == 0)
            break;
    }
    result.status = FileBytes::Status::ok;
    return result;
}

FileBytes readRegularFile(const juce::File& file, size_t maxBytes)
{
    return readRegularFile(file.getFullPathName().toStdString(), maxBytes);
}

} // namespace alc
