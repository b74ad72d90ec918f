/*
 * Plays the instrument's side of a meter's line for tests. ScpiPeer opens either a loopback
 * listening socket on a port the system picks or a raw-mode pseudo-terminal master, and Start runs
 * a script on its own thread with a PeerLine over the accepted connection or the master. PeerLine
 * keeps what has come in pending_, and Command and Take draw from it through Fill, which waits at
 * most kPatience for more bytes. A wait that runs out, or a far end that closes, is recorded as a
 * gtest failure rather than thrown. Start moves a pseudo-terminal's master into the script's
 * thread, so Master() returns -1 after it.
 */
#include "tests/meter/ScpiPeer.h"
#include "tests/simulator/MeterProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Every wait in this file runs against a deadline this far off, and the failure messages print its
// count as seconds.
constexpr auto kPatience = std::chrono::seconds(10);

// Waits for `fd` to turn readable until `deadline`; false when it does not.
bool Readable(int fd, Clock::time_point deadline)
{
    while (true) {
        // Recomputed on each pass, so a poll cut short by EINTR after 3 of 10 s waits only about
        // 7000 ms more, and a deadline already past returns false without polling.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready > 0)
            return true;
        // A zero from poll loops back, and the next pass finds no time left.
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

void PeerLine::Answer(std::string_view command, std::string_view reply)
{
    EXPECT_EQ(Command(), command);
    Send(reply);
}

std::string PeerLine::Command()
{
    const auto deadline = Clock::now() + kPatience;
    while (true) {
        // Bytes already buffered are tried for a whole line before anything more is read.
        if (std::optional<std::string> command = simtest::TakeLine(pending_))
            return *command;
        // Fill has already recorded the failure, so the caller only sees the empty string.
        if (!Fill(deadline))
            return "";
    }
}

std::string PeerLine::Take(size_t count)
{
    const auto deadline = Clock::now() + kPatience;
    // Stops either with count bytes buffered or on the first failed Fill.
    while (pending_.size() < count && Fill(deadline)) {
    }
    // substr clamps to what is there: asked for 8 with 5 buffered after a timeout, this returns
    // those 5 and leaves pending_ empty.
    std::string bytes = pending_.substr(0, count);
    pending_.erase(0, bytes.size());
    return bytes;
}

bool PeerLine::Fill(std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        // A closed line, or one from a failed accept, fails at once instead of polling -1.
        if (fd_ < 0 || !Readable(fd_, deadline)) {
            ADD_FAILURE() << "nothing more came within " << kPatience.count() << " s";
            return false;
        }
        char buffer[512];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // Returns after the first read that brings anything, so Command can look for a line before
        // waiting again.
        if (n > 0) {
            pending_.append(buffer, size_t(n));
            return true;
        }
        // errno is only looked at when n is negative, because the n == 0 test short-circuits
        // first.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ADD_FAILURE() << "the meter's end closed before a whole command came ("
                          << (n == 0 ? "end of file" : std::strerror(errno)) << ")";
            return false;
        }
    }
}

void PeerLine::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error instead of SIGPIPE, which
        // would end the test process; a pseudo-terminal master takes write.
        const ssize_t n = socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                  : ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ADD_FAILURE() << "cannot send to the meter: " << std::strerror(errno);
            return;
        }
        // A partial write leaves the rest for the next pass.
        bytes.remove_prefix(size_t(n));
    }
}

void PeerLine::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Later Fill calls fail at once, and a second Close closes nothing.
    fd_ = -1;
}

void PeerLine::AwaitHangUp()
{
    const auto deadline = Clock::now() + kPatience;
    while (fd_ >= 0) {
        if (!Readable(fd_, deadline)) {
            ADD_FAILURE() << "the meter's end stayed open for " << kPatience.count() << " s";
            return;
        }
        char buffer[512];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // Data that does come is dropped, and the loop goes on reading until end of file or an
        // error.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return; // a pseudo-terminal's master reads EIO once the slave is closed
    }
}

ScpiPeer::ScpiPeer(Kind kind) : kind_(kind)
{
    if (kind == Kind::Pty) {
        // O_NOCTTY keeps the master from becoming the test process's controlling terminal.
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0 || ::ptsname(fd_) == nullptr)
            throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
        // Copied now for Resource, which names the slave path.
        slave_ = ::ptsname(fd_);
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        return;
    }
    const bool v6 = kind == Kind::Tcp6;
    // A failed socket() is caught together with bind and listen below.
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left zero so bind picks a free one, and getsockname then reads it back.
    sockaddr_storage address{};
    socklen_t size = 0;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        size = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *a;
    }
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        throw std::runtime_error(std::string("listening socket: ") + std::strerror(errno));
    // The port comes back in network byte order.
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
}

ScpiPeer::~ScpiPeer()
{
    // Joining first keeps the script thread from using fd_ after it is closed.
    Join();
    if (fd_ >= 0)
        ::close(fd_);
}

std::string ScpiPeer::Resource() const
{
    switch (kind_) {
    case Kind::Tcp:
        return "TCPIP::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
    case Kind::Tcp6:
        return "TCPIP::[::1]::" + std::to_string(port_) + "::SOCKET";
    case Kind::Pty:
        return "ASRL" + slave_ + "::INSTR";
    }
    return {};
}

void ScpiPeer::Start(std::function<void(PeerLine &)> script)
{
    int fd = -1;
    if (kind_ == Kind::Pty) {
        // The script's line owns the master: closing it is how the meter's end sees a hang-up.
        fd = fd_;
        fd_ = -1;
    }
    // The thread captures this, so the peer must outlive it; the destructor's Join sees to that.
    thread_ = std::thread([this, fd, script = std::move(script)]() mutable {
        // For TCP the accept happens inside the thread, so a meter that connected before Start is
        // taken from the backlog here.
        if (fd < 0)
            fd = AcceptSocket();
        if (fd < 0)
            return;
        PeerLine line(fd, kind_ != Kind::Pty);
        script(line);
        // Closing a pseudo-terminal's master hangs the slave up at once, and what the meter
        // has not read yet is lost: the line stays until the meter's end closes.
        if (kind_ == Kind::Pty)
            line.AwaitHangUp();
        line.Close();
    });
}

int ScpiPeer::AcceptSocket()
{
    // A readable listening socket means a connection is waiting to be accepted.
    if (kind_ == Kind::Pty || !Readable(fd_, Clock::now() + kPatience)) {
        ADD_FAILURE() << "the meter did not connect";
        return -1;
    }
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "accept: " << std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

PeerLine ScpiPeer::Accept()
{
    // On failure the line holds -1, and its reads fail at once.
    return PeerLine(AcceptSocket(), true);
}

void ScpiPeer::Join()
{
    // The joinable check lets Join run twice, or before any Start.
    if (thread_.joinable())
        thread_.join();
}
