#pragma once

#include "net/IFetcher.h"

namespace alc
{

/** The IFetcher of this platform, on the direct transfer (CurlFetcher), the process's one
    HTTP stack: 30 s connection time-out, 64 KiB chunks (the transfer's buffer), no value once
    8000 ms pass without data after the headers, no value for an empty body, a cut one or one
    over kMaxFetchBodyBytes. The HTTP status is not examined: an error page is returned like
    any body. Writes no log lines. */
class JuceFetcher final : public IFetcher
{
public:
    static constexpr int kConnectTimeoutMs = 30000;
    static constexpr double kStallLimitMs = 8000.0;

    std::optional<FetchResult>
    fetchToMemory(const std::string& url,
                  const std::shared_ptr<std::atomic<bool>>& cancelFlag) override;
};

} // namespace alc
