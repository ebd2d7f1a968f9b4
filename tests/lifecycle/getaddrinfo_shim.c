/* Preloaded around getaddrinfo(3) for the load/unload harness: every lookup first sleeps
   QUILO_SHIM_DELAY_MS milliseconds (slow name resolution), and a lookup of QUILO_SHIM_HOST is
   answered with 127.0.0.1 and port QUILO_SHIM_PORT (a loopback stand-in for the service). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The harness looks for this to know the shim is loaded. */
int quilo_getaddrinfo_shim = 1;

typedef int (*GetAddrInfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res)
{
    GetAddrInfo real = (GetAddrInfo)dlsym(RTLD_NEXT, "getaddrinfo");
    if (real == NULL)
        return EAI_SYSTEM;

    const char* delay = getenv("QUILO_SHIM_DELAY_MS");
    if (delay != NULL && atoi(delay) > 0)
    {
        const long ms = atol(delay);
        struct timespec pause = { ms / 1000, (ms % 1000) * 1000000L };
        while (nanosleep(&pause, &pause) != 0)
        {
        }
    }

    const char* host = getenv("QUILO_SHIM_HOST");
    const char* port = getenv("QUILO_SHIM_PORT");
    if (node != NULL && host != NULL && port != NULL && strcmp(node, host) == 0)
        return real("127.0.0.1", port, hints, res);
    return real(node, service, hints, res);
}
