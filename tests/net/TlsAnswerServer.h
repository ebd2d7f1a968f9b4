#pragma once

// A loopback https server for tests: a fresh self-signed certificate for 127.0.0.1 (written to
// caFile() for the client to trust), one connection at a time, each request answered with
// the fixed bytes of its path and the connection then closed.
//
// Thread-safety: the constructor and destructor on one thread; the accessors on any.

#include "LoopbackListener.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace alc::test
{
class TlsAnswerServer
{
public:
    /** (path, answer bytes) pairs. */
    explicit TlsAnswerServer(std::vector<std::pair<std::string, std::string>> answers);
    ~TlsAnswerServer();

    /** False when the certificate or the socket could not be made. */
    bool ready() const { return thread.joinable(); }
    std::string url(const std::string& path) const;
    const std::string& caFile() const { return certificateFile; }
    int requestsSeen() const { return seen.load(); }

    TlsAnswerServer(const TlsAnswerServer&) = delete;
    TlsAnswerServer& operator=(const TlsAnswerServer&) = delete;

private:
    struct Tls;
    void serve();

    std::vector<std::pair<std::string, std::string>> answers;
    std::unique_ptr<Tls> tls;
    std::string certificateFile;
    LoopbackListener listener;
    std::atomic<int> seen{ 0 };
    std::thread thread;
};
} // namespace alc::test
