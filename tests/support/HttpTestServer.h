#pragma once

// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 on a free port, one thread per
// connection, keep-alive. Routes are matched on the path without its query and can be set or
// replaced while the server runs. Besides plain answers it can misbehave on purpose: stall
// after the headers, drip the body, reset the connection. Every request is recorded.
//
// Thread-safety: every member may be called from any thread while the server runs.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace alc::test
{

struct RecordedRequest
{
    std::string method;
    std::string target;                                       // as sent, with the query
    std::string path;                                         // without the query
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    std::string body;

    /** The first header of that name (case-insensitive), or empty. */
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct HttpReply
{
    enum class Fault
    {
        none,
        resetBeforeHeaders, // read the request, then reset the connection (RST) without a byte
        resetAfterBody,     // send the headers and resetAfterBytes of the body, then reset
    };

    int status = 200;
    std::string body; // any bytes, binary included
    std::string contentType = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    bool sendContentLength = true; // false: the body ends when the connection closes

    int stallAfterHeadersMs = 0; // pause between the headers and the first body byte
    std::size_t dripBytes = 0;   // > 0: send the body in pieces of this size ...
    int dripIntervalMs = 0;      // ... with this pause before each piece

    Fault fault = Fault::none;
    std::size_t resetAfterBytes = 0;
};

class HttpTestServer
{
public:
    using Handler = std::function<HttpReply(const RecordedRequest&)>;

    /** Starts listening on 127.0.0.1 on a port the system picks. */
    HttpTestServer();
    /** Stops at once: stalls and drips in progress are cut short, all threads joined. */
    ~HttpTestServer();

    int port() const;
    /** "http://127.0.0.1:<port>" */
    std::string baseUrl() const;
    /** baseUrl() + path (path starts with '/'). */
    std::string url(const std::string& path) const;

    /** A fixed reply for GET/POST/any method on path. */
    void route(const std::string& path, HttpReply reply);
    /** A handler that builds the reply for each request (runs on the connection's thread). */
    void route(const std::string& path, Handler handler);

    // Shorthands for the usual cases.
    void serveBody(const std::string& path, std::string body,
                   std::string contentType = "application/octet-stream");
    void serveStatus(const std::string& path, int status, std::string body = {},
                     std::string contentType = "text/html; charset=utf-8");
    void serveStall(const std::string& path, int stallMs, std::string body);
    void serveDrip(const std::string& path, std::string body, std::size_t bytesPerPiece,
                   int intervalMs);
    void serveReset(const std::string& path);

    /** Unrouted paths answer 404 with a short HTML body. */

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsFor(const std::string& path) const;
    std::size_t requestCount() const;
    void clearRequests();
    /** Blocks until at least n requests have been recorded or timeoutMs passed. */
    bool waitForRequests(std::size_t n, int timeoutMs) const;

    /** Replies being sent right now, and the most seen at once since the last reset. */
    int activeReplies() const;
    int maxConcurrentReplies() const;
    void resetMaxConcurrentReplies();

    /** TCP connections accepted so far (shows connection reuse). */
    int connectionsAccepted() const;
    /** Connections still served, each by a thread of its own (a client keeps idle ones). */
    int openConnections() const;

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** n bytes of a seeded pseudo-random body (every byte value occurs), the same for a seed. */
std::string randomBytes(std::size_t n, unsigned seed);

} // namespace alc::test
