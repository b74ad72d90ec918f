/*
 * Implements the same Link contract over Winsock. Winsock is started lazily by the first Connect,
 * and a failed start fails that Connect and every later one. The SOCKET handle is kept in fSocket
 * as an intptr_t, with -1 marking closed, as on POSIX. Unlike the POSIX side, neither Send nor
 * Receive retries after an interrupted call.
 */
#include "simulator/visa/VisaLink.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace sim::visa {

namespace {

// Winsock, started once for the library's life.
bool Started()
{
    // A function-local static is initialised once, even with threads, so WSAStartup runs a single
    // time and its result is remembered for the life of the library.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

} // namespace

bool Link::Connect(const std::string &host, uint16_t port)
{
    Close();
    // Winsock must be started before getaddrinfo or socket can be called.
    if (!Started())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    for (addrinfo *a = found; a && fSocket < 0; a = a->ai_next) {
        const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET)
            continue;
        if (connect(s, a->ai_addr, int(a->ai_addrlen)) == 0) {
            const BOOL on = TRUE;
            // Winsock's setsockopt takes the option value as a char pointer, hence the cast.
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
            // SOCKET is an unsigned handle; it is stored as intptr_t so that the same -1 test for
            // closed works on both systems.
            fSocket = std::intptr_t(s);
        } else {
            closesocket(s);
        }
    }
    freeaddrinfo(found);
    return fSocket >= 0;
}

void Link::Close()
{
    if (fSocket >= 0)
        closesocket(SOCKET(fSocket));
    fSocket = -1;
}

bool Link::Send(const char *bytes, size_t size)
{
    while (size > 0) {
        // Flags are 0 because Windows has no SIGPIPE to suppress, and Winsock takes the length as
        // an int.
        const int n = send(SOCKET(fSocket), bytes, int(size), 0);
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

int Link::Receive(char *buffer, size_t capacity, int timeoutMs)
{
    if (fSocket < 0)
        return -2;
    WSAPOLLFD p{SOCKET(fSocket), POLLRDNORM, 0};
    // A negative timeout makes WSAPoll wait indefinitely, matching the header's contract.
    const int ready = WSAPoll(&p, 1, timeoutMs);
    if (ready == 0)
        return -1;
    const int n = ready > 0 ? recv(SOCKET(fSocket), buffer, int(capacity), 0) : -1;
    // recv's SOCKET_ERROR (-1) becomes -2; 0 for a closed peer passes through.
    return n < 0 ? -2 : n;
}

} // namespace sim::visa
