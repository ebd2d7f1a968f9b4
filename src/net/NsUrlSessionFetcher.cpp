#include "net/NsUrlSessionFetcher.h"

namespace alc
{
std::optional<FetchResult>
NsUrlSessionFetcher::fetchToMemory(const std::string&, const std::shared_ptr<std::atomic<bool>>&)
{
    return std::nullopt;
}
} // namespace alc
