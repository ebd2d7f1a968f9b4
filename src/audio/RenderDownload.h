#pragma once

#include "net/CurlFetcher.h"

#include <functional>
#include <string>

namespace alc
{

/** Preview worker. GETs an http:// or https:// URL (redirects stay on those two schemes),
    gives up connecting after connectTimeoutMs and checks isCancelled between chunks and at
    least once a second while waiting; a cancelled transfer never waits for curl's
    name-resolver thread. The HTTP status is only reported: an error page is a body like any
    other. Only an ok outcome carries a body: the part of a render that a transfer error ended
    (a reset, a timeout) or that is shorter than its Content-Length would play too short, so it
    is dropped here (receivedBytes still says how much came).

    One direct transfer of the net layer's CurlFetcher, run on the calling thread: a shared
    pool or the framework's stream would add a hop or a fixed wait to every preview download. */
FetchResponse downloadRender(const std::string& url, int connectTimeoutMs,
                             const std::function<bool()>& isCancelled);

} // namespace alc
