#include "calctl/Console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace calctl {

namespace {

// The write end of the watch's pipe: the signal handler's only business.
std::atomic<int> gInterruptPipe{-1};

void OnInterrupt(int)
{
    const int fd = gInterruptPipe.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    // A second Ctrl+C ends the program as if nothing had been watching.
    std::signal(SIGINT, SIG_DFL);
}

} // namespace

struct InterruptWatch::Impl
{
    int pipe[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> interrupted{false};
    struct sigaction previous = {};
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : fImpl(std::make_unique<Impl>())
{
    if (pipe2(fImpl->pipe, O_CLOEXEC) != 0)
        return; // no watch: Ctrl+C ends the program as usual
    gInterruptPipe = fImpl->pipe[1];
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &fImpl->previous);
    Impl *impl = fImpl.get();
    fImpl->thread = std::thread([impl, onInterrupt = std::move(onInterrupt)] {
        char byte = 0;
        ssize_t n;
        while ((n = read(impl->pipe[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        // 1: Ctrl+C; 0 (or the end of the pipe): the watch ends.
        if (n == 1 && byte == 1) {
            impl->interrupted = true;
            onInterrupt();
        }
    });
}

InterruptWatch::~InterruptWatch()
{
    if (fImpl->pipe[1] < 0)
        return;
    sigaction(SIGINT, &fImpl->previous, nullptr);
    gInterruptPipe = -1;
    const char stop = 0;
    [[maybe_unused]] const ssize_t n = write(fImpl->pipe[1], &stop, 1);
    fImpl->thread.join();
    close(fImpl->pipe[0]);
    close(fImpl->pipe[1]);
}

bool InterruptWatch::Interrupted() const
{
    return fImpl->interrupted.load();
}

bool IsTerminal(std::FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

LineWait WaitForLine(const std::atomic<bool> &abort, std::string &line)
{
    line.clear();
    for (;;) {
        if (abort.load())
            return LineWait::Aborted;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            return LineWait::EndOfInput;
        if (ready <= 0)
            continue;
        // One byte at a time, so nothing after the line is taken from the next reader.
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return LineWait::EndOfInput;
        if (TakeLineByte(line, c))
            return LineWait::Line;
    }
}

const char *DrawingPlatform()
{
    // With or without an X server: the offscreen platform finds the fonts through fontconfig.
    return "offscreen";
}

} // namespace calctl
