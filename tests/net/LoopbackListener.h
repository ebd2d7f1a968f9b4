#pragma once

// The listening half of the tests' raw loopback servers: a socket on 127.0.0.1 at a port the
// system picks, and a wake pipe whose read end turns readable once stop() is called, so that a
// serving thread waiting on both ends its waits at once.
//
// Thread-safety: the constructor, stop() and the destructor on the owner's thread; the
// descriptors and the port are read by the serving thread while it runs (stop() first, then
// join it, then destroy the listener).

namespace alc::test
{
class LoopbackListener
{
public:
    /** Listens at once; port() stays 0 when the socket or the pipe could not be made. */
    LoopbackListener();
    /** Closes every descriptor (the serving thread must have been joined). */
    ~LoopbackListener();

    int port() const { return listenPort; }
    int listenFd() const { return listening; }
    /** Readable once stop() was called. */
    int wakeFd() const { return wake[0]; }
    void stop();

    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

private:
    int listening = -1;
    int wake[2] = { -1, -1 };
    int listenPort = 0;
};
} // namespace alc::test
