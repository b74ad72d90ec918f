// A bench multimeter read over SCPI: one interface for the ways a meter is reached (raw TCP
// socket, VXI-11, HiSLIP, serial line, USBTMC, GPIB through a Prologix adapter, and the
// installed VISA library: Visa.h), named by resource strings (Resource.h). Free of Qt.
//
// Contract:
// - One thread makes the calls; only Abort() may come from any other thread, at any time.
// - Every failure throws meter::Error, whose message names the resource and the command:
//   "TCPIP::127.0.0.1::5025::SOCKET: READ?: no answer within 2000 ms".
// - Every reply is parsed strictly (Scpi.h); one that does not parse is Error(BadReply) quoting it.
// - A call that fails with Timeout or Dropped closes the connection, because a reply that comes
//   late would otherwise be taken for the answer to the next command: Open again to go on
//   (later calls throw NotOpen). Other failures leave the connection open. Over HiSLIP a
//   timeout clears the meter instead (the protocol's device clear, within the timeout of
//   Options) and the connection stays open; only when the clear fails is it closed, as it is
//   when the HiSLIP stream cannot be followed (a malformed header: BadReply). Over VXI-11 the
//   instrument is cleared (device_clear) before the connection closes. Through a Prologix
//   adapter a timeout clears the instrument too (++clr), and what the adapter passed on before
//   the clear, the late reply included, is read past up to its answer to ++ver.
// - A serial line has neither a device clear nor a connection whose end drops what the meter
//   still sends: a reply that comes late reaches whoever has the port next. So a serial line is
//   brought in step with *OPC?, which every meter answers "1" once the commands before it are
//   done (and no reading, identity or error entry is the bare "1"): after a timeout, on the line
//   still open, and before the first command after Open. Every line received before that "1"
//   is read past, within the timeout of Options; nothing received is thrown away unread (Open
//   flushes only what came before the port was taken), so no remnant of a late reply can be
//   mistaken for the "1". After a timeout that succeeds, the line stays open (the call still
//   throws Timeout); when the meter does not answer *OPC? in time, the line is closed (after a
//   timeout) or the first command throws Timeout and closes it. Beyond reach: a meter that
//   answers neither the command nor that *OPC? before its line is closed, and both only after
//   the next Open has sent its own *OPC?: the first "1" is then taken for the second's.
//   Through a VISA library a timeout is answered by viClear, the device clear, and the
//   connection stays open; a raw socket, which no clear reaches, gets a new VISA session
//   instead. When either fails the connection is closed.
// - Abort() ends this Meter for good: the call in progress throws Error(Aborted) within
//   100 ms, and so does every later call, Open included. Make a new Meter to start again.
//   Exceptions: a host name lookup (TCPIP) cannot be woken, nor can the kernel's USBTMC
//   driver while it waits for the meter, nor a VISA library's viOpen; they end by their
//   timeouts, then throw Aborted.
// - Replies end with the terminator (Options::terminator); a reply that arrives in pieces is
//   one reply, and bytes after its terminator are the start of the next. With the terminator
//   "\n", one '\r' before it is dropped too (meters on serial lines often end with CR LF).
//   A reply runs to 64 KiB at most: a longer one is Error(BadReply) and closes the connection.
// - Commands without a reply (configuration) are checked through the error queue: each
//   configuration command is followed by one SYST:ERR? and a non-zero entry throws
//   Error(MeterError) naming that command and carrying the meter's own text. Reset() clears
//   the queue first, so call it before configuring to have every entry blamed on the right
//   command.
#pragma once

#include "meter/Profiles.h"
#include "meter/Scpi.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meter {

enum class ErrorKind
{
    BadResource,       // the resource string does not parse
    BadArgument,       // a value the call cannot send (a range of 0, an unknown baud rate)
    NotOpen,           // no connection: never opened, closed, or closed by an earlier failure
    HostUnknown,       // the host name does not resolve
    ConnectionRefused, // nobody listens on that port
    PortMissing,       // no such serial port, or the file is not one
    PortBusy,          // another program (or another Meter) holds the serial port (or, through
                       // VISA, has the resource locked)
    NoSuchDevice,      // no USBTMC device with that vendor, product and serial number; through
                       // VISA, a resource the library does not find
    Timeout,           // no answer (or no connection) within the timeout
    Dropped,           // the connection went away
    Aborted,           // Abort() was called
    BadReply,          // a reply that does not parse, or the meter's not-a-number value
    Overload,          // the reading is +9.9E37 or -9.9E37
    MeterError,        // a non-zero error queue entry
    System,            // any other refusal by the system, with its text
};

class Error : public std::runtime_error
{
public:
    Error(ErrorKind kind, std::string resource, std::string command, std::string reason);

    ErrorKind Kind() const { return fKind; }
    const std::string &Resource() const { return fResource; }
    // The SCPI command being sent or answered, or "open".
    const std::string &Command() const { return fCommand; }
    // The message without the resource and command.
    const std::string &Reason() const { return fReason; }
    // For MeterError: the entry the meter gave.
    const std::optional<ErrorEntry> &Entry() const { return fEntry; }
    void SetEntry(ErrorEntry entry) { fEntry = std::move(entry); }

private:
    ErrorKind fKind;
    std::string fResource;
    std::string fCommand;
    std::string fReason;
    std::optional<ErrorEntry> fEntry;
};

enum class Parity
{
    None,
    Even,
    Odd
};

// How a serial line is set up; ignored for the other transports. No flow control.
struct SerialSettings
{
    uint32_t baud = 9600;
    uint8_t dataBits = 8; // 5..8
    Parity parity = Parity::None;
    uint8_t stopBits = 1; // 1 or 2
};

struct Options
{
    // The time allowed to connect, and to send a command and get its reply (each call's own).
    std::chrono::milliseconds timeout{2000};
    SerialSettings serial;
    // Ends every command sent and every reply received.
    std::string terminator = "\n";
    // VXI-11: the port of the host's portmapper, which gives the instrument's core channel.
    // 111 on every instrument; another where several simulated meters share one host.
    uint16_t portmapperPort = 111;
    // GPIB: the adapter a GPIB resource is reached through, prologix:HOST[:PORT] or
    // prologix:DEVICE (ParseGpibAdapter, Resource.h); empty: none (then the installed VISA
    // library, when there is one). The other resources ignore it.
    std::string gpib;
    // Every resource through the installed VISA library (Visa.h), as written, even one of the
    // forms this program reaches itself. Without it, only a resource of a form none of its own
    // transports takes goes to VISA, when a VISA library is installed.
    bool visa = false;
};

// How long one reading may take: the integration time at 50 Hz (20 ms a cycle, the slower
// mains) on top of `allowance`, rounded up to whole milliseconds.
std::chrono::milliseconds ReadTimeout(double nplc, std::chrono::milliseconds allowance);

// Whether Meter::Open takes `resource` to the installed VISA library: when `options` ask for
// it, or when the resource is of no form this program's own transports take (OwnForm in
// Resource.h) and a VISA library is installed. A front end asks it to let such a resource
// through its checks (CheckMeterResource).
bool ThroughVisa(std::string_view resource, const Options &options);

// A resource name a run can be given: CheckResource's verdict, except that a resource that
// goes through VISA (ThroughVisa) is let through for the library to judge.
platform::Result<void> CheckMeterResource(std::string_view resource, const Options &options);

// The range argument of ConfigureDcVolts that asks for autoranging.
inline constexpr std::optional<double> AutoRange = std::nullopt;

namespace detail {
class Interrupt;
class Transport;
} // namespace detail

class Meter
{
public:
    Meter();
    ~Meter();
    Meter(const Meter &) = delete;
    Meter &operator=(const Meter &) = delete;

    // Connects to the meter named by `resource` (closing any earlier connection first).
    // Throws BadResource, BadArgument, HostUnknown, ConnectionRefused, Timeout, PortMissing,
    // PortBusy, NoSuchDevice, Aborted or System; BadArgument for a GPIB resource without an
    // adapter (Options::gpib) and without an installed VISA library, or with a malformed adapter.
    // A serial port is held exclusively until Close.
    // Through VISA (Options::visa, or a resource of no form of ours: ThroughVisa), each VISA
    // error comes with the library's own text; System when no VISA library binds.
    void Open(std::string_view resource, const Options &options = {});
    void Close();
    bool IsOpen() const;
    // The resource as given to the last Open.
    const std::string &ResourceName() const { return fResource; }

    // *IDN?
    Identity Identify();
    // *RST, *CLS, then SYST:ERR? (which also waits for the reset to finish).
    void Reset();
    // The dialect the later calls speak (Profiles.h): the generic profile until this is called.
    // The profile must outlive the Meter (the table's rows do).
    void UseProfile(const Profile &profile) { fProfile = &profile; }
    const Profile &CurrentProfile() const { return *fProfile; }

    // DC volts on `range` (AutoRange for autoranging) at `nplc`, in the profile's commands,
    // each checked through the error queue (the generic profile: CONF:VOLT:DC <range>|AUTO,
    // VOLT:DC:NPLC <nplc>, TRIG:SOUR IMM), then the profile's settling wait. `range` in volts
    // and `nplc` must be positive. Returns the integration time set: the profile's nearest to
    // `nplc` (NplcNote says when it differs). Throws BadArgument for a range the model lacks.
    double ConfigureDcVolts(std::optional<double> range, double nplc);
    // The profile's read query (generic: READ?): one reading in volts, waiting up to `timeout`
    // and the profile's read allowance for it (the integration time included). Throws
    // Overload for +-9.9E37 and BadReply for the not-a-number value.
    double Read(std::chrono::milliseconds timeout);
    double Read() { return Read(fOptions.timeout); }
    // The profile's error query (SYST:ERR?) until it answers code 0: the entries before that,
    // oldest first.
    std::vector<ErrorEntry> ErrorQueue();
    // The profile's route command (ROUT:CLOS (@<channel>)), checked through the error queue;
    // on a scanner whose commands carry the channel (Profile::scanList), the last
    // ConfigureDcVolts made again on `channel`, which later configurations keep. BadArgument
    // on a model the profile gives no scanner card (NoScannerText).
    void Route(uint32_t channel);

    // Any thread: makes the call in progress, and every later one, throw Aborted.
    void Abort();
    bool Aborted() const;

private:
    using Deadline = std::chrono::steady_clock::time_point;

    [[noreturn]] void Fail(ErrorKind kind, std::string_view command, std::string reason) const;
    // Throws for a transport's failure; Timeout and Dropped close the connection first.
    [[noreturn]] void Lost(ErrorKind kind, std::string_view command, std::string reason);
    // After a timeout: true when the transport cleared the meter, and with it what was
    // received of the late reply, or a serial line was resynchronised.
    bool Cleared();
    // Sends *OPC? and reads past every line until its "1", before `deadline`; throws
    // detail::Failure.
    void Resynchronise(Deadline deadline);
    // Before the first command on a serial line: Resynchronise, or close and throw.
    void InStep(std::string_view command);
    void CheckUsable(std::string_view command) const;
    // Sends `command`: the deadline, `timeout` from now, for its reply. `query`: the reply is
    // read next (the transport may send the command with its request for the reply).
    Deadline Send(std::string_view command, std::chrono::milliseconds timeout, bool query = false);
    // The first reply in fPending (its terminator looked for from `searchFrom` on), taken out.
    std::optional<std::string> TakeReply(size_t searchFrom);
    std::string Receive(std::string_view command, Deadline deadline,
                        std::chrono::milliseconds timeout);
    std::string Query(std::string_view command, std::chrono::milliseconds timeout);
    void Command(std::string_view command);
    ErrorEntry NextError();
    // Asks `command` and reads its reply with `parse`; a reply it refuses throws BadReply.
    template <class T>
    T QueryParsed(std::string_view command, platform::Result<T> (*parse)(std::string_view));

    Options fOptions;
    const Profile *fProfile = &GenericProfile();
    // A scanner's channel, and the configuration Route makes again there.
    uint32_t fChannel = FirstScannerChannel;
    std::optional<std::pair<std::optional<double>, double>> fConfigured;
    std::string fResource;
    std::unique_ptr<detail::Interrupt> fInterrupt;
    std::unique_ptr<detail::Transport> fTransport;
    std::string fPending;    // bytes received past the last reply's terminator
    std::string fOutgoing;   // the command being sent, with its terminator
    std::string fClosedBy;   // why an earlier failure closed the connection
    bool fSerial = false;    // the connection is a serial line
    bool fOutOfStep = false; // a serial line opened, not yet resynchronised
};

} // namespace meter
