#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace alc
{

/** What downloadRender found out, with the loader's three timings in milliseconds. */
struct RenderDownloadResult
{
    enum class Outcome
    {
        ok,         // the body arrived (it may be empty)
        noStream,   // no response: refused, unreachable, connection timeout, bad URL
        cancelled,  // isCancelled turned true between two chunks
        incomplete, // the transfer ended on an error, or before the announced length
    };

    Outcome outcome = Outcome::noStream;
    juce::MemoryBlock body;
    double connectMs = 0.0;          // request start to response headers
    double ttfbMs = 0.0;             // headers to the first body byte (0 when none arrived)
    double downloadMs = 0.0;         // first body byte to the end (0 when none arrived)
    juce::int64 announcedBytes = -1; // Content-Length, -1 when the response had none
    juce::int64 receivedBytes = 0;   // body bytes that arrived, kept when the body is not
    long httpStatus = 0;             // of the last response (after redirects); 0 when none arrived
    std::string error;               // why the transfer is incomplete
};

/** Preview worker. GETs an http:// or https:// URL (redirects stay on those two schemes),
    gives up connecting after connectTimeoutMs and checks isCancelled between chunks and at
    least once a second while waiting; a cancelled transfer never waits for curl's
    name-resolver thread. The HTTP status is only reported: an error page is a body like any
    other. A body that a transfer error ended (a reset, a timeout) or that is shorter than its
    Content-Length is never handed on as a body: the outcome is incomplete.

    On Linux this runs libcurl's easy interface directly: the framework's curl stream sleeps
    100 ms before its first transfer step, which would dominate every preview download. */
RenderDownloadResult downloadRender(const std::string& url, int connectTimeoutMs,
                                    const std::function<bool()>& isCancelled);

/** Any thread but the audio thread: libcurl's process-wide set-up, at most once. Call it on
    the message thread before starting threads that use curl (see TelemetryClient). */
void initialiseCurlOnce();

} // namespace alc
