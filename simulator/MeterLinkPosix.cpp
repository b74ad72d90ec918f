// The meter's lines on POSIX: sockets with TCP_NODELAY and MSG_NOSIGNAL, a pseudo-terminal
// from posix_openpt whose slave side this process keeps open too (so that the master reads
// no hang-up between two clients), poll over them and a pipe that the stop signals write to.
#include "simulator/MeterLink.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace sim::link {

using platform::Fail;
using platform::Result;

namespace {

// gStopPipe is a self-pipe: OnStop writes a byte to its write end so that a poll in Wait wakes.
// gStopped records the request for the checks made before and after poll.
int gStopPipe[2] = {-1, -1};
volatile std::sig_atomic_t gStopped = 0;
// The slave side opened by OpenPseudoTerminal, held only so that it stays open; nothing here reads
// or closes it.
int gKeptSlave = -1;

void OnStop(int)
{
    gStopped = 1;
    const char byte = 0;
    // The handler only stores a sig_atomic_t and calls write, both usable in a signal handler. The
    // pipe is non-blocking, so if the pipe is full the byte is dropped without stalling, and
    // gStopped still records the stop.
    [[maybe_unused]] const ssize_t n = ::write(gStopPipe[1], &byte, 1);
}

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

} // namespace

void CatchStopRequests()
{
    // The pipe is made once and reused on later calls. If pipe2 fails, no handler is installed,
    // and SIGTERM and SIGINT keep their default action.
    if (gStopPipe[0] < 0 && ::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action
    {
    };
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, a write to a closed socket or terminal cannot end the process; Send
    // sees the error instead.
    std::signal(SIGPIPE, SIG_IGN);
}

Result<Listener> Listen(const std::string &host, uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found))
        return Fail("host " + host + " unknown (" + ::gai_strerror(r) + ")");
    // Each address is tried in turn, and why keeps the failure of the last one tried, which is
    // reported if none can listen.
    std::string why = "no address";
    for (const addrinfo *a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = ErrnoText(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size) != 0) {
            why = ErrnoText(errno);
            ::close(fd);
            continue;
        }
        // The port is read back with getsockname so that a requested port of 0 reports the port
        // the system picked.
        const uint16_t boundPort = ntohs(
            bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(bound).sin6_port
                                        : reinterpret_cast<const sockaddr_in &>(bound).sin_port);
        ::freeaddrinfo(found);
        return Listener{fd, boundPort};
    }
    ::freeaddrinfo(found);
    return Fail("cannot listen on " + host + " port " + service + ": " + why);
}

Handle Accept(Handle listener)
{
    const int fd = ::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return kNoHandle;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

Result<PseudoTerminal> OpenPseudoTerminal()
{
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Fail("cannot open a pseudo-terminal: " + ErrnoText(errno));
    const char *name = nullptr;
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || !(name = ::ptsname(fd))) {
        const std::string why = ErrnoText(errno);
        ::close(fd);
        return Fail("cannot set up the pseudo-terminal: " + why);
    }
    const std::string path = name;
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
        const std::string why = ErrnoText(errno);
        if (slave >= 0)
            ::close(slave);
        ::close(fd);
        return Fail("cannot open " + path + ": " + why);
    }
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    gKeptSlave = slave;
    return PseudoTerminal{fd, path};
}

bool Wait(const std::vector<Handle> &handles, std::vector<char> &ready, int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.reserve(handles.size() + 1);
    for (Handle h : handles)
        fds.push_back(pollfd{int(h), POLLIN, 0});
    // The stop pipe goes last, so fds entries 0 to handles.size()-1 line up with ready. Before
    // CatchStopRequests its descriptor is -1, which poll ignores.
    fds.push_back(pollfd{gStopPipe[0], POLLIN, 0});
    ready.assign(handles.size(), 0);
    if (gStopped)
        return false;
    const int n = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    if (gStopped)
        return false;
    // A timeout, or a poll failure such as EINTR from another signal, returns true with every
    // ready entry 0.
    if (n <= 0)
        return true;
    for (size_t i = 0; i < handles.size(); ++i)
        ready[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return true;
}

long Receive(Handle handle, char *buffer, size_t capacity)
{
    while (true) {
        const ssize_t n = ::read(int(handle), buffer, capacity);
        // Only EINTR is retried; any other error, EAGAIN included, comes back as -1 with errno
        // set.
        if (n >= 0 || errno != EINTR)
            return long(n);
    }
}

bool Send(Handle handle, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(int(handle), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // send fails with ENOTSOCK on the pseudo-terminal master, so the same bytes go through
        // write instead. That path relies on the ignored SIGPIPE rather than MSG_NOSIGNAL.
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(int(handle), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure, so a write that makes no progress cannot loop forever.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void Close(Handle handle)
{
    ::close(int(handle));
}

} // namespace sim::link
