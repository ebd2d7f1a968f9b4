#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace alc
{

/** One downloaded body and how long its parts took. Returned inside an optional: no value
    means the fetch failed or was cancelled, so a returned result never has an empty body. */
struct FetchResult
{
    juce::MemoryBlock data;
    double connectMs = 0.0; // establishing the connection
    double ttfbMs = 0.0;    // from the request to the first byte of the response
    double dlMs = 0.0;      // from the first byte to the last
};

/** Shared between the caller and the fetch; another thread sets it to true to stop the fetch.
    A null pointer means the fetch cannot be cancelled. */
using FetchCancelFlag = std::shared_ptr<std::atomic<bool>>;

/** Downloads one URL completely into memory with an HTTP GET. */
class IFetcher
{
public:
    virtual ~IFetcher() = default;

    /** Any thread, and several threads at once. Blocks the caller until the body has been
        read, the fetch has failed, or cancelFlag (read from other threads) turned true. */
    virtual std::optional<FetchResult>
    fetchToMemory(const std::string& url, const std::shared_ptr<std::atomic<bool>>& cancelFlag) = 0;
};

} // namespace alc
