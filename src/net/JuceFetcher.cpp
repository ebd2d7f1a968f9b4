#include "net/JuceFetcher.h"

#include "net/CurlFetcher.h"
#include "net/FetchUrl.h"

namespace alc
{

std::optional<FetchResult>
JuceFetcher::fetchToMemory(const std::string& url,
                           const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    if (isCancelRequested(cancelFlag))
        return std::nullopt;
    if (!isFetchableHttpUrl(url))
        return std::nullopt; // no transfer is ever started for it

    // The process's one HTTP stack: a direct transfer on this thread. It sees the flag
    // between chunks and at least once a second while it waits, so no watchdog thread is
    // needed to end a blocked read.
    FetchRequest request;
    request.url = url;
    request.connectTimeoutMs = kConnectTimeoutMs;
    request.stallLimitMs = static_cast<int>(kStallLimitMs);
    request.maxBodyBytes = kMaxFetchBodyBytes;
    request.isCancelled = [flag = cancelFlag.get()] { return flag != nullptr && flag->load(); };
    auto response = CurlFetcher().fetch(request);

    // A cut transfer (cancelled, stalled, reset, fewer bytes than announced, over the cap) is
    // a failure, never a shorter body. The status is not examined: an error page is a body.
    if (response.outcome != FetchResponse::Outcome::ok || response.body.isEmpty() ||
        isCancelRequested(cancelFlag))
        return std::nullopt;

    FetchResult result;
    result.data = std::move(response.body);
    result.connectMs = response.connectMs;
    result.ttfbMs = response.ttfbMs;
    result.dlMs = response.downloadMs;
    return result;
}

} // namespace alc
