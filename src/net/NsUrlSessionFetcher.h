#pragma once

#include "net/IFetcher.h"

namespace alc
{

/** IFetcher on one process-wide shared connection pool (libcurl here): at most 8 connections
    per host, connections reused, no cookies, no cache. A request gives up after 8 s without
    data or 30 s in all; a set cancel flag is noticed within 100 ms. Only a 2xx status with a
    non-empty body is a result; other statuses log "[NSURL] http_status=...". Every finished
    transfer logs its timings in an "[NSURL-METRICS]" line. */
class NsUrlSessionFetcher final : public IFetcher
{
public:
    static constexpr long kMaxConnectionsPerHost = 8;
    static constexpr long kIdleTimeoutMs = 8000;
    static constexpr long kResourceTimeoutMs = 30000;
    static constexpr int kCancelPollMs = 100;

    std::optional<FetchResult>
    fetchToMemory(const std::string& url,
                  const std::shared_ptr<std::atomic<bool>>& cancelFlag) override;
};

} // namespace alc
