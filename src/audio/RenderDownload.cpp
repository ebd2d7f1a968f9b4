/*
 * Performs one fetch through CurlFetcher and translates its response into the loader's own result
 * type, outcome by outcome.
 */
#include "audio/RenderDownload.h"

#include "net/CurlFetcher.h"

namespace alc
{

RenderDownloadResult downloadRender(const std::string& url, int connectTimeoutMs,
                                    const std::function<bool()>& isCancelled)
{
    FetchRequest request;
    request.url = url;
    request.connectTimeoutMs = connectTimeoutMs;
    request.isCancelled = isCancelled;
    auto response = CurlFetcher().fetch(request);

    RenderDownloadResult result;
    // There is no default case: an outcome not listed here would leave the result at its initial
    // noStream with an empty body.
    switch (response.outcome)
    {
    case FetchResponse::Outcome::ok:
        result.outcome = RenderDownloadResult::Outcome::ok;
        result.body = std::move(response.body);
        break;
    case FetchResponse::Outcome::noResponse:
        result.outcome = RenderDownloadResult::Outcome::noStream;
        break;
    case FetchResponse::Outcome::cancelled:
        result.outcome = RenderDownloadResult::Outcome::cancelled;
        break;
    case FetchResponse::Outcome::incomplete:
        result.outcome = RenderDownloadResult::Outcome::incomplete; // the part is not handed on
        break;
    }
    result.connectMs = response.connectMs;
    // After a cancelled or incomplete transfer both timings stay 0, even when body bytes had
    // arrived.
    if (result.outcome == RenderDownloadResult::Outcome::ok)
    {
        result.ttfbMs = response.ttfbMs;
        result.downloadMs = response.downloadMs;
    }
    // Copied whatever the outcome: with 1000 bytes announced and 400 received, an incomplete
    // result carries both counts beside an empty body.
    result.announcedBytes = response.announcedBytes;
    result.receivedBytes = response.receivedBytes;
    result.httpStatus = response.httpStatus;
    result.error = std::move(response.error);
    return result;
}

} // namespace alc
