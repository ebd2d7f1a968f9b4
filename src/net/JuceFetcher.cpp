#include "net/JuceFetcher.h"

namespace alc
{
std::optional<FetchResult> JuceFetcher::fetchToMemory(const std::string&,
                                                      const std::shared_ptr<std::atomic<bool>>&)
{
    return std::nullopt;
}
} // namespace alc
