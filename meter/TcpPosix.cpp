// Raw SCPI over TCP on POSIX: the host looked up with getaddrinfo, each of its addresses tried
// in turn with a non-blocking connect, TCP_NODELAY (a command that gets no reply must not wait
// for a delayed acknowledgement), MSG_NOSIGNAL on every send.
#include "meter/DescriptorPosix.h"

#include <cerrno>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace meter::detail {

std::unique_ptr<Transport> OpenTcp(const Resource &resource, Interrupt &interrupt,
                                   Clock::time_point deadline)
{
    const std::string port = std::to_string(resource.port);
    const std::string where = resource.host + " port " + port;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    // The lookup cannot be woken by Abort; it ends by the resolver's own timeout.
    const int lookup = ::getaddrinfo(resource.host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        const std::string why = lookup == EAI_SYSTEM ? ErrnoText(errno) : ::gai_strerror(lookup);
        throw Failure(ErrorKind::HostUnknown, "host " + resource.host + " unknown (" + why + ")");
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, ::freeaddrinfo);

    int lastError = 0;
    for (const addrinfo *a = addresses.get(); a != nullptr; a = a->ai_next) {
        UniqueFd fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (fd.Get() < 0) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(fd.Get(), a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                if (!WaitFor(fd.Get(), POLLOUT, interrupt, deadline))
                    throw Failure(ErrorKind::Timeout, "timeout");
                socklen_t size = sizeof error;
                if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
        }
        if (error != 0) {
            lastError = error;
            continue;
        }
        const int on = 1;
        if (::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
            throw Failure(ErrorKind::System, "TCP_NODELAY: " + ErrnoText(errno));
        return std::make_unique<DescriptorTransport>(
            fd.Release(), DescriptorTransport::Style::Socket, interrupt, "connection");
    }
    if (lastError == ECONNREFUSED)
        throw Failure(ErrorKind::ConnectionRefused, "connection refused by " + where);
    throw Failure(ErrorKind::System, "cannot connect to " + where + ": " + ErrnoText(lastError));
}

} // namespace meter::detail
