// The interrupt as a pipe that turns readable for good when raised: every wait of the
// descriptor transport (DescriptorPosix.cpp) includes its reading end.
#include "meter/DescriptorPosix.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace meter::detail {

Interrupt::Interrupt()
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw Failure(ErrorKind::System, "cannot make the abort pipe: " + ErrnoText(errno));
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    fWait = fds[0];
    fSignal = fds[1];
}

Interrupt::~Interrupt()
{
    ::close(int(fWait));
    ::close(int(fSignal));
}

void Interrupt::Raise()
{
    if (fRaised.exchange(true, std::memory_order_acq_rel))
        return;
    // The byte is never read: the pipe stays readable, so every later wait wakes at once.
    const char byte = 1;
    while (::write(int(fSignal), &byte, 1) < 0 && errno == EINTR) {
    }
}

} // namespace meter::detail
