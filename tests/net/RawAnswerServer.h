#pragma once

// A loopback server that answers each HTTP request with bytes given beforehand, exactly as
// given: answers that no well-formed server would send (folded or broken header lines, bodies
// that disagree with their length) reach the client unchanged. One connection at a time on
// 127.0.0.1, keep-alive; each request gets the answer of its path (every time it is asked,
// so a client that tries again gets the same bytes).
//
// Thread-safety: the constructor and destructor on one thread; the accessors on any.

#include "LoopbackListener.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace alc::test
{
class RawAnswerServer
{
public:
    struct Answer
    {
        std::string path; // the request target's path, as sent (no query)
        std::string bytes;
        bool closeAfter = false; // close the connection once the bytes are sent
    };

    /** Starts listening on a port the system picks; a request for a path without an answer
        gets the connection closed without a byte. */
    explicit RawAnswerServer(std::vector<Answer> answers);
    /** Stops at once, closing the connection in progress; the thread is joined. */
    ~RawAnswerServer();

    std::string url(const std::string& path) const;
    /** Requests whose header block arrived so far. */
    int requestsSeen() const { return seen.load(); }
    /** Connections accepted so far. */
    int connectionsAccepted() const { return accepted.load(); }

    RawAnswerServer(const RawAnswerServer&) = delete;
    RawAnswerServer& operator=(const RawAnswerServer&) = delete;

private:
    void serve();
    void serveConnection(int fd);

    std::vector<Answer> answers;
    LoopbackListener listener; // stopped by the destructor to end the waits
    std::atomic<int> seen{ 0 };
    std::atomic<int> accepted{ 0 };
    std::thread thread;
};
} // namespace alc::test
