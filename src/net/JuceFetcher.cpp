#include "net/JuceFetcher.h"

#include "net/FetchUrl.h"
#include "net/StreamWatchdog.h"

namespace alc
{

std::optional<FetchResult>
JuceFetcher::fetchToMemory(const std::string& url,
                           const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    if (isCancelRequested(cancelFlag))
        return std::nullopt;
    if (!isFetchableHttpUrl(url))
        return std::nullopt; // no stream can be opened for it

    const double t0 = juce::Time::getMillisecondCounterHiRes();

    // The framework's URL stream, parameters in the address, GET, default headers and
    // redirects. The stream object is made here rather than through URL::createInputStream
    // so that the watchdog can cancel it while opening blocks.
    juce::WebInputStream stream(juce::URL(juce::String::fromUTF8(url.c_str())), false);
    stream.withConnectionTimeout(kConnectTimeoutMs);

    StreamWatchdog::Watch watch;
    watch.stream = &stream;
    watch.cancelFlag = cancelFlag.get();
    watch.stallLimitMs = kStallLimitMs;
    watch.lastProgressMs = t0;
    ScopedStreamWatch scopedWatch(watch); // released before the stream

    const bool opened = stream.connect(nullptr);
    const double t1 = juce::Time::getMillisecondCounterHiRes();
    if (!opened || stream.isError() || watch.fired || isCancelRequested(cancelFlag))
        return std::nullopt;

    // Bodies grow geometrically inside the result's block (pre-sized when the length is
    // announced), so the body is copied once, from the chunk into the result.
    FetchResult result;
    const auto announced = stream.getTotalLength();
    if (announced > static_cast<juce::int64>(kMaxFetchBodyBytes))
        return std::nullopt;
    size_t received = 0;
    double lastRead = t1;
    double tFirst = 0.0;
    watch.lastProgressMs = t1;
    {
        juce::MemoryOutputStream body(result.data, false);
        if (announced > 0)
            body.preallocate(static_cast<size_t>(announced));
        juce::HeapBlock<char> chunk(static_cast<size_t>(kChunkBytes));

        while (!stream.isExhausted())
        {
            if (isCancelRequested(cancelFlag) ||
                juce::Time::getMillisecondCounterHiRes() - lastRead > kStallLimitMs)
                return std::nullopt;

            const int n = stream.read(chunk.get(), kChunkBytes);
            if (n < 1)
                break;

            lastRead = juce::Time::getMillisecondCounterHiRes();
            if (received == 0)
                tFirst = lastRead;
            watch.lastProgressMs = lastRead;
            received += static_cast<size_t>(n);
            if (received > kMaxFetchBodyBytes)
                return std::nullopt;
            body.write(chunk.get(), static_cast<size_t>(n));
        }
    }
    const double tEnd = juce::Time::getMillisecondCounterHiRes();

    // A transfer that was cut (cancelled, stalled, connection reset, fewer bytes than the
    // announced length) is a failure, never a shorter body.
    if (watch.fired || isCancelRequested(cancelFlag) || stream.isError())
        return std::nullopt;
    if (announced >= 0 && static_cast<juce::int64>(result.data.getSize()) != announced)
        return std::nullopt;
    if (result.data.isEmpty())
        return std::nullopt;

    result.connectMs = t1 - t0;
    result.ttfbMs = tFirst - t1;
    result.dlMs = tEnd - tFirst;
    return result;
}

} // namespace alc
