/*
 * Implements Link over POSIX sockets. Connect resolves the host, keeps the first address that
 * accepts and turns Nagle off; Send loops until every byte is out; Receive polls once, then reads
 * once. fSocket at -1 means closed: Close sets it, Connect sets it on success, and Receive answers
 * -2 while it holds.
 */
#include "simulator/visa/VisaLink.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sim::visa {

bool Link::Connect(const std::string &host, uint16_t port)
{
    // Closing first drops a socket from an earlier Connect and puts fSocket at -1, which the loop
    // below needs in order to run at all.
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    // Tries each resolved address in turn, such as an IPv6 and then an IPv4 one for a name, and
    // stops at the first that connects, because fSocket >= 0 ends the loop.
    for (addrinfo *a = found; a && fSocket < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            const int on = 1;
            // TCP_NODELAY sends each short command at once instead of holding it back to join
            // later bytes.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            fSocket = fd;
        } else {
            close(fd);
        }
    }
    freeaddrinfo(found);
    return fSocket >= 0;
}

void Link::Close()
{
    if (fSocket >= 0)
        close(int(fSocket));
    fSocket = -1;
}

bool Link::Send(const char *bytes, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE
        // in the process.
        const ssize_t n = send(int(fSocket), bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A partial send moves on past the bytes that went and sends the rest on the next pass.
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

int Link::Receive(char *buffer, size_t capacity, int timeoutMs)
{
    if (fSocket < 0)
        return -2;
    pollfd p{int(fSocket), POLLIN, 0};
    int ready;
    // Each retry after a signal waits the whole timeout again.
    while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready == 0)
        return -1;
    // A poll failure becomes -2; recv's 0 for a closed peer passes through as 0.
    const ssize_t n = ready > 0 ? recv(int(fSocket), buffer, capacity, 0) : -1;
    return n < 0 ? -2 : int(n);
}

} // namespace sim::visa
