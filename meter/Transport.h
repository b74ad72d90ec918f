// What a Meter stands on: a byte stream to the meter with deadlines, and the interrupt that
// Abort raises. One implementation per system and transport (*Posix.cpp, *Windows.cpp); the
// Meter adds the resource and the command to their failures.
#pragma once

#include "meter/Meter.h"
#include "meter/Resource.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace meter::detail {

using Clock = std::chrono::steady_clock;

// A transport's failure: the kind and a reason without the resource or the command.
class Failure : public std::runtime_error
{
public:
    Failure(ErrorKind kind, const std::string &reason, bool sending = false)
        : std::runtime_error(reason), kind(kind), sending(sending)
    {
    }
    ErrorKind kind;
    // The command failed to go out, though Receive reports it (SendQuery).
    bool sending;
};

// Raised once, from any thread, and then for good. Every wait of a transport wakes for it.
class Interrupt
{
public:
    Interrupt(); // throws Failure(System) when the system gives no means to wake a wait
    ~Interrupt();
    Interrupt(const Interrupt &) = delete;
    Interrupt &operator=(const Interrupt &) = delete;

    void Raise();
    bool Raised() const { return fRaised.load(std::memory_order_acquire); }
    // What a wait includes to be woken: POSIX, a descriptor that turns readable; Windows, a
    // manual-reset event that turns signalled.
    std::intptr_t WaitHandle() const { return fWait; }

private:
    std::atomic<bool> fRaised{false};
    std::intptr_t fWait = -1;
    std::intptr_t fSignal = -1;
};

class Transport
{
public:
    virtual ~Transport() = default;
    // Sends every byte of `bytes` before `deadline`. Throws Failure: Timeout, Dropped, Aborted,
    // System.
    virtual void Send(std::string_view bytes, Clock::time_point deadline) = 0;
    // Sends a command whose reply the next Receive reads. A transport may hold it back and send
    // it with its request for the reply, saving a round trip (VXI-11); that Receive then throws
    // the command's own failure with `sending` set.
    virtual void SendQuery(std::string_view bytes, Clock::time_point deadline)
    {
        Send(bytes, deadline);
    }
    // Waits until `deadline` for at least one byte and returns how many it put in `buffer`
    // (at most `capacity`). Throws Failure: Timeout, Dropped, Aborted, System.
    virtual size_t Receive(char *buffer, size_t capacity, Clock::time_point deadline) = 0;
    // After a timeout: brings the meter and the link back to where the next reply is the answer
    // to the next command, before `deadline`. False when the transport has no such means (the
    // Meter then closes it); throws Failure when the clear fails. A transport throws
    // Failure(BadReply) only when its stream can no longer be followed.
    virtual bool Clear(Clock::time_point /*deadline*/) { return false; }
};

// Each connects before `deadline`, or throws Failure with the kinds that Meter::Open lists.
std::unique_ptr<Transport> OpenTcp(const Resource &resource, Interrupt &interrupt,
                                   Clock::time_point deadline);
// HiSLIP (HislipTransport.cpp): the synchronous and asynchronous channels to the resource's
// host and port, the session opened before `deadline`; Clear is the device clear.
std::unique_ptr<Transport> OpenHislip(const Resource &resource, Interrupt &interrupt,
                                      Clock::time_point deadline);
// VXI-11 (Vxi11.cpp): the core channel's port asked of the portmapper at `portmapperPort`, the
// link to the resource's device made; reads end at `termChar` or the instrument's END.
std::unique_ptr<Transport> OpenVxi11(const Resource &resource, uint16_t portmapperPort,
                                     char termChar, Interrupt &interrupt,
                                     Clock::time_point deadline);
// A GPIB instrument through the Prologix adapter `adapter` (PrologixTransport.cpp), on a TCP
// connection or a serial line (with options.serial), set up and answering ++ver before
// `deadline`; Clear is the instrument's device clear.
std::unique_ptr<Transport> OpenPrologix(const Resource &resource, const GpibAdapter &adapter,
                                        const Options &options, Interrupt &interrupt,
                                        Clock::time_point deadline);
// Through the installed VISA library (Visa.cpp): `resource` handed to viOpen as written, reads
// ending at `termChar`; Clear is viClear, or a new session for a raw socket. Throws Failure
// with System when no VISA library binds, and the kind of each VISA error (Visa.cpp, KindOf).
std::unique_ptr<Transport> OpenVisa(std::string_view resource, char termChar,
                                    Interrupt &interrupt);
std::unique_ptr<Transport> OpenSerial(const Resource &resource, const SerialSettings &settings,
                                      Interrupt &interrupt);
std::unique_ptr<Transport> OpenUsbtmc(const Resource &resource, Interrupt &interrupt);

// Throws Failure(BadArgument) for data bits other than 5 to 8 and stop bits other than 1 or 2:
// what every serial line offers. The baud rate is the system's to judge.
void CheckFraming(const SerialSettings &settings);

// The USBTMC device file of `resource`: the entry usbtmcN of `classFolder` (the kernel's
// /sys/class/usbmisc) whose device matches its vendor, product, serial number and, when
// given, interface number, as `deviceFolder`/usbtmcN. Empty when none matches (always, on
// systems without the kernel's usbtmc driver).
std::string FindUsbtmcDevice(const std::string &classFolder, const std::string &deviceFolder,
                             const Resource &resource);

// Milliseconds left until `deadline` for a system wait: rounded up, so that a wait never ends
// before the deadline, 0 once it has passed, and at most `cap`.
inline int64_t MillisecondsLeft(Clock::time_point deadline, int64_t cap)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms < cap ? ms : cap;
}

} // namespace meter::detail
