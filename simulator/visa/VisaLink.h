// The simulated VISA library's way to an instrument: a plain TCP connection, one file per
// system (VisaLinkPosix.cpp, VisaLinkWindows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::visa {

class Link
{
public:
    Link() = default;
    ~Link() { Close(); }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Connects to `host` (a name or an address) at `port`; false when nobody answers there.
    bool Connect(const std::string &host, uint16_t port);
    void Close();
    // Sends every byte; false when the connection is gone.
    bool Send(const char *bytes, size_t size);
    // Waits up to `timeoutMs` (negative: for ever) for bytes: how many came, 0 when the peer
    // closed the connection, -1 when none came in time, -2 when the connection failed.
    int Receive(char *buffer, size_t capacity, int timeoutMs);

private:
    std::intptr_t fSocket = -1;
};

} // namespace sim::visa
