/*
 * Runs a small HTTP/1.1 server on loopback sockets, with one thread accepting and one further
 * thread for each connection. A connection thread reads a request, records it, looks up the
 * handler for its path, sends the reply, and repeats until the reply or the peer ends the
 * connection. Routes, the request log, the connection list and the counters share one mutex, which
 * is not held while handlers run or data is sent. One condition variable wakes both callers
 * waiting for requests and replies that are pausing. Destruction sets a stop flag and shuts the
 * sockets down before joining the threads.
 */
#include "support/HttpTestServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <set>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace alc::test
{

namespace
{
// Comparing the sizes first rejects names that merely share a prefix and keeps strncasecmp inside
// both buffers.
bool iequals(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const char* reasonPhrase(int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Example: " 12 " gives b = 1 and e = 2, so substr(1, 2) returns "12". Text of blanks alone
// returns empty.
std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}
} // namespace

std::string RecordedRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return iequals(h.first, name); });
}

// The mutex guards the routes, log, connection list and counters. The stop flag and each
// connection's done flag are atomic because loops and predicates also read them without it.
struct HttpTestServer::Impl
{
    struct Connection
    {
        int fd = -1;
        std::thread thread;
        // Set as the thread's last step, after it has released the mutex, so whoever sees it can
        // join almost without waiting.
        std::atomic<bool> done{ false };
    };

    int listenFd = -1;
    int boundPort = 0;
    std::atomic<bool> stopping{ false };
    std::thread acceptThread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed; // requests recorded, stop requested
    std::map<std::string, Handler> routes;
    std::vector<RecordedRequest> log;
    // A list, because each connection thread keeps a reference to its own element, which must stay
    // valid while others are added or erased.
    std::list<Connection> connections;
    int active = 0;
    int maxActive = 0;
    int accepted = 0;

    Impl()
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 asks the system for a free port; getsockname below reads back which one it chose.
        addr.sin_port = 0;
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(listenFd, 64) != 0)
        {
            ::close(listenFd);
            // After a failed bind or listen the port stays 0 and no accept thread starts; the
            // destructor then skips the socket steps.
            listenFd = -1;
            return;
        }
        socklen_t len = sizeof(addr);
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        boundPort = ntohs(addr.sin_port);
        acceptThread = std::thread([this] { acceptLoop(); });
    }

    ~Impl()
    {
        {
            // Setting the flag under the mutex means a pausing reply cannot miss the wake-up
            // between its check and its wait. Shutting the sockets down makes blocked recv and
            // send calls return.
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            for (auto& c : connections)
                ::shutdown(c.fd, SHUT_RDWR);
        }
        changed.notify_all();
        // Wakes the accept thread out of accept4. The descriptor is closed only after the join, so
        // its number cannot be reused while that thread may still use it.
        if (listenFd >= 0)
            ::shutdown(listenFd, SHUT_RDWR);
        if (acceptThread.joinable())
            acceptThread.join();
        if (listenFd >= 0)
            ::close(listenFd);
        // Runs without the mutex: the list no longer changes once the accept thread has ended, and
        // the connection threads need the mutex to finish, so holding it here would deadlock.
        for (auto& c : connections)
            if (c.thread.joinable())
                c.thread.join();
    }

    // Waits for ms unless the server stops first; false when stopping.
    bool pause(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for returns the predicate's value, so a stop gives false and a full wait gives
        // true. Notifications for recorded requests wake it as well, but the predicate sends it
        // back to waiting.
        return !changed.wait_for(lock, std::chrono::milliseconds(ms),
                                 [this] { return stopping.load(); });
    }

    void acceptLoop()
    {
        while (!stopping)
        {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
            {
                // An interrupted call or a client that gave up before being accepted does not end
                // the loop; other errors do, including the one caused by shutdown.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // Without this, small writes such as dripped pieces could be held back and merged by
            // the TCP stack.
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));

            std::lock_guard<std::mutex> lock(mutex);
            // Checked again under the mutex: the destructor may already have gone through the
            // list, and a connection added after that would never be shut down, leaving its join
            // to block.
            if (stopping)
            {
                ::close(fd);
                return;
            }
            // Reap connections that have ended.
            for (auto it = connections.begin(); it != connections.end();)
            {
                if (it->done)
                {
                    // Joining with the mutex held cannot deadlock, since done is set after the
                    // thread's last use of it.
                    it->thread.join();
                    it = connections.erase(it);
                }
                else
                    ++it;
            }
            ++accepted;
            auto& c = connections.emplace_back();
            c.fd = fd;
            c.thread = std::thread(
                [this, &c]
                {
                    serveConnection(c.fd);
                    {
                        // Closing and clearing the descriptor in one locked step keeps the
                        // destructor from shutting down a number the system has since given to
                        // another socket.
                        std::lock_guard<std::mutex> l(mutex);
                        ::close(c.fd);
                        c.fd = -1;
                    }
                    c.done = true;
                });
        }
    }

    // Sends in pieces of at most 256 KiB so that the stop flag is looked at between them.
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    bool sendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0)
        {
            if (stopping)
                return false;
            const auto n = ::send(fd, data, std::min<std::size_t>(size, 256 * 1024), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // A zero linger time makes the close that follows (when the connection's thread ends)
    // send a reset. A shutdown here would send an orderly end of stream first, which a
    // client reading a body without Content-Length takes for a complete body.
    static void resetConnection(int fd)
    {
        linger l{ 1, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    }

    // Reads one request; false when the peer closed or sent garbage.
    bool readRequest(int fd, std::string& buffer, RecordedRequest& req)
    {
        std::size_t headerEnd;
        char chunk[16384];
        // The buffer is searched before the first recv because it may already hold the next
        // request, read along with the previous one. A head still unfinished beyond 1 MiB is given
        // up.
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        {
            const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || buffer.size() > (1u << 20))
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        const std::string head = buffer.substr(0, headerEnd);
        buffer.erase(0, headerEnd + 4);

        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives the target "/a?x=1"
        // and the path "/a".
        const auto sp1 = requestLine.find(' ');
        const auto sp2 = requestLine.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos)
            return false;
        req.method = requestLine.substr(0, sp1);
        req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        req.path = req.target.substr(0, req.target.find('?'));

        // The head was cut before its blank line, so the last header has no line end after it;
        // lineEnd then becomes npos and the loop stops after that line.
        while (lineEnd != std::string::npos)
        {
            const auto start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const auto line = head.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                              : lineEnd - start);
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }

        std::size_t contentLength = 0;
        if (req.hasHeader("Content-Length"))
            contentLength = static_cast<std::size_t>(
                std::strtoull(req.header("Content-Length").c_str(), nullptr, 10));
        // Clients that announce a larger body wait for this before sending it.
        if (contentLength > buffer.size() &&
            req.header("Expect").find("100-continue") != std::string::npos)
        {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!sendAll(fd, kContinue.data(), kContinue.size()))
                return false;
        }
        while (buffer.size() < contentLength)
        {
            const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        // Takes exactly the announced length; bytes beyond it stay in the buffer as the start of
        // the next request.
        req.body = buffer.substr(0, contentLength);
        buffer.erase(0, contentLength);
        return true;
    }

    // Sends one reply; false when the connection must end afterwards.
    // beforeLastWrite runs just before the reply's last bytes go out: once a client holds the
    // whole reply it may send its next request at once, and that one must not find this reply
    // still counted as active.
    bool sendReply(int fd, const RecordedRequest& req, const HttpReply& reply,
                   const std::function<void()>& beforeLastWrite)
    {
        if (reply.fault == HttpReply::Fault::resetBeforeHeaders)
        {
            resetConnection(fd);
            return false;
        }
        const bool noBody = reply.status == 204 || reply.status == 304 || (reply.status / 100 == 1);
        // Without a Content-Length the client can recognise the end of the body only by the close,
        // so such a reply cannot keep the connection open.
        const bool keepAlive = reply.sendContentLength &&
                               !iequals(req.header("Connection"), "close") &&
                               reply.fault == HttpReply::Fault::none;

        std::string head =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
        if (!noBody)
        {
            head += "Content-Type: " + reply.contentType + "\r\n";
            if (reply.sendContentLength)
                head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        }
        for (const auto& [name, value] : reply.extraHeaders)
            head += name + ": " + value + "\r\n";
        head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        // A HEAD reply still announces the length of the body it leaves out. Here the head is the
        // last write, so the callback runs before it and stalls, drips and later resets are
        // skipped.
        const bool headOnly = req.method == "HEAD" || noBody;
        if (headOnly)
            beforeLastWrite();
        if (!sendAll(fd, head.data(), head.size()))
            return false;
        if (headOnly)
            return keepAlive;

        if (reply.stallAfterHeadersMs > 0 && !pause(reply.stallAfterHeadersMs))
            return false;

        std::size_t toSend = reply.body.size();
        // A limit beyond the body's size sends the whole body before the reset.
        if (reply.fault == HttpReply::Fault::resetAfterBody)
            toSend = std::min(toSend, reply.resetAfterBytes);

        const char* data = reply.body.data();
        if (reply.dripBytes > 0)
        {
            // A body of 10 bytes with dripBytes 4 goes out as 4, 4 and 2. The callback runs before
            // the third piece, where 8 + 2 reaches toSend.
            for (std::size_t sent = 0; sent < toSend;)
            {
                if (reply.dripIntervalMs > 0 && !pause(reply.dripIntervalMs))
                    return false;
                const auto n = std::min(reply.dripBytes, toSend - sent);
                if (sent + n == toSend)
                    beforeLastWrite();
                if (!sendAll(fd, data + sent, n))
                    return false;
                sent += n;
            }
        }
        else
        {
            beforeLastWrite();
            if (!sendAll(fd, data, toSend))
                return false;
        }

        if (reply.fault == HttpReply::Fault::resetAfterBody)
        {
            resetConnection(fd);
            return false;
        }
        return keepAlive;
    }

    void serveConnection(int fd)
    {
        // Outlives the single request so that bytes read too far are not lost between requests.
        std::string buffer;
        while (!stopping)
        {
            RecordedRequest req;
            if (!readRequest(fd, buffer, req))
                return;

            // The handler is copied under the mutex and called without it, so it may be slow or
            // call the server's own members without deadlock, and replacing the route does not
            // disturb a call in progress.
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Recorded before the reply is built, so waitForRequests can return while the
                // client is still waiting for its answer.
                log.push_back(req);
                if (auto it = routes.find(req.path); it != routes.end())
                    handler = it->second;
                // Counted from here, so the time spent in the handler belongs to the active reply.
                ++active;
                maxActive = std::max(maxActive, active);
            }
            changed.notify_all();

            HttpReply reply;
            if (handler)
                reply = handler(req);
            else
            {
                reply.status = 404;
                reply.contentType = "text/html; charset=utf-8";
                reply.body = "<html><body><h1>404 Not Found</h1></body></html>";
            }
            bool counted = true;
            // May be called twice but lowers the count once. The call after sendReply covers
            // replies that ended before their last write, such as a reset before the headers or a
            // failed send.
            const auto endReply = [&]
            {
                if (!std::exchange(counted, false))
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                --active;
            };
            const bool keep = sendReply(fd, req, reply, endReply);
            endReply();
            if (!keep)
                return;
        }
    }
};

HttpTestServer::HttpTestServer() : impl(std::make_unique<Impl>()) {}
HttpTestServer::~HttpTestServer() = default;

int HttpTestServer::port() const
{
    return impl->boundPort;
}

std::string HttpTestServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(impl->boundPort);
}

std::string HttpTestServer::url(const std::string& path) const
{
    return baseUrl() + path;
}

// Handlers are copied for each request; sharing the stored reply keeps that copy cheap, so the
// body is copied only when the reply is returned.
void HttpTestServer::route(const std::string& path, HttpReply reply)
{
    auto shared = std::make_shared<const HttpReply>(std::move(reply));
    route(path, Handler([shared](const RecordedRequest&) { return *shared; }));
}

void HttpTestServer::route(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->routes[path] = std::move(handler);
}

void HttpTestServer::serveBody(const std::string& path, std::string body, std::string contentType)
{
    HttpReply r;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    route(path, std::move(r));
}

void HttpTestServer::serveStatus(const std::string& path, int status, std::string body,
                                 std::string contentType)
{
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    route(path, std::move(r));
}

// The headers, including the full Content-Length, go out at once; only the body waits for stallMs.
void HttpTestServer::serveStall(const std::string& path, int stallMs, std::string body)
{
    HttpReply r;
    r.body = std::move(body);
    r.stallAfterHeadersMs = stallMs;
    route(path, std::move(r));
}

void HttpTestServer::serveDrip(const std::string& path, std::string body, std::size_t bytesPerPiece,
                               int intervalMs)
{
    HttpReply r;
    r.body = std::move(body);
    r.dripBytes = bytesPerPiece;
    r.dripIntervalMs = intervalMs;
    route(path, std::move(r));
}

// The request is still read and recorded before the connection is reset.
void HttpTestServer::serveReset(const std::string& path)
{
    HttpReply r;
    r.fault = HttpReply::Fault::resetBeforeHeaders;
    route(path, std::move(r));
}

// Returns a copy, which later requests or clearRequests do not change.
std::vector<RecordedRequest> HttpTestServer::requests() const
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->log;
}

std::vector<RecordedRequest> HttpTestServer::requestsFor(const std::string& path) const
{
    std::vector<RecordedRequest> out;
    std::lock_guard<std::mutex> lock(impl->mutex);
    for (const auto& r : impl->log)
        if (r.path == path)
            out.push_back(r);
    return out;
}

std::size_t HttpTestServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->log.size();
}

// Empties only the log; the reply and connection counters go on. Counts given to waitForRequests
// start again from zero.
void HttpTestServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->log.clear();
}

// Returns true at once when the log already holds n requests, and false when the time runs out
// first.
bool HttpTestServer::waitForRequests(std::size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(impl->mutex);
    return impl->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return impl->log.size() >= n; });
}

int HttpTestServer::activeReplies() const
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->active;
}

int HttpTestServer::maxConcurrentReplies() const
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->maxActive;
}

// Restarts from the replies now in progress, not from zero: with two running, the new maximum
// begins at 2.
void HttpTestServer::resetMaxConcurrentReplies()
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->maxActive = impl->active;
}

// Does not go down when connections end; two requests over one kept-alive connection count as one.
int HttpTestServer::connectionsAccepted() const
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->accepted;
}

// Ended connections stay in the list until the next accept removes them, so the done flag decides
// and not the list's size.
int HttpTestServer::openConnections() const
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    return (int)std::count_if(impl->connections.begin(), impl->connections.end(),
                              [](const auto& c) { return !c.done; });
}

// The standard fixes the output of mt19937 for a given seed, so the bytes are the same with every
// standard library; each byte is the low 8 bits of one draw.
std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xff);
    return s;
}

} // namespace alc::test
