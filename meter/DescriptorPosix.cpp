// The descriptor transport, every wait of which includes the interrupt (InterruptPosix.cpp).
#include "meter/DescriptorPosix.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace meter::detail {

// Closes only while a descriptor is held; after Release the field is -1, so the descriptor that
// was handed out stays open.
UniqueFd::~UniqueFd()
{
    if (fFd >= 0)
        ::close(fFd);
}

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// The poll set has two entries: the descriptor itself and the interrupt's wait handle, watched for
// POLLIN.
bool WaitFor(int fd, short events, const Interrupt &interrupt, Clock::time_point deadline)
{
    pollfd fds[2] = {{fd, events, 0}, {int(interrupt.WaitHandle()), POLLIN, 0}};
    while (true) {
        // This is checked before every poll, so an interrupt that is already raised aborts even
        // when the descriptor is ready.
        if (interrupt.Raised())
            throw Failure(ErrorKind::Aborted, "aborted");
        // poll takes an int timeout, and the INT_MAX cap passed here is what keeps the cast on the
        // next line in range.
        const int64_t ms = MillisecondsLeft(deadline, INT_MAX);
        const int ready = ::poll(fds, 2, int(ms));
        if (ready < 0) {
            // A signal cut poll short, so it is retried with a freshly computed timeout.
            if (errno == EINTR)
                continue;
            throw Failure(ErrorKind::System, "poll: " + ErrnoText(errno));
        }
        // The interrupt is tested before the descriptor, so when both are ready the wait aborts
        // rather than returning true.
        if (fds[1].revents != 0)
            throw Failure(ErrorKind::Aborted, "aborted");
        // Any revents counts, including POLLERR or POLLHUP; the caller's next read or write turns
        // them into a Failure.
        if (fds[0].revents != 0)
            return true;
        // When no time was left, one poll is all there is. Otherwise the clock is checked again,
        // so an early wake-up polls once more until the deadline.
        if (ms == 0 || Clock::now() >= deadline)
            return false;
    }
}

DescriptorTransport::DescriptorTransport(int fd, Style style, Interrupt &interrupt,
                                         std::string line)
    : fFd(fd), fStyle(style), fInterrupt(interrupt), fLine(std::move(line))
{
}

DescriptorTransport::~DescriptorTransport()
{
    ::close(fFd);
}

// Errors that mean the link itself went away become Dropped; any other errno becomes System. Both
// paths throw.
void DescriptorTransport::Broken(int error) const
{
    switch (error) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ESHUTDOWN:
    case EIO:
    case ENXIO:
    case ENODEV:
        throw Failure(ErrorKind::Dropped, fLine + " dropped (" + ErrnoText(error) + ")");
    default:
        throw Failure(ErrorKind::System, fLine + ": " + ErrnoText(error));
    }
}

// Partial writes advance `done` until every byte is out. For example, 10 bytes written as 4 and
// then 6 take two passes.
void DescriptorTransport::Send(std::string_view bytes, Clock::time_point deadline)
{
    size_t done = 0;
    while (done < bytes.size()) {
        if (fInterrupt.Raised())
            throw Failure(ErrorKind::Aborted, "aborted");
        const char *from = bytes.data() + done;
        const size_t count = bytes.size() - done;
        // MSG_NOSIGNAL: a connection the meter has closed is an error here, not SIGPIPE.
        const ssize_t n = fStyle == Style::Socket ? ::send(fFd, from, count, MSG_NOSIGNAL)
                                                  : ::write(fFd, from, count);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full buffer, or a write that took nothing, waits for POLLOUT up to the deadline and
        // then retries.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fFd, POLLOUT, fInterrupt, deadline))
                throw Failure(ErrorKind::Timeout, "timeout");
            continue;
        }
        Broken(errno);
    }
}

// Waits first, because the descriptor is non-blocking. Returns as soon as any bytes arrive, which
// may be fewer than `capacity`.
size_t DescriptorTransport::Receive(char *buffer, size_t capacity, Clock::time_point deadline)
{
    while (true) {
        if (!WaitFor(fFd, POLLIN, fInterrupt, deadline))
            throw Failure(ErrorKind::Timeout, "timeout");
        const ssize_t n = fStyle == Style::Socket ? ::recv(fFd, buffer, capacity, 0)
                                                  : ::read(fFd, buffer, capacity);
        if (n > 0)
            return size_t(n);
        // A read of 0 bytes is end of stream, so the far end closed the link.
        if (n == 0)
            throw Failure(ErrorKind::Dropped, fLine + " dropped: the meter's end closed it");
        // Readiness without data loops back to wait again, under the same deadline.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        Broken(errno);
    }
}

} // namespace meter::detail
