/*
 * Builds the text a Prologix adapter is sent: instrument data escaped, the ++eos code for a
 * terminator, the ++addr line, and the setup lines. SetupLines joins these from EosCode,
 * AddressLine and a read timeout that ReadTimeout derives.
 */
#include "meter/Prologix.h"

#include <algorithm>

namespace meter::prologix {

std::string Escape(std::string_view data)
{
    constexpr char kEscape = 27;
    std::string escaped;
    escaped.reserve(data.size() + 2);
    for (char c : data) {
        if (c == kEscape || c == '+' || c == '\r' || c == '\n')
            escaped += kEscape;
        escaped += c;
    }
    return escaped;
}

int EosCode(std::string_view terminator)
{
    if (terminator == "\r\n")
        return 0;
    if (terminator == "\r")
        return 1;
    if (terminator == "\n")
        return 2;
    return 3;
}

std::string AddressLine(const Resource &resource)
{
    std::string line = "++addr " + std::to_string(resource.primaryAddress);
    if (resource.secondaryAddress)
        line += " " + std::to_string(96 + *resource.secondaryAddress);
    return line + "\n";
}

std::chrono::milliseconds ReadTimeout(std::chrono::milliseconds timeout)
{
    // Example: a 10 s timeout halves to 5000 ms and is cut to 3000. A 1 ms timeout halves to 0 ms
    // by integer division and is raised to 1.
    return std::clamp<std::chrono::milliseconds>(timeout / 2, std::chrono::milliseconds(1),
                                                 std::chrono::milliseconds(3000));
}

std::string SetupLines(const Resource &resource, std::string_view terminator,
                       std::chrono::milliseconds readTimeout)
{
    return "++savecfg 0\n++mode 1\n++auto 0\n++eoi 1\n++eos " +
           std::to_string(EosCode(terminator)) + "\n++eot_enable 0\n" + AddressLine(resource) +
           "++read_tmo_ms " + std::to_string(readTimeout.count()) + "\n";
}

} // namespace meter::prologix
