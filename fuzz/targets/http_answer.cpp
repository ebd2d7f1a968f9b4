// The direct transfer (CurlFetcher, behind track downloads, render downloads and telemetry) on
// arbitrary answer bytes from a loopback server: status lines, header blocks (folded, broken,
// repeated), lengths, chunked encodings and bodies as a hostile or broken server sends them.
// The first byte picks the cap on the body and whether an ordinary answer comes first on the
// same connection (the next transfer then reuses it); the rest is the answer, sent as it is,
// and the connection is closed after it. Redirects are not followed (maxRedirects 0), so
// nothing but the loopback server is ever contacted.
//
// One server serves the whole run (a listening socket and a thread per input cost more than the
// transfers, and every new port left the transfers' shared name cache an entry, which made the
// leak check scan the heap after each input); it answers as the tests' raw answer server does,
// with the current input's bytes. The closing answer asks the fetcher to close its connection,
// so every input starts with no connection to reuse.
//
// Invariants: an answer is "ok" only when its body arrived whole (as long as the length it
// announced); a body whose announced length is longer than what the server sent is never
// "ok"; a body never exceeds the cap, and passing it always reports overCap; a transfer after
// a broken answer still works.
#include "FuzzSupport.h"

#include "../tests/net/LoopbackListener.h"
#include "net/CurlFetcher.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using fuzz::require;

namespace
{
/** Answers each request with the bytes given for its path, exactly as given, one connection at
    a time, keep-alive; a path without an answer gets the connection closed without a byte.
    Thread-safety: setAnswers on the fuzzing thread, between transfers; the rest on the server's
    own thread, which the destructor stops and joins. */
class AnswerServer
{
public:
    struct Answer
    {
        std::string path;
        std::string bytes;
        bool closeAfter = false; // close the connection once the bytes are sent
    };

    AnswerServer()
    {
        require(listener.port() > 0, "the loopback server listens");
        thread = std::thread([this] { serve(); });
    }
    ~AnswerServer()
    {
        listener.stop();
        thread.join();
    }

    void setAnswers(std::vector<Answer> next)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        answers = std::move(next);
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(listener.port()) + path;
    }

private:
    /** Waits until fd is readable; false when the server is stopping. */
    bool waitReadable(int fd)
    {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { listener.wakeFd(), POLLIN, 0 } };
        for (;;)
        {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 && (fds[1].revents & POLLIN) == 0;
        }
    }

    void serve()
    {
        while (waitReadable(listener.listenFd()))
        {
            const int fd = ::accept4(listener.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            serveConnection(fd);
            ::close(fd);
        }
    }

    void serveConnection(int fd)
    {
        std::string pending;
        char chunk[4096];
        for (;;)
        {
            size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos)
            {
                if (!waitReadable(fd))
                    return;
                const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
                if (got <= 0)
                    return;
                pending.append(chunk, static_cast<size_t>(got));
            }
            // "GET /path?query HTTP/1.1"
            const auto line = pending.substr(0, pending.find("\r\n"));
            pending.erase(0, end + 4);
            const auto start = line.find(' ') + 1;
            const auto target = line.substr(start, line.find(' ', start) - start);
            const auto path = target.substr(0, target.find('?'));
            Answer answer;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                for (const auto& candidate : answers)
                    if (candidate.path == path)
                        answer = candidate;
            }
            if (answer.path.empty())
                return;
            for (size_t sent = 0; sent < answer.bytes.size();)
            {
                const ssize_t n = ::send(fd, answer.bytes.data() + sent, answer.bytes.size() - sent,
                                         MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += static_cast<size_t>(n);
            }
            if (answer.closeAfter)
                return;
        }
    }

    alc::test::LoopbackListener listener;
    std::mutex mutex;
    std::vector<Answer> answers;
    std::thread thread;
};
AnswerServer* g_server = nullptr;

/** The length a plain 200 answer announces when it is simple enough to tell: one
    Content-Length of digits, CRLF line ends only, no Transfer-Encoding; -1 otherwise. */
long long simpleAnnouncedLength(const std::string& answer, size_t& bodyStart)
{
    const auto end = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 200 ", 0) != 0 || end == std::string::npos)
        return -1;
    bodyStart = end + 4;
    const auto head = answer.substr(0, end + 2);
    if (head.find("\r\n ") != std::string::npos || head.find("\r\n\t") != std::string::npos)
        return -1; // folded lines: leave those to the other invariants
    // Bare line ends anywhere, too: a lone LF is an empty line to the client, which ends the
    // header block there (what follows is body), and a lone CR is no line end at all.
    for (size_t i = 0; i < head.size(); ++i)
        if ((head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) ||
            (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')))
            return -1;
    // Header names in any case (as the client reads them).
    auto lower = head;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* banned : { "transfer-", "\n\r", "\r\r" })
        if (lower.find(banned) != std::string::npos)
            return -1;
    const std::string key = "\r\ncontent-length:";
    const auto at = lower.find(key);
    if (at == std::string::npos || lower.find(key, at + 1) != std::string::npos)
        return -1;
    size_t i = at + key.size();
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t'))
        ++i;
    long long value = 0;
    size_t digits = 0;
    while (i < head.size() && head[i] >= '0' && head[i] <= '9' && digits < 12)
        value = value * 10 + (head[i++] - '0'), ++digits;
    if (digits == 0 || head.compare(i, 2, "\r\n") != 0)
        return -1;
    return value;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(false);
    // Never through a proxy: every transfer goes to the loopback server and nowhere else.
    for (const char* name :
         { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy" })
        ::unsetenv(name);
    ::setenv("no_proxy", "*", 1);
    alc::initialiseCurlOnce();
    g_server = new AnswerServer();
    std::atexit([] { delete std::exchange(g_server, nullptr); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const auto mode = data[0];
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool warmFirst = (mode & 0x80) != 0;
    const size_t cap = size_t(16) << (mode & 0x0f); // 16 bytes to 512 KiB

    auto& server = *g_server;
    server.setAnswers(
        { { "/warm", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false },
          { "/fuzzed", answer, true },
          { "/after", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nafter",
            true } });

    const auto fetch = [&](const char* path, size_t maxBody)
    {
        alc::FetchRequest request;
        request.url = server.url(path);
        request.connectTimeoutMs = 2000;
        request.requestLimitMs = 5000;
        request.maxRedirects = 0;
        request.maxBodyBytes = maxBody;
        return alc::CurlFetcher().fetch(request);
    };

    using Outcome = alc::FetchResponse::Outcome;
    if (warmFirst)
        require(fetch("/warm", 1024).outcome == Outcome::ok, "the ordinary answer arrives");

    const auto r = fetch("/fuzzed", cap);
    require(r.body.getSize() <= cap, "the body never exceeds the cap");
    if (r.overCap)
        require(r.outcome == Outcome::incomplete, "a body over the cap is never ok");
    if (r.outcome == Outcome::ok)
    {
        require(!r.overCap, "an ok body is within the cap");
        require(r.announcedBytes < 0 || r.receivedBytes == r.announcedBytes,
                "an ok body is as long as it announced");
        require(r.body.getSize() == static_cast<size_t>(r.receivedBytes),
                "an ok body is kept whole");
    }
    size_t bodyStart = 0;
    const auto announced = simpleAnnouncedLength(answer, bodyStart);
    if (announced >= 0 && static_cast<unsigned long long>(announced) > answer.size() - bodyStart)
        require(r.outcome != Outcome::ok, "a body cut short of its length is never ok");

    const auto after = fetch("/after", 1024);
    require(after.outcome == Outcome::ok && after.body.getSize() == 5,
            "the fetcher works after any answer");
    return 0;
}
