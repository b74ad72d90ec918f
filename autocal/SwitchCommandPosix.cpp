// The switch command on POSIX: posix_spawnp into a process group of its own, its standard
// error read through a pipe, and the whole group killed on a timeout or an abort.
#include "autocal/SwitchCommand.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char **environ;

namespace autocal {

namespace {

using Clock = std::chrono::steady_clock;

// How often the abort flag and the process are looked at while nothing else happens.
constexpr std::chrono::milliseconds kSlice{50};

class Fd
{
public:
    Fd() = default;
    ~Fd() { Close(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int &Ref() { return fFd; }
    int Get() const { return fFd; }
    void Close()
    {
        if (fFd >= 0)
            ::close(fFd);
        fFd = -1;
    }

private:
    int fFd = -1;
};

class SpawnSetup
{
public:
    SpawnSetup()
    {
        fActionsReady = posix_spawn_file_actions_init(&fActions) == 0;
        fAttrReady = posix_spawnattr_init(&fAttr) == 0;
    }
    ~SpawnSetup()
    {
        if (fActionsReady)
            posix_spawn_file_actions_destroy(&fActions);
        if (fAttrReady)
            posix_spawnattr_destroy(&fAttr);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    // 0, or the error number of the step that failed.
    int Prepare(int errorWrite)
    {
        if (!fActionsReady || !fAttrReady)
            return ENOMEM;
        int e = posix_spawn_file_actions_addopen(&fActions, 0, "/dev/null", O_RDONLY, 0);
        if (e == 0)
            e = posix_spawn_file_actions_addopen(&fActions, 1, "/dev/null", O_WRONLY, 0);
        if (e == 0)
            e = posix_spawn_file_actions_adddup2(&fActions, errorWrite, 2);
        // Nothing else: whatever this process has open without close-on-exec, inherited or
        // opened by another thread at this very moment, stays out of the command.
        if (e == 0)
            e = posix_spawn_file_actions_addclosefrom_np(&fActions, 3);
        if (e != 0)
            return e;
        // A group of its own, so that a timeout kills what the command started too; and the
        // signal state of a fresh program, whatever this one blocks or ignores.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        e = posix_spawnattr_setflags(&fAttr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                 POSIX_SPAWN_SETSIGDEF);
        if (e == 0)
            e = posix_spawnattr_setpgroup(&fAttr, 0);
        if (e == 0)
            e = posix_spawnattr_setsigmask(&fAttr, &none);
        if (e == 0)
            e = posix_spawnattr_setsigdefault(&fAttr, &all);
        return e;
    }

    const posix_spawn_file_actions_t *Actions() const { return &fActions; }
    const posix_spawnattr_t *Attr() const { return &fAttr; }

private:
    posix_spawn_file_actions_t fActions{};
    posix_spawnattr_t fAttr{};
    bool fActionsReady = false;
    bool fAttrReady = false;
};

// Reads what the pipe holds now into the tail; false at its end or on an error.
bool DrainPipe(int fd, std::string &tail)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            KeepErrorTail(tail, std::string_view(buffer, std::size_t(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

pid_t WaitFor(pid_t pid, int &status, int options)
{
    pid_t r;
    do {
        r = ::waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Kills the group of `pid`, which has not been waited for (so its number is still its own),
// and waits for it. The process itself too, in case it has left its group.
void KillAndReap(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    WaitFor(pid, status, 0);
}

} // namespace

platform::Result<void> detail::RunProgram(const std::vector<std::string> &words,
                                          std::chrono::milliseconds timeout,
                                          const std::atomic<bool> *abort)
{
    const auto notStarted = [](int error) {
        return platform::Fail("could not be started: " + std::generic_category().message(error));
    };
    Fd errorRead;
    Fd errorWrite;
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return notStarted(errno);
        errorRead.Ref() = ends[0];
        errorWrite.Ref() = ends[1];
    }
    // Only this end: the command's standard error blocks as usual.
    ::fcntl(errorRead.Get(), F_SETFL, ::fcntl(errorRead.Get(), F_GETFL) | O_NONBLOCK);

    SpawnSetup setup;
    if (const int e = setup.Prepare(errorWrite.Get()); e != 0)
        return notStarted(e);
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    const Clock::time_point deadline = Clock::now() + timeout;
    pid_t pid = -1;
    if (const int e =
            ::posix_spawnp(&pid, argv[0], setup.Actions(), setup.Attr(), argv.data(), environ);
        e != 0)
        return notStarted(e);
    errorWrite.Close();

    std::string tail;
    bool pipeOpen = true;
    for (;;) {
        int status = 0;
        const pid_t r = WaitFor(pid, status, WNOHANG);
        if (r == pid) {
            // Whatever the command wrote before it ended; a process it left behind may hold
            // the pipe open, so no waiting for its end.
            if (pipeOpen)
                DrainPipe(errorRead.Get(), tail);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return platform::Done();
            if (WIFSIGNALED(status))
                return platform::Fail(WithErrorLine(
                    "was killed by signal " + std::to_string(WTERMSIG(status)), tail));
            return platform::Fail(
                WithErrorLine("exited with status " + std::to_string(WEXITSTATUS(status)), tail));
        }
        if (r < 0) // not ours to wait for any more (SIGCHLD ignored): nothing left to report
            return platform::Fail("could not be waited for: " +
                                  std::generic_category().message(errno));
        if (abort && abort->load()) {
            KillAndReap(pid);
            return platform::Fail("was aborted");
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            KillAndReap(pid);
            return platform::Fail("did not finish within " + std::to_string(timeout.count()) +
                                  " ms");
        }
        const auto wait = std::min<Clock::duration>(kSlice, deadline - now);
        // Rounded up, so that the last slice does not spin.
        const int waitMs = int(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        if (pipeOpen) {
            pollfd p{errorRead.Get(), POLLIN, 0};
            if (::poll(&p, 1, waitMs) > 0)
                pipeOpen = DrainPipe(errorRead.Get(), tail);
        } else {
            ::poll(nullptr, 0, waitMs);
        }
    }
}

} // namespace autocal
