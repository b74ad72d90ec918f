// The far end of a meter's line, played by a test: a scripted SCPI instrument on a real
// loopback TCP connection (IPv4 or IPv6) or on the master side of a real pseudo-terminal,
// running in a thread of the test. POSIX only.
//
//   ScpiPeer peer(ScpiPeer::Kind::Tcp);
//   meter.Open(peer.Resource());
//   peer.Start([](PeerLine &line) {
//       EXPECT_EQ(line.Command(), "*IDN?");
//       line.Send("harlune-cal,SIM-DMM6,1,0.1\n");
//   });
//
// A TCP connection waits in the listening socket's backlog until Start accepts it, and the
// pseudo-terminal's slave side is the meter's to open, so the meter opens first and the script
// starts after. When the script ends, a TCP connection closes; a pseudo-terminal waits for the
// meter to close its end first (the peer must outlive the Meter).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

class PeerLine
{
public:
    PeerLine(int fd, bool socket) : fd_(fd), socket_(socket) {}

    // The next command line, without its "\n". A test failure and "" when none comes within
    // 10 s or the meter's end closes.
    std::string Command();
    // The next `count` bytes, for the protocols that are no lines (VXI-11's records, HiSLIP's
    // messages). A test failure and what came when they do not all come within 10 s.
    std::string Take(size_t count);
    void Send(std::string_view bytes);
    // Expects `command` as the next command line and sends `reply` to it.
    void Answer(std::string_view command, std::string_view reply);
    // Hangs up: the meter's end sees the line go. (A pseudo-terminal's slave loses what it
    // has not read yet.)
    void Close();
    // Waits (10 s at most) until the meter's end closes, reading and dropping what comes.
    void AwaitHangUp();

private:
    // Reads what has come into pending_, waiting until `deadline`; false (a test failure) when
    // nothing comes or the meter's end closes.
    bool Fill(std::chrono::steady_clock::time_point deadline);

    int fd_;
    bool socket_;
    std::string pending_;
};

class ScpiPeer
{
public:
    enum class Kind
    {
        Tcp,
        Tcp6,
        Pty
    };

    explicit ScpiPeer(Kind kind);
    ~ScpiPeer(); // waits for the script
    ScpiPeer(const ScpiPeer &) = delete;
    ScpiPeer &operator=(const ScpiPeer &) = delete;

    // The meter's resource: TCPIP::127.0.0.1::PORT::SOCKET, TCPIP::[::1]::PORT::SOCKET or
    // ASRL<slave path>::INSTR.
    std::string Resource() const;
    // The pseudo-terminal's master side (its termios are the slave's), -1 for TCP.
    int Master() const { return kind_ == Kind::Pty ? fd_ : -1; }

    void Start(std::function<void(PeerLine &)> script);
    void Join();

    // TCP: the listening port; and, from inside the script, the meter's next connection to it
    // (HiSLIP's second channel, VXI-11's core channel after the portmapper's), which the
    // script closes. A test failure and a line that reads nothing when none comes within 10 s.
    uint16_t Port() const { return port_; }
    PeerLine Accept();

private:
    // The next connection to the listening socket, or -1 after a test failure.
    int AcceptSocket();

    Kind kind_;
    int fd_ = -1; // the listening socket, or the pseudo-terminal's master
    uint16_t port_ = 0;
    std::string slave_;
    std::thread thread_;
};
