/*
 * Runs one blocking fetch and empties the body of every response whose outcome is not ok, leaving
 * the rest of the response for the caller.
 */
#include "audio/RenderDownload.h"

namespace alc
{

FetchResponse downloadRender(const std::string& url, int connectTimeoutMs,
                             const std::function<bool()>& isCancelled)
{
    FetchRequest request;
    request.url = url;
    request.connectTimeoutMs = connectTimeoutMs;
    request.isCancelled = isCancelled;
    auto response = CurlFetcher().fetch(request);
    if (response.outcome != FetchResponse::Outcome::ok)
        response.body.reset();
    return response;
}

} // namespace alc
