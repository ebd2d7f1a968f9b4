/*
 * Binds a loopback socket to port 0, reads back the port the kernel assigned and opens the wake
 * pipe. The port is stored last, so a nonzero port means both are ready.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

namespace alc::test
{
LoopbackListener::LoopbackListener()
{
    listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listening, 8) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake, O_CLOEXEC) != 0)
        return; // port stays 0: every request fails to connect
    listenPort = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    for (int fd : { listening, wake[0], wake[1] })
        if (fd >= 0)
            ::close(fd);
}

void LoopbackListener::stop()
{
    // Nothing here reads this byte back, so the read end stays readable for later polls too.
    if (wake[1] >= 0)
        (void)!::write(wake[1], "x", 1);
}
} // namespace alc::test
