// A meter's resource name as ParseResource reads it; the input is the name. The verdict and
// the fields are compared with a reading written from the rules alone, in another way: the
// keyword part up to the first "::", then for TCPIP the name read from its end ("::SOCKET",
// the port after the last "::", the host before it; or "::INSTR", the HiSLIP device and port
// after the last "::", the host before it, else the VXI-11 host up to its "]" or its first "::"
// and the instrument after it), for ASRL, USB and GPIB a plain split at "::".
// An accepted name must also come back unchanged from its canonical text, and be of a form
// of ours (OwnForm): what we take is never handed to a VISA library instead.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "meter/Resource.h"

namespace {

using meter::Resource;
using meter::ResourceKind;

// Letter case is folded for ASCII only, so keywords such as "instr" or "Socket" compare equal to
// their upper-case forms while other bytes stay as they are.
std::string Upper(std::string_view s)
{
    std::string u(s);
    for (char &c : u)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return u;
}

// An empty string passes, which lets "TCPIP", "USB" and "GPIB" stand with no board number after
// them.
bool Digits(std::string_view s)
{
    return s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The value of `s`, digits of `base` only, when at most `most` digits are left after its
// leading zeros.
std::optional<uint32_t> WithoutLeadingZeros(std::string_view s, size_t most, int base)
{
    // Digits of all zeros, or none at all, read as 0. Otherwise only the digits after the leading
    // zeros count toward `most`, so "000123" with most 9 gives 123. Callers check the digits
    // beforehand, since stoul is given them unchecked.
    const size_t first = s.find_first_not_of('0');
    if (first == std::string_view::npos)
        return 0;
    s.remove_prefix(first);
    if (s.size() > most)
        return std::nullopt;
    return uint32_t(std::stoul(std::string(s), nullptr, base));
}

// At most nine significant digits keeps the value below 10^9 before it meets `max`: "0000065535"
// passes a max of 65535, while "4294967296" is refused on its digit count alone.
std::optional<uint32_t> Decimal(std::string_view s, uint32_t max)
{
    if (s.empty() || !Digits(s))
        return std::nullopt;
    const std::optional<uint32_t> value = WithoutLeadingZeros(s, 9, 10);
    return value && *value <= max ? value : std::nullopt;
}

// A "0x" prefix needs at least one hex digit after it and allows four significant ones, so
// "0x0000FFFF" gives 65535 and "0x10000" is refused. A bare "0x" falls through to Decimal and
// fails there as a non-digit.
std::optional<uint32_t> Id(std::string_view s)
{
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        if (s.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return std::nullopt;
        return WithoutLeadingZeros(s, 4, 16);
    }
    return Decimal(s, 0xFFFF);
}

// Alphanumerics plus the characters in `extra`; an empty string passes, so callers that need
// content test for emptiness themselves.
bool Chars(std::string_view s, std::string_view extra)
{
    for (char c : s) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && extra.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// Printable ASCII other than space, with ':' allowed only when `colon` is set; an empty string is
// refused.
bool Graphic(std::string_view s, bool colon)
{
    for (char c : s)
        if (c < 0x21 || c > 0x7E || (c == ':' && !colon))
            return false;
    return !s.empty();
}

// Each "::" ends a part and empty parts are kept: "a::::b" gives "a", "", "b".
std::vector<std::string_view> PlainSplit(std::string_view s)
{
    std::vector<std::string_view> parts;
    while (true) {
        const size_t at = s.find("::");
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        s.remove_prefix(at + 2);
    }
}

// The host as a TCPIP resource takes it, or none.
std::optional<std::string> Host(std::string_view host)
{
    // A bracketed host needs a colon inside and loses its brackets: "[fe80::1%eth0]" gives
    // "fe80::1%eth0".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']' &&
        host.find(':') != std::string_view::npos && Chars(host.substr(1, host.size() - 2), ":.%-_"))
        return std::string(host.substr(1, host.size() - 2));
    if (!host.empty() && Chars(host, ".-_"))
        return std::string(host);
    return std::nullopt;
}

// HOST::hislip`after`: the number, and the port after a comma.
std::optional<Resource> ReferenceHislip(std::string_view host, std::string_view after)
{
    // For "hislip0,4881", `after` is "0,4881", giving sub-address "hislip0" and port 4881. Without
    // a comma the port stays 4880, and a port of 0 is refused.
    const size_t comma = after.find(',');
    const std::string_view number = after.substr(0, comma);
    if (number.empty() || number.size() > 9 || !Digits(number))
        return std::nullopt;
    Resource r;
    r.kind = ResourceKind::Hislip;
    // The number is written back without its leading zeros, so "hislip007" becomes "hislip7".
    r.subAddress = "hislip" + std::to_string(std::stoul(std::string(number)));
    r.port = 4880;
    if (comma != std::string_view::npos) {
        const auto port = Decimal(after.substr(comma + 1), 65535);
        if (!port || *port == 0)
            return std::nullopt;
        r.port = uint16_t(*port);
    }
    const std::optional<std::string> name = Host(host);
    if (!name)
        return std::nullopt;
    r.host = *name;
    return r;
}

std::optional<Resource> Reference(std::string_view text)
{
    const size_t first = text.find("::");
    const std::string_view head = text.substr(0, first);
    const std::string_view rest =
        first == std::string_view::npos ? std::string_view() : text.substr(first + 2);
    const std::string upperHead = Upper(head);
    Resource r;

    // A device after the last "::" that starts with HISLIP, in any case, decides the verdict on
    // its own and never falls through to VXI-11. For "TCPIP::host::hislip0::INSTR", the address is
    // "host::hislip0", the device is "hislip0" and the host is "host".
    if (upperHead.rfind("TCPIP", 0) == 0 && Digits(head.substr(5))) {
        if (first != std::string_view::npos && rest.size() >= 7 &&
            Upper(rest.substr(rest.size() - 7)) == "::INSTR") {
            const std::string_view address = rest.substr(0, rest.size() - 7);
            const size_t last = address.rfind("::");
            const std::string_view device =
                last == std::string_view::npos ? std::string_view() : address.substr(last + 2);
            if (Upper(device).rfind("HISLIP", 0) == 0)
                return ReferenceHislip(address.substr(0, last), device.substr(6));
        }
        if (rest.size() >= 7 && Upper(rest.substr(rest.size() - 7)) == "::INSTR") {
            const std::string_view address = rest.substr(0, rest.size() - 7);
            // The separator search starts at a leading bracket's "]", so the colons of a bracketed
            // literal are not taken for "::". For "[::1]::inst1", close is 4 and sep is 5. With no
            // separator at all, the device defaults to "inst0".
            const size_t close = !address.empty() && address.front() == '[' ? address.find(']') : 0;
            const size_t sep = address.find("::", close == std::string_view::npos ? 0 : close);
            const std::string_view device =
                sep == std::string_view::npos ? "inst0" : address.substr(sep + 2);
            const auto host = Host(address.substr(0, sep));
            if (!host || device.empty() || !Chars(device, ",_"))
                return std::nullopt;
            r.kind = ResourceKind::Vxi11;
            r.host = *host;
            r.device = device;
            return r;
        }
        // A SOCKET name needs a port from 1 to 65535 after the last "::" of the address.
        if (first == std::string_view::npos || rest.size() < 8 ||
            Upper(rest.substr(rest.size() - 8)) != "::SOCKET")
            return std::nullopt;
        const std::string_view address = rest.substr(0, rest.size() - 8);
        const size_t last = address.rfind("::");
        if (last == std::string_view::npos)
            return std::nullopt;
        const std::string_view host = address.substr(0, last);
        const auto port = Decimal(address.substr(last + 2), 65535);
        if (!port || *port == 0)
            return std::nullopt;
        const std::optional<std::string> name = Host(host);
        if (!name)
            return std::nullopt;
        r.host = *name;
        r.kind = ResourceKind::Tcp;
        r.port = uint16_t(*port);
        return r;
    }
    if (upperHead.rfind("USB", 0) == 0 && Digits(head.substr(3))) {
        if (first == std::string_view::npos)
            return std::nullopt;
        // The parts are vendor, product, serial, an optional interface number from 0 to 255, and
        // INSTR, so four or five parts in all.
        const auto parts = PlainSplit(rest);
        if ((parts.size() != 4 && parts.size() != 5) || Upper(parts.back()) != "INSTR")
            return std::nullopt;
        const auto vid = Id(parts[0]);
        const auto pid = Id(parts[1]);
        if (!vid || !pid || !Graphic(parts[2], false))
            return std::nullopt;
        r.kind = ResourceKind::Usbtmc;
        r.vendorId = uint16_t(*vid);
        r.productId = uint16_t(*pid);
        r.serialNumber = parts[2];
        if (parts.size() == 5) {
            const auto number = Decimal(parts[3], 255);
            if (!number)
                return std::nullopt;
            r.interfaceNumber = uint8_t(*number);
        }
        return r;
    }
    if (upperHead.rfind("GPIB", 0) == 0 && Digits(head.substr(4))) {
        if (first == std::string_view::npos)
            return std::nullopt;
        const auto parts = PlainSplit(rest);
        if ((parts.size() != 2 && parts.size() != 3) || Upper(parts.back()) != "INSTR")
            return std::nullopt;
        // Digits after "GPIB" give the board (0 when there are none, at most 255). The primary and
        // the optional secondary address each run from 0 to 30: "GPIB1::22::INSTR" gives board 1
        // and primary 22.
        const auto board =
            head.size() == 4 ? std::optional<uint32_t>(0) : Decimal(head.substr(4), 255);
        const auto primary = Decimal(parts[0], 30);
        if (!board || !primary)
            return std::nullopt;
        r.kind = ResourceKind::Gpib;
        r.board = uint8_t(*board);
        r.primaryAddress = uint8_t(*primary);
        if (parts.size() == 3) {
            const auto secondary = Decimal(parts[1], 30);
            if (!secondary)
                return std::nullopt;
            r.secondaryAddress = uint8_t(*secondary);
        }
        return r;
    }
    if (upperHead.rfind("ASRL", 0) == 0) {
        // Everything between "ASRL" and the first "::" is the device, single colons included, and
        // the rest must be exactly INSTR: "ASRL/dev/ttyUSB0::INSTR" gives "/dev/ttyUSB0". A bare
        // "ASRL" fails Graphic because its device is empty.
        if (first == std::string_view::npos || Upper(rest) != "INSTR" ||
            !Graphic(head.substr(4), true))
            return std::nullopt;
        r.kind = ResourceKind::Serial;
        r.device = head.substr(4);
        return r;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const platform::Result<Resource> got = meter::ParseResource(text);
    const std::optional<Resource> expected = Reference(text);

    // SameVerdict has already required a reason on a refusal, so only inputs accepted by both
    // readings go on to field comparison.
    if (!SameVerdict(got, expected))
        return 0;
    FUZZ_CHECK(*got == *expected);
    FUZZ_CHECK(meter::OwnForm(text));
    // The canonical text has to parse back to an equal resource, which ties FormatResource to
    // ParseResource.
    const platform::Result<Resource> again = meter::ParseResource(meter::FormatResource(*got));
    FUZZ_CHECK(again.Ok());
    FUZZ_CHECK(*again == *got);
    return 0;
}
