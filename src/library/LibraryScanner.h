#pragma once

#include <utility>

namespace alc
{
class LibraryScanner
{
public:
    /** Message thread. The host application's version as (major, minor); (0, 0) when it cannot
        be read. Linux hosts carry no application bundle to read it from, so there it is always
        (0, 0), reported as unknown. */
    static std::pair<int, int> detectAbletonVersion();
};
} // namespace alc
