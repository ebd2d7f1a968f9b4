#pragma once

// A small tmpfs mounted over a test's folder, to see what the code does when the disk is
// full. Mounting needs root (or CAP_SYS_ADMIN); a test that gets no disk skips with the reason.
#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace alc::test
{

class SmallDisk
{
public:
    /** Mounts a tmpfs of sizeBytes at folder (created if needed). */
    SmallDisk(const juce::File& folder, size_t sizeBytes) : at(folder)
    {
        at.createDirectory();
        const auto options = "size=" + std::to_string(sizeBytes);
        if (::mount("quilo-test", at.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0)
            failure = std::string("cannot mount a tmpfs (") + std::strerror(errno) +
                      "): the full-disk cases need root or CAP_SYS_ADMIN";
        else
            mounted = true;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(at.getFullPathName().toRawUTF8(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted; }
    const std::string& why() const { return failure; }

    /** Fills the disk with a filler file, then gives back freeBytes of it (tmpfs frees whole
        pages, so the room left is freeBytes rounded to pages). */
    bool leaveFree(size_t freeBytes)
    {
        const auto path = at.getChildFile(".filler").getFullPathName().toStdString();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        std::string chunk(64 * 1024, 'f');
        off_t size = 0;
        for (;;)
        {
            const auto n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            size += n;
        }
        const bool ok = size >= (off_t)freeBytes && ::ftruncate(fd, size - (off_t)freeBytes) == 0;
        ::close(fd);
        return ok;
    }

private:
    juce::File at;
    bool mounted = false;
    std::string failure;
};

} // namespace alc::test

/** Skips the test (with the reason) when the disk could not be mounted. */
#define QUILO_SKIP_WITHOUT_DISK(disk)                                                              \
    if (!(disk).ok())                                                                              \
    GTEST_SKIP() << (disk).why()
