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

/** Whether a fetch's cancel flag (null: cannot be cancelled) has been raised. Any thread. */
inline bool isCancelRequested(const FetchCancelFlag& flag) noexcept
{
    return flag != nullptr && flag->load();
}

/** The largest body either fetcher keeps in memory; a longer one fails the fetch rather than
    exhaust memory (no preview render comes near it). */
constexpr size_t kMaxFetchBodyBytes = size_t(512) << 20;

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
