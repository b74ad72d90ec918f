// The name of a meter, as every lab tool writes it (VISA resource syntax), in the forms this
// program reaches:
//   TCPIP[board]::HOST::PORT::SOCKET         raw SCPI over TCP (port 5025 on most meters)
//   TCPIP[board]::HOST::hislipN[,PORT]::INSTR HiSLIP, on port 4880 unless PORT is given
//   TCPIP[board]::HOST[::DEVICE]::INSTR      VXI-11: the meter's portmapper (port 111) gives
//                                            its core channel; DEVICE is the instrument's
//                                            name on it, inst0 when not given
//   ASRL<device>::INSTR                      SCPI over a serial line: ASRL/dev/ttyUSB0::INSTR,
//                                            ASRLCOM3::INSTR, or a board number (ASRL1::INSTR)
//   USB[board]::VID::PID::SERIAL[::IF]::INSTR USBTMC; VID and PID as 0x-hexadecimal or decimal
//   GPIB[board]::PRIMARY[::SECONDARY]::INSTR  an instrument on a GPIB bus, reached through the
//                                            adapter Options::gpib names (a Prologix adapter)
// Keywords (TCPIP, SOCKET, ASRL, INSTR, USB, GPIB, hislip, the 0x prefix) in any case, as VISA
// reads them; the host, device and serial number are kept as written. Board numbers are accepted
// and dropped, except GPIB's (0..255), which tells one GPIB interface from another. DEVICE is
// letters, digits, ',' and '_' (inst0, inst1, gpib0,22), kept as written.
// HOST is a name or an IPv4 address ([A-Za-z0-9._-]), or an IPv6 address in
// brackets ([::1]). PORT is 1..65535. The device is printable ASCII without blanks; the
// serial number likewise, without ':'. IF, the USB interface number, is 0..255. PRIMARY, the
// instrument's GPIB address, is 0..30; SECONDARY, its secondary address, is 0..30 as VISA writes
// it (on the bus, and in a Prologix adapter's ++addr, it is 96 to 126: 96 + SECONDARY).
// Pure functions.
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meter {

enum class ResourceKind
{
    Tcp,
    Vxi11,
    Serial,
    Usbtmc,
    Hislip,
    Gpib
};

// Where a HiSLIP server listens unless the resource names another port.
inline constexpr uint16_t HislipPort = 4880;

struct Resource
{
    ResourceKind kind = ResourceKind::Tcp;
    // Tcp, Hislip and Vxi11: the host as written (an IPv6 address without its brackets); Tcp and
    // Hislip: the port.
    std::string host;
    uint16_t port = 0;
    // Serial: what follows ASRL; the system turns it into a device (see the serial transport).
    // Vxi11: the instrument's name on its host (inst0).
    std::string device;
    // Usbtmc: the USB device's vendor and product IDs, its serial number (iSerialNumber) and,
    // when given, the interface number.
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;
    std::optional<uint8_t> interfaceNumber;
    // Hislip: host and port as for Tcp, and the server's device as the client names it when it
    // opens the session: "hislip" and its number, in lower case.
    std::string subAddress;
    // Gpib: the interface's number (GPIB0 is 0), the instrument's primary address and, when it
    // has one, its secondary address (0..30, as VISA writes it).
    uint8_t board = 0;
    uint8_t primaryAddress = 0;
    std::optional<uint8_t> secondaryAddress;

    bool operator==(const Resource &) const = default;
};

// The resource, or why the text is refused, quoting the part at fault.
platform::Result<Resource> ParseResource(std::string_view text);

// Where the Prologix adapter of a GPIB resource is, as Options::gpib names it:
//   prologix:HOST[:PORT]   a GPIB-ETHERNET adapter, on port 1234 unless PORT is given; HOST as
//                          in a TCPIP resource (an IPv6 address in brackets: prologix:[::1]:1234)
//   prologix:DEVICE        a GPIB-USB adapter, the serial device it shows as: a path
//                          (prologix:/dev/ttyUSB0) or a COM port (prologix:COM5,
//                          prologix:\\.\COM12)
// DEVICE is what begins with '/' or a backslash, or is COM and digits; anything else is a
// host. "prologix" in any case.
inline constexpr uint16_t PrologixPort = 1234;

struct GpibAdapter
{
    bool serial = false; // GPIB-USB: `device`; GPIB-ETHERNET: `host` and `port`
    std::string host;    // an IPv6 address without its brackets
    uint16_t port = PrologixPort;
    std::string device; // as written

    bool operator==(const GpibAdapter &) const = default;
};

// The adapter, or why the text is refused, quoting the part at fault.
platform::Result<GpibAdapter> ParseGpibAdapter(std::string_view text);

// What a GPIB resource is told when no adapter is given.
std::string NoGpibAdapterText();

// Whether `text` is of a form this program's own transports take, whatever its parts hold
// (ParseResource then takes it or says which part is wrong): TCPIP's SOCKET, HiSLIP and
// VXI-11 forms, ASRL<device>::INSTR, USB's INSTR form and GPIB's. Any other (another interface
// such as GPIB-VXI, PXI or VXI, USB RAW, a TCPIP form of more parts, a VISA alias) only an
// installed VISA library can open.
bool OwnForm(std::string_view text);

// A resource name a run can be given, as a front end checks what was typed before anything is
// opened. Refused: "meter 'TEXT' is not a resource name: " and ParseResource's reason.
platform::Result<void> CheckResource(std::string_view text);

// The canonical text of a resource: upper-case keywords (hislip in lower case, as VISA writes
// it), no board numbers (but a GPIB board other than 0), IDs as 0xHHHH, a HiSLIP port only when
// it is not 4880.
// ParseResource(FormatResource(r)) gives r back.
std::string FormatResource(const Resource &resource);

} // namespace meter
