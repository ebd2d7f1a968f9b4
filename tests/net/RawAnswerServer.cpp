/*
 * Runs one thread that accepts a connection, answers its requests in turn from a fixed table and
 * goes back to accepting when the connection ends. Each wait for a connection or for request bytes
 * also polls the listener's wake pipe, which is how the destructor gets the thread to return
 * before joining it.
 */
#include "RawAnswerServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace alc::test
{
RawAnswerServer::RawAnswerServer(std::vector<Answer> answersToSend)
    : answers(std::move(answersToSend))
{
    if (listener.port() > 0)
        thread = std::thread([this] { serve(); });
}

RawAnswerServer::~RawAnswerServer()
{
    listener.stop();
    if (thread.joinable())
        thread.join();
}

std::string RawAnswerServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(listener.port()) + path;
}

namespace
{
/** Waits until fd is readable; false when the server is stopping. */
bool waitReadable(int fd, int wake)
{
    pollfd fds[2] = { { fd, POLLIN, 0 }, { wake, POLLIN, 0 } };
    for (;;)
    {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // The wake pipe wins when both are ready. A hangup on fd counts as readable, so the
        // following recv() reports the end.
        return n > 0 && (fds[1].revents & POLLIN) == 0;
    }
}
} // namespace

void RawAnswerServer::serve()
{
    while (waitReadable(listener.listenFd(), listener.wakeFd()))
    {
        const int fd = ::accept4(listener.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++accepted;
        serveConnection(fd);
        ::close(fd);
    }
}

void RawAnswerServer::serveConnection(int fd)
{
    std::string pending;
    char chunk[4096];
    for (;;)
    {
        // A request is its header block; the fetchers under test send GETs only.
        size_t end;
        // Bytes past the blank line stay in pending, so a second request that came in the same
        // read is answered without another recv().
        while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        {
            if (!waitReadable(fd, listener.wakeFd()))
                return;
            const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
            if (got <= 0)
                return;
            pending.append(chunk, static_cast<size_t>(got));
        }
        // "GET /path?query HTTP/1.1"
        const auto line = pending.substr(0, pending.find("\r\n"));
        pending.erase(0, end + 4);
        ++seen;
        // For "GET /a?b=1 HTTP/1.1" start is 4, target is "/a?b=1" and path is "/a".
        const auto start = line.find(' ') + 1;
        const auto target = line.substr(start, line.find(' ', start) - start);
        const auto path = target.substr(0, target.find('?'));
        const Answer* answer = nullptr;
        // With duplicate paths the last entry wins, as the loop does not stop at a match.
        for (const auto& candidate : answers)
            if (candidate.path == path)
                answer = &candidate;
        if (answer == nullptr)
            return;
        // send() may take only part of the bytes, so it repeats from the offset reached.
        // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE that
        // would end the process.
        for (size_t sent = 0; sent < answer->bytes.size();)
        {
            const ssize_t n =
                ::send(fd, answer->bytes.data() + sent, answer->bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
        if (answer->closeAfter)
            return;
    }
}
} // namespace alc::test
