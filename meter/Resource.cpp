/*
 * Parses VISA-style resource names into a Resource, writes them back, and parses the --gpib
 * adapter form. ParseResource splits the text at "::", keeping a bracketed IPv6 host whole, and
 * picks a parser by the first part's keyword, matched without regard to case. Each parser checks
 * the part count, the closing keyword and the range of each number, and refuses with a message
 * that quotes the offending part. FormatResource writes each kind in the form ParseResource reads.
 * OwnForm checks only the shape, and CheckResource wraps ParseResource's refusal for the command
 * line.
 */
#include "meter/Resource.h"

#include "meter/Scpi.h"

#include <cstdio>
#include <vector>

namespace meter {
namespace {

// Upper-cases a to z only, so keyword matching does not depend on the locale.
char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Ignores case in `text` only, so `keyword` must be written in upper case, as every caller here
// writes it ("INSTR", "SOCKET", "PROLOGIX:"). Example: "instr" matches "INSTR".
bool SameKeyword(std::string_view text, std::string_view keyword)
{
    if (text.size() != keyword.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (Upper(text[i]) != keyword[i])
            return false;
    return true;
}

bool StartsWithKeyword(std::string_view text, std::string_view keyword)
{
    // A text shorter than the keyword never matches, so the substr below always has the keyword's
    // full length.
    return text.size() >= keyword.size() && SameKeyword(text.substr(0, keyword.size()), keyword);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// True for an empty string, so a bare "TCPIP", "USB" or "GPIB" head passes the digit checks with
// no board number.
bool AllDigits(std::string_view s)
{
    for (char c : s)
        if (!IsDigit(c))
            return false;
    return true;
}

int HexDigit(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (Upper(c) >= 'A' && Upper(c) <= 'F')
        return Upper(c) - 'A' + 10;
    // -1 marks a character that is not a hexadecimal digit; Number refuses on any negative digit.
    return -1;
}

// A whole number from 0 to `max`, in decimal, or in hexadecimal after 0x when `hex` allows.
std::optional<uint32_t> Number(std::string_view s, uint32_t max, bool hex)
{
    uint32_t base = 10;
    // The prefix is stripped only when something follows it: "0x" alone stays decimal and is
    // refused at the 'x'.
    if (hex && s.size() > 2 && s[0] == '0' && Upper(s[1]) == 'X') {
        base = 16;
        s.remove_prefix(2);
    }
    // An empty part, such as the port of "TCPIP::h::::SOCKET", is refused here.
    if (s.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        const int d = base == 16 ? HexDigit(c) : (IsDigit(c) ? c - '0' : -1);
        if (d < 0)
            return std::nullopt;
        value = value * base + uint64_t(d);
        // Checked after each digit, so the 64-bit value stays at most `max` times 16 plus 15 and
        // cannot overflow. Example: "65536" with max 65535 is refused at its last digit. Leading
        // zeros are accepted: "007" gives 7.
        if (value > max)
            return std::nullopt;
    }
    return uint32_t(value);
}

// Printable ASCII without blanks (and without ':' when `colon` is false), at least one.
bool PlainText(std::string_view s, bool colon)
{
    if (s.empty())
        return false;
    // Bytes above 0x7E fail either the first test (where char is signed and they are negative) or
    // the second, so no non-ASCII byte passes.
    for (char c : s)
        if (c <= 0x20 || c > 0x7E || (c == ':' && !colon))
            return false;
    return true;
}

bool HostName(std::string_view s)
{
    if (s.empty())
        return false;
    // Only the characters are checked, not their order, so an IPv4 address passes as a host name.
    for (char c : s)
        if (!(IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'Z') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    return true;
}

// The inside of [...]: an IPv6 address, with a zone (%eth0) if need be.
bool BracketedAddress(std::string_view s)
{
    // A ':' is required, so "[name]" without one is refused and brackets cannot wrap a plain host
    // name.
    if (s.find(':') == std::string_view::npos)
        return false;
    for (char c : s)
        if (!(IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'Z') || c == ':' || c == '.' ||
              c == '%' || c == '-' || c == '_'))
            return false;
    return true;
}

// The parts between "::". A part that begins with '[' runs to its ']' before the next "::" is
// looked for, so that an IPv6 address keeps its colons.
std::vector<std::string_view> Split(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t from = start;
        // Example: in "TCPIP::[fe80::1]::5025::SOCKET", the search for "::" starts at the ']', so
        // the parts are TCPIP, [fe80::1], 5025 and SOCKET.
        if (start < text.size() && text[start] == '[') {
            const size_t close = text.find(']', start);
            // With no ']', the search starts at the '[' itself, so the colons split as any others
            // do.
            if (close != std::string_view::npos)
                from = close;
        }
        const size_t sep = text.find("::", from);
        // Any text, even an empty one, yields at least one part, so callers may always use
        // parts[0] and parts.back().
        if (sep == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        // Empty parts are kept: "ASRL::::INSTR" gives ASRL, an empty part and INSTR.
        parts.push_back(text.substr(start, sep - start));
        start = sep + 2;
    }
}

platform::Failure<std::string> Refuse(std::string error)
{
    return platform::Fail(std::move(error));
}

// The host part of a TCPIP resource into `r.host`.
platform::Result<void> TakeHost(std::string_view host, Resource &r)
{
    // The brackets are stripped before storing, so r.host holds the bare IPv6 address, and
    // TcpipHost adds them back. A bracketed text whose inside fails BracketedAddress falls through
    // to HostName, which refuses it because '[' is not a host-name character.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']' &&
        BracketedAddress(host.substr(1, host.size() - 2)))
        r.host = host.substr(1, host.size() - 2);
    else if (HostName(host))
        r.host = host;
    else
        return Refuse("host " + QuoteReply(host) +
                      " is neither a host name, an IPv4 address nor an IPv6 address in brackets");
    return platform::Done();
}

// An instrument's name on a VXI-11 host: inst0, gpib0,22.
bool DeviceName(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!(IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'Z') || c == ',' || c == '_'))
            return false;
    return true;
}

platform::Result<Resource> ParseVxi11(const std::vector<std::string_view> &parts)
{
    Resource r;
    r.kind = ResourceKind::Vxi11;
    if (const platform::Result<void> host = TakeHost(parts[1], r); !host)
        return platform::Fail(host.Reason());
    // Four parts carry a device (TCPIP::h::gpib0,22::INSTR). Three parts (TCPIP::h::INSTR) get
    // inst0, since ParseTcp calls this only with three or four parts.
    r.device = parts.size() == 4 ? parts[2] : std::string_view("inst0");
    if (!DeviceName(r.device))
        return Refuse("VXI-11 device " + QuoteReply(r.device) +
                      " is not an instrument's name such as inst0 (letters, digits, ',' and '_')");
    return r;
}

platform::Result<Resource> ParseTcp(std::string_view text,
                                    const std::vector<std::string_view> &parts)
{
    // Tested before SOCKET, so a four-part name ending in INSTR is VXI-11 even when its third part
    // is digits: "5025" then passes DeviceName.
    if ((parts.size() == 3 || parts.size() == 4) && SameKeyword(parts.back(), "INSTR"))
        return ParseVxi11(parts);
    if (parts.size() != 4 || !SameKeyword(parts[3], "SOCKET"))
        return Refuse("TCP resource " + QuoteReply(text) +
                      " is neither TCPIP::HOST::PORT::SOCKET (raw SCPI socket) nor "
                      "TCPIP::HOST[::DEVICE]::INSTR (VXI-11)");
    Resource r;
    r.kind = ResourceKind::Tcp;
    if (const platform::Result<void> host = TakeHost(parts[1], r); !host)
        return platform::Fail(host.Reason());
    const auto port = Number(parts[2], 65535, false);
    // Number accepts 0, so port 0 is refused here.
    if (!port || *port == 0)
        return Refuse("port " + QuoteReply(parts[2]) + " is not a number from 1 to 65535");
    r.port = uint16_t(*port);
    return r;
}

platform::Result<Resource> ParseSerial(std::string_view text,
                                       const std::vector<std::string_view> &parts)
{
    if (parts.size() != 2 || !SameKeyword(parts[1], "INSTR"))
        return Refuse("serial resource " + QuoteReply(text) + " is not ASRL<device>::INSTR");
    // ParseResource has checked that parts[0] begins with ASRL, so the device is whatever follows
    // those four letters: "ASRL/dev/ttyUSB0::INSTR" gives /dev/ttyUSB0 and "ASRLCOM3::INSTR" gives
    // COM3.
    const std::string_view device = parts[0].substr(4);
    if (!PlainText(device, true))
        return Refuse("serial device " + QuoteReply(device) +
                      " is empty or holds a blank or a character outside printable ASCII");
    Resource r;
    r.kind = ResourceKind::Serial;
    r.device = device;
    return r;
}

platform::Result<Resource> ParseUsb(std::string_view text,
                                    const std::vector<std::string_view> &parts)
{
    if ((parts.size() != 5 && parts.size() != 6) || !SameKeyword(parts.back(), "INSTR"))
        return Refuse("USB resource " + QuoteReply(text) +
                      " is not USB::VID::PID::SERIAL[::INTERFACE]::INSTR");
    Resource r;
    r.kind = ResourceKind::Usbtmc;
    // IDs may be hexadecimal or decimal: "0x1234" and "4660" give the same vendor ID.
    const auto vid = Number(parts[1], 0xFFFF, true);
    if (!vid)
        return Refuse("USB vendor ID " + QuoteReply(parts[1]) +
                      " is not a number from 0 to 0xFFFF (0x-hexadecimal or decimal)");
    const auto pid = Number(parts[2], 0xFFFF, true);
    if (!pid)
        return Refuse("USB product ID " + QuoteReply(parts[2]) +
                      " is not a number from 0 to 0xFFFF (0x-hexadecimal or decimal)");
    if (!PlainText(parts[3], false))
        return Refuse("USB serial number " + QuoteReply(parts[3]) +
                      " is empty or holds a blank, a ':' or a character outside printable ASCII");
    r.vendorId = uint16_t(*vid);
    r.productId = uint16_t(*pid);
    r.serialNumber = parts[3];
    // A sixth part puts the interface number in the fifth. With five parts it stays unset, and
    // FormatResource then leaves it out.
    if (parts.size() == 6) {
        const auto number = Number(parts[4], 255, false);
        if (!number)
            return Refuse("USB interface number " + QuoteReply(parts[4]) +
                          " is not a number from 0 to 255");
        r.interfaceNumber = uint8_t(*number);
    }
    return r;
}

// TCPIP::HOST::hislipN[,PORT]::INSTR, once the third part begins with "hislip".
platform::Result<Resource> ParseHislip(std::string_view text,
                                       const std::vector<std::string_view> &parts)
{
    if (parts.size() != 4 || !SameKeyword(parts[3], "INSTR"))
        return Refuse("HiSLIP resource " + QuoteReply(text) +
                      " is not TCPIP::HOST::hislipN[,PORT]::INSTR");
    Resource r;
    r.kind = ResourceKind::Hislip;
    if (const platform::Result<void> host = TakeHost(parts[1], r); !host)
        return platform::Fail(host.Reason());
    // The device runs to the first ','. Example: "hislip2,5000" gives the device "hislip2" and the
    // port text "5000".
    const std::string_view device = parts[2].substr(0, parts[2].find(','));
    // ParseResource has checked that parts[2] begins with "hislip" in any case, so substr(6) takes
    // what follows those six letters.
    const std::string_view number = device.substr(6);
    // At most nine digits, so stoul cannot overflow. The number is written again, so "HiSLIP007"
    // is stored as "hislip7".
    if (number.empty() || !AllDigits(number) || number.size() > 9)
        return Refuse("HiSLIP device " + QuoteReply(device) + " is not hislip and a number");
    r.subAddress = "hislip" + std::to_string(std::stoul(std::string(number)));
    // The default unless ",PORT" follows. FormatResource writes the port back only when it differs
    // from HislipPort.
    r.port = HislipPort;
    // The device is shorter only when a ',' was found, so device.size() + 1 skips it. A trailing
    // ',' leaves an empty port text, which Number refuses.
    if (device.size() < parts[2].size()) {
        const std::string_view text = parts[2].substr(device.size() + 1);
        const auto port = Number(text, 65535, false);
        if (!port || *port == 0)
            return Refuse("HiSLIP port " + QuoteReply(text) + " is not a number from 1 to 65535");
        r.port = uint16_t(*port);
    }
    return r;
}

// GPIB[board]::PRIMARY[::SECONDARY]::INSTR, once the first part is GPIB and digits.
platform::Result<Resource> ParseGpib(std::string_view text,
                                     const std::vector<std::string_view> &parts)
{
    if ((parts.size() != 3 && parts.size() != 4) || !SameKeyword(parts.back(), "INSTR"))
        return Refuse("GPIB resource " + QuoteReply(text) +
                      " is not GPIB[board]::PRIMARY[::SECONDARY]::INSTR");
    Resource r;
    r.kind = ResourceKind::Gpib;
    const std::string_view board = parts[0].substr(4);
    // A plain "GPIB" head means board 0, which FormatResource in turn writes without a number.
    const auto number = board.empty() ? std::optional<uint32_t>(0) : Number(board, 255, false);
    if (!number)
        return Refuse("GPIB board " + QuoteReply(board) + " is not a number from 0 to 255");
    r.board = uint8_t(*number);
    const auto primary = Number(parts[1], 30, false);
    if (!primary)
        return Refuse("GPIB primary address " + QuoteReply(parts[1]) +
                      " is not a number from 0 to 30");
    r.primaryAddress = uint8_t(*primary);
    if (parts.size() == 4) {
        const auto secondary = Number(parts[2], 30, false);
        if (!secondary) {
            // Used only to word the refusal. Example: "GPIB::22::96::INSTR" fails the 0 to 30
            // test, passes here as 96, and the message adds the note on VISA's numbering.
            const auto onTheBus = Number(parts[2], 126, false);
            return Refuse(
                "GPIB secondary address " + QuoteReply(parts[2]) + " is not a number from 0 to 30" +
                (onTheBus && *onTheBus >= 96 ? " (VISA writes the bus's 96 to 126 as 0 to 30)"
                                             : ""));
        }
        r.secondaryAddress = uint8_t(*secondary);
    }
    return r;
}

// "TCPIP::" and the host, an IPv6 address in brackets.
std::string TcpipHost(const Resource &resource)
{
    // Among the hosts TakeHost stores, only a bracketed IPv6 address holds a ':', since HostName
    // refuses it.
    const bool v6 = resource.host.find(':') != std::string::npos;
    return "TCPIP::" + (v6 ? "[" + resource.host + "]" : resource.host);
}

} // namespace

platform::Result<Resource> ParseResource(std::string_view text)
{
    if (text.empty())
        return Refuse("the meter's resource name is empty");
    const std::vector<std::string_view> parts = Split(text);
    const std::string_view head = parts[0];
    // HiSLIP is tested before the general TCPIP case: both share the TCPIP head, and only a third
    // part beginning with HISLIP tells them apart.
    if (StartsWithKeyword(head, "TCPIP") && AllDigits(head.substr(5)) && parts.size() > 2 &&
        StartsWithKeyword(parts[2], "HISLIP"))
        return ParseHislip(text, parts);
    if (StartsWithKeyword(head, "TCPIP") && AllDigits(head.substr(5)))
        return ParseTcp(text, parts);
    if (StartsWithKeyword(head, "USB") && AllDigits(head.substr(3)))
        return ParseUsb(text, parts);
    // An ASRL head takes no digit check, because the device name follows the keyword directly.
    if (StartsWithKeyword(head, "ASRL"))
        return ParseSerial(text, parts);
    if (StartsWithKeyword(head, "GPIB") && AllDigits(head.substr(4)))
        return ParseGpib(text, parts);
    return Refuse("resource " + QuoteReply(text) +
                  " is none of TCPIP::HOST::PORT::SOCKET, ASRL<device>::INSTR and "
                  "USB::VID::PID::SERIAL::INSTR");
}

std::string FormatResource(const Resource &resource)
{
    switch (resource.kind) {
    case ResourceKind::Tcp:
        return TcpipHost(resource) + "::" + std::to_string(resource.port) + "::SOCKET";
    case ResourceKind::Vxi11:
        return TcpipHost(resource) + "::" + resource.device + "::INSTR";
    case ResourceKind::Serial:
        return "ASRL" + resource.device + "::INSTR";
    case ResourceKind::Hislip:
        return TcpipHost(resource) + "::" + resource.subAddress +
               (resource.port == HislipPort ? "" : "," + std::to_string(resource.port)) +
               "::INSTR";
    case ResourceKind::Gpib:
        return "GPIB" + (resource.board == 0 ? "" : std::to_string(resource.board)) +
               "::" + std::to_string(resource.primaryAddress) +
               (resource.secondaryAddress ? "::" + std::to_string(*resource.secondaryAddress)
                                          : "") +
               "::INSTR";
    case ResourceKind::Usbtmc: {
        // "USB::0x" with two four-digit IDs and their separators comes to at most 21 characters
        // plus the null, within the 32-byte buffer.
        char ids[32];
        std::snprintf(ids, sizeof ids, "USB::0x%04X::0x%04X::", unsigned(resource.vendorId),
                      unsigned(resource.productId));
        std::string text = ids + resource.serialNumber;
        if (resource.interfaceNumber)
            text += "::" + std::to_string(unsigned(*resource.interfaceNumber));
        return text + "::INSTR";
    }
    }
    return {};
}

platform::Result<GpibAdapter> ParseGpibAdapter(std::string_view text)
{
    // The ':' is matched as part of the keyword, so "Prologix:" and "PROLOGIX:" are both accepted.
    constexpr std::string_view kPrefix = "PROLOGIX:";
    if (!StartsWithKeyword(text, kPrefix))
        return Refuse("GPIB adapter " + QuoteReply(text) +
                      " is neither prologix:HOST[:PORT] nor prologix:DEVICE");
    const std::string_view where = text.substr(kPrefix.size());
    GpibAdapter adapter;
    // A serial device is COM followed by digits, or a path beginning with '/' or '\'; anything
    // else is a host. Example: "prologix:COM3" is serial, while "prologix:COM", with no digits, is
    // a host named COM.
    const bool comPort =
        where.size() > 3 && StartsWithKeyword(where, "COM") && AllDigits(where.substr(3));
    if (comPort || (!where.empty() && (where.front() == '/' || where.front() == '\\'))) {
        if (!PlainText(where, true))
            return Refuse("GPIB adapter's serial device " + QuoteReply(where) +
                          " holds a blank or a character outside printable ASCII");
        adapter.serial = true;
        adapter.device = where;
        return adapter;
    }
    // The host runs to its closing bracket, or to the first ':'.
    size_t end = where.find(':');
    if (!where.empty() && where.front() == '[') {
        const size_t close = where.find(']');
        // With no ']', the whole rest is taken as the host, which TakeHost then refuses.
        end = close == std::string_view::npos ? where.size() : close + 1;
    }
    const std::string_view host = where.substr(0, end);
    Resource r;
    if (const platform::Result<void> taken = TakeHost(host, r); !taken)
        return Refuse("GPIB adapter's " + taken.Reason() + " (a serial device begins with '/')");
    // Only the host is taken from the scratch Resource. The port keeps GpibAdapter's own value
    // unless ":PORT" follows.
    adapter.host = r.host;
    if (end < where.size()) {
        // After an unbracketed host the next character is always ':', since `end` was the first
        // ':'. After a bracketed host it may not be: "prologix:[::1]x" is refused here.
        if (where[end] != ':')
            return Refuse("GPIB adapter " + QuoteReply(text) + " has " +
                          QuoteReply(where.substr(end)) +
                          " after its host, where only :PORT may be");
        const std::string_view port = where.substr(end + 1);
        const auto number = Number(port, 65535, false);
        if (!number || *number == 0)
            return Refuse("GPIB adapter's port " + QuoteReply(port) +
                          " is not a number from 1 to 65535");
        adapter.port = uint16_t(*number);
    }
    return adapter;
}

std::string NoGpibAdapterText()
{
    return "a GPIB instrument is reached through an adapter, and none is given: give --gpib "
           "prologix:HOST[:PORT] (GPIB-ETHERNET) or --gpib prologix:DEVICE (GPIB-USB), or "
           "install a VISA library";
}

bool OwnForm(std::string_view text)
{
    // Checks only the shape, not the values: "TCPIP::bad host::0::SOCKET" passes here though
    // ParseResource refuses it. HiSLIP names fall under the four-part TCPIP INSTR case.
    const std::vector<std::string_view> parts = Split(text);
    const std::string_view head = parts[0];
    const bool instr = SameKeyword(parts.back(), "INSTR");
    if (StartsWithKeyword(head, "TCPIP") && AllDigits(head.substr(5)))
        return (parts.size() == 4 && SameKeyword(parts[3], "SOCKET")) ||
               ((parts.size() == 3 || parts.size() == 4) && instr);
    if (StartsWithKeyword(head, "GPIB") && AllDigits(head.substr(4)))
        return (parts.size() == 3 || parts.size() == 4) && instr;
    if (StartsWithKeyword(head, "USB") && AllDigits(head.substr(3)))
        return (parts.size() == 5 || parts.size() == 6) && instr;
    // As in ParseResource, an ASRL head needs no digits after it.
    return StartsWithKeyword(head, "ASRL") && parts.size() == 2 && instr;
}

platform::Result<void> CheckResource(std::string_view text)
{
    // The parsed Resource is dropped; only the refusal, prefixed with the quoted text, is passed
    // on.
    const platform::Result<Resource> r = ParseResource(text);
    if (!r)
        return platform::Fail("meter '" + std::string(text) +
                              "' is not a resource name: " + r.Reason());
    return platform::Done();
}

} // namespace meter
