// The simulated bench meter as a test meets it: `pellux-sim meter` started as a child process
// (its first line of output, the port or the terminal's path, read), ended with SIGTERM and
// waited for; and a plain loopback socket or terminal that writes lines and reads them back.
// POSIX only. Shared by the simulator's tests and the meter's.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace simtest {

// Takes the first whole line out of `pending` (bytes read so far) and gives it without its
// "\n"; none while no line is whole.
inline std::optional<std::string> TakeLine(std::string &pending)
{
    const size_t end = pending.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    return line;
}

// Starts `simPath ARGS...` with its standard output on `output` (a pipe's write end) and its
// standard error shared with the test: the child's id, -1 when it could not be made.
inline pid_t StartSim(const std::string &simPath, std::vector<std::string> args, int output)
{
    args.insert(args.begin(), simPath);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

class MeterProcess
{
public:
    // Runs `pellux-sim meter` with `options`, standard error shared with the test.
    MeterProcess(const std::string &simPath, const std::vector<std::string> &options)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        std::vector<std::string> args = {"meter"};
        args.insert(args.end(), options.begin(), options.end());
        fPid = StartSim(simPath, args, out[1]);
        close(out[1]);
        fOutput = out[0];
        // The first line: the port or the terminal's path, within 10 s.
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{fOutput, POLLIN, 0};
            char buffer[256];
            const int ready = poll(&p, 1, 10000);
            const ssize_t n = ready > 0 ? read(fOutput, buffer, sizeof buffer) : -1;
            if (n <= 0) {
                ADD_FAILURE() << "pellux-sim meter printed no first line: " << line;
                return;
            }
            line.append(buffer, size_t(n));
        }
        fFirstLine = line.substr(0, line.find('\n'));
    }

    ~MeterProcess() { Stop(); }
    MeterProcess(const MeterProcess &) = delete;
    MeterProcess &operator=(const MeterProcess &) = delete;

    // The port (TCP) or the terminal's path (--pty).
    const std::string &FirstLine() const { return fFirstLine; }
    uint16_t Port() const { return uint16_t(std::stoul(fFirstLine)); }
    std::string TcpResource() const { return "TCPIP::127.0.0.1::" + fFirstLine + "::SOCKET"; }
    std::string PtyResource() const { return "ASRL" + fFirstLine + "::INSTR"; }
    // With --protocol hislip.
    std::string HislipResource() const
    {
        return "TCPIP::127.0.0.1::hislip0," + fFirstLine + "::INSTR";
    }

    // SIGTERM, then waits: the exit status, or -1 when it ended otherwise (or was gone).
    int Stop()
    {
        if (fPid <= 0)
            return fStatus;
        kill(fPid, SIGTERM);
        int status = 0;
        waitpid(fPid, &status, 0);
        fPid = -1;
        close(fOutput);
        fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return fStatus;
    }

private:
    pid_t fPid = -1;
    int fOutput = -1;
    int fStatus = -1;
    std::string fFirstLine;
};

// Runs `pellux-sim ARGS...` to its end: its standard output, empty when it failed.
inline std::string SimOutput(const std::string &simPath, const std::vector<std::string> &args)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = StartSim(simPath, args, out[1]);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        text.append(buffer, size_t(n > 0 ? n : 0));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

// A line to the meter from the test's side: a loopback TCP connection or the meter's
// pseudo-terminal, opened raw.
class PlainLine
{
public:
    static PlainLine Tcp(uint16_t port)
    {
        PlainLine line(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(line.fFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        EXPECT_EQ(connect(line.fFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
            << "connect: " << errno;
        return line;
    }

    static PlainLine Terminal(const std::string &path)
    {
        PlainLine line(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        EXPECT_GE(line.fFd, 0) << path;
        termios t{};
        tcgetattr(line.fFd, &t);
        cfmakeraw(&t);
        tcsetattr(line.fFd, TCSANOW, &t);
        return line;
    }

    PlainLine(PlainLine &&other) noexcept : fFd(other.fFd), fPending(std::move(other.fPending))
    {
        other.fFd = -1;
    }
    PlainLine &operator=(PlainLine &&) = delete;
    ~PlainLine()
    {
        if (fFd >= 0)
            close(fFd);
    }

    void Send(const std::string &bytes)
    {
        ASSERT_EQ(write(fFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // The next line without its "\n"; none when nothing whole comes within `timeoutMs` or the
    // far end closes (Closed() tells which).
    std::optional<std::string> ReadLine(int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            if (std::optional<std::string> line = TakeLine(fPending))
                return line;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fFd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t n = read(fFd, buffer, sizeof buffer);
            if (n <= 0) {
                fClosed = true;
                return std::nullopt;
            }
            fPending.append(buffer, size_t(n));
        }
    }

    // Sends `line` and its "\n" and reads the answer.
    std::string Ask(const std::string &line)
    {
        Send(line + "\n");
        const std::optional<std::string> answer = ReadLine();
        EXPECT_TRUE(answer) << "no answer to " << line;
        return answer.value_or("");
    }

    bool Closed() const { return fClosed; }

private:
    explicit PlainLine(int fd) : fFd(fd) {}

    int fFd;
    std::string fPending;
    bool fClosed = false;
};

} // namespace simtest
