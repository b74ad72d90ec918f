// The POSIX transports' common part: a non-blocking descriptor (socket, terminal) driven with
// poll, woken by the Interrupt's pipe. Used by TcpPosix.cpp and SerialPosix.cpp.
#pragma once

#include "meter/Transport.h"

#include <string>

namespace meter::detail {

// Owns a descriptor and closes it.
class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1) : fFd(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int Get() const { return fFd; }
    int Release()
    {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }

private:
    int fFd;
};

// The text of an errno value.
std::string ErrnoText(int error);

// Waits until `fd` shows one of `events` (or an error or hang-up, which the next read or
// write reports). False when `deadline` passes first; throws Failure(Aborted) when the
// interrupt is raised, whatever else is ready.
bool WaitFor(int fd, short events, const Interrupt &interrupt, Clock::time_point deadline);

class DescriptorTransport : public Transport
{
public:
    enum class Style
    {
        Socket,
        Terminal
    };

    // Takes `fd`, which must be non-blocking. `line` names the link in messages
    // ("connection", "serial line").
    DescriptorTransport(int fd, Style style, Interrupt &interrupt, std::string line);
    ~DescriptorTransport() override;

    void Send(std::string_view bytes, Clock::time_point deadline) override;
    size_t Receive(char *buffer, size_t capacity, Clock::time_point deadline) override;

protected:
    int Fd() const { return fFd; }

private:
    [[noreturn]] void Broken(int error) const;

    int fFd;
    Style fStyle;
    Interrupt &fInterrupt;
    std::string fLine;
};

} // namespace meter::detail
