#pragma once

#include <unistd.h>

namespace alc
{

/** Closes a file descriptor at the end of its scope (a negative one is ignored). */
struct FdCloser
{
    explicit FdCloser(int descriptor) noexcept : fd(descriptor) {}
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

    const int fd;
};

} // namespace alc
