#pragma once

#include "net/IFetcher.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace alc
{

/** One request of a direct transfer: what the caller asks for and how it can be stopped. */
struct FetchRequest
{
    std::string url; // http:// or https:// (redirects stay on those two schemes)
    int connectTimeoutMs = 30000;
    int requestLimitMs = 0; // the whole request, 0 for no limit
    /** > 0: once the response headers are in, this long without a body byte ends the transfer
        as incomplete (seen within about a second). */
    int stallLimitMs = 0;
    long maxRedirects = 5;

    /** Checked between chunks and at least once a second while the transfer waits; true ends
        the transfer at once (never waiting for a name lookup in progress). May be empty. */
    std::function<bool()> isCancelled;

    /** Set: a POST with these bytes as the request's body and contentType as its only extra
        header. Unset: a GET. */
    std::optional<std::string> postBody;
    std::string contentType;

    /** Body bytes past this many are read and dropped; the transfer goes on to its end. */
    size_t keptBodyBytes = static_cast<size_t>(-1);

    /** A body longer than this ends the transfer as incomplete with overCap set: an announced
        length before the body is read, a body without one as its bytes arrive. */
    size_t maxBodyBytes = kMaxFetchBodyBytes;

    /** Tests: a PEM file of certificate authorities to trust instead of the system's. */
    std::string caFile;
};

/** What a direct transfer found out, with its timings in milliseconds. */
struct FetchResponse
{
    enum class Outcome
    {
        ok,         // the whole body arrived (it may be empty; the status is not examined)
        noResponse, // no response headers: refused, unreachable, connection time-out, bad URL
        cancelled,  // isCancelled turned true
        incomplete, // the transfer ended on an error, or before the announced length
    };

    Outcome outcome = Outcome::noResponse;
    juce::MemoryBlock body;          // what arrived (the part kept); also kept when incomplete
    double connectMs = 0.0;          // request start to the response headers (or to the end)
    double ttfbMs = 0.0;             // headers to the first body byte (0 when none arrived)
    double downloadMs = 0.0;         // first body byte to the end (0 when none arrived)
    juce::int64 announcedBytes = -1; // Content-Length, -1 when the response had none
    juce::int64 receivedBytes = 0;   // body bytes that arrived, kept or not
    long httpStatus = 0;             // of the last response (after redirects); 0 when none
    std::string error;               // why the transfer is incomplete
    bool overCap = false;            // incomplete because the body is longer than maxBodyBytes
};

/** One libcurl easy transfer per request, run on the calling thread: no session thread, no
    sleep before the first transfer step. Each transfer has an easy handle of its own; the
    connections and name lookups are shared, so the next request to a server reuses its
    connection. A GET follows redirects (never from https to http); a POST is sent once and
    a redirect is its answer. Writes no log lines: callers log what they need from the
    response. */
class CurlFetcher final
{
public:
    /** Any thread but the audio thread, several at once. Blocks until the transfer ends. The
        body is sized from the announced length when there is one (within kMaxFetchBodyBytes),
        so it is written once and never moved while it grows. */
    FetchResponse fetch(const FetchRequest& request) const;
};

/** Any thread but the audio thread: libcurl's process-wide set-up, at most once. Call it on
    the message thread before starting threads that use curl (see TelemetryClient). */
void initialiseCurlOnce();

} // namespace alc
