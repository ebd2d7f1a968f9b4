#include "library/LibraryScanner.h"

namespace alc
{
std::pair<int, int> LibraryScanner::detectAbletonVersion()
{
    // The version lives in the host's application bundle on macOS; Linux executables carry
    // no such metadata, so the host version is unknown here.
    return { 0, 0 };
}
} // namespace alc
