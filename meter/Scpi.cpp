/*
 * Reads the meter's replies strictly: each parser walks the text by hand to check its exact
 * grammar before converting anything, so a malformed reply is refused rather than partly read.
 * ParseNumber checks SCPI's number form and only then hands it to from_chars. ParseIdentity splits
 * on commas into four trimmed fields, and ParseErrorEntry reads a bounded code and an unescaped
 * quoted text. Each refusal passes through Refuse, whose reason quotes the reply through
 * QuoteReply. FormatNumber goes the other way, writing a double as program data; the functions
 * share no state.
 */
#include "meter/Scpi.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

namespace meter {
namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsPrintable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

bool AllPrintable(std::string_view s)
{
    for (char c : s)
        if (!IsPrintable(c))
            return false;
    return true;
}

// Only spaces are trimmed; a tab never reaches here from ParseIdentity, which refuses
// non-printable replies first.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

platform::Failure<std::string> Refuse(std::string_view reply, const char *why)
{
    return platform::Fail("reply " + QuoteReply(reply) + " " + why);
}

} // namespace

platform::Result<Reading> ParseNumber(std::string_view reply)
{
    const auto refuse = [&](const char *why) { return Refuse(reply, why); };
    constexpr const char *kNotANumber = "is not a number (NR1, NR2 or NR3)";

    size_t i = 0;
    const size_t n = reply.size();
    if (i < n && (reply[i] == '+' || reply[i] == '-'))
        ++i;
    size_t digits = 0;
    bool point = false;
    // Remembers whether any digit is non-zero, so that "0E-999" reads as 0 while "1E-999" is
    // refused below as out of range.
    bool nonZero = false;
    for (; i < n; ++i) {
        if (IsDigit(reply[i])) {
            ++digits;
            nonZero = nonZero || reply[i] != '0';
        } else if (reply[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0)
        return refuse(kNotANumber);
    if (i < n && (reply[i] == 'E' || reply[i] == 'e')) {
        ++i;
        if (i < n && (reply[i] == '+' || reply[i] == '-'))
            ++i;
        size_t exponentDigits = 0;
        for (; i < n && IsDigit(reply[i]); ++i)
            ++exponentDigits;
        if (exponentDigits == 0)
            return refuse(kNotANumber);
    }
    if (i != n)
        return refuse(kNotANumber);

    // from_chars reads the C locale's form whatever locale the program runs in; it takes no
    // leading '+'.
    const char *first = reply.data() + (reply[0] == '+' ? 1 : 0);
    const char *last = reply.data() + n;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // Libraries differ on how they report a value beyond a double: as an error code, or as an
    // infinity or subnormal result. Both ways are refused. For example, "1E-320" gives a subnormal
    // below DBL_MIN and is refused, but the zero "0.0" is kept.
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc() && nonZero && !(std::fabs(value) >= DBL_MIN && std::isfinite(value))))
        return refuse("is out of range");
    if (ec != std::errc() || end != last)
        return refuse(kNotANumber);

    Reading r;
    r.value = value;
    // An exact comparison works because from_chars rounds correctly: "+9.90000000E+37" and "99E36"
    // give the same double as kOverloadValue. The sign stays in value.
    if (std::fabs(value) == kOverloadValue)
        r.kind = ReadingKind::Overload;
    else if (std::fabs(value) == kNotANumberValue)
        r.kind = ReadingKind::NotANumber;
    return r;
}

platform::Result<Identity> ParseIdentity(std::string_view reply)
{
    if (!AllPrintable(reply))
        return Refuse(reply, "is not an identity: a character outside printable ASCII");
    std::string_view fields[4];
    size_t count = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = reply.find(',', start);
        // The check comes before storing, so on "a,b,c,d,e" the fifth field is refused without
        // writing past the array.
        if (count == 4)
            return Refuse(reply, "is not an identity: more than four fields "
                                 "(maker,model,serial,firmware)");
        // When no comma is left, comma - start is huge, and substr keeps the rest of the reply.
        fields[count++] = TrimBlanks(reply.substr(start, comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (count != 4)
        return Refuse(reply, "is not an identity: fewer than four fields "
                             "(maker,model,serial,firmware)");
    for (std::string_view f : fields)
        if (f.empty())
            return Refuse(reply, "is not an identity: an empty field");

    return Identity{.maker = std::string(fields[0]),
                    .model = std::string(fields[1]),
                    .serial = std::string(fields[2]),
                    .firmware = std::string(fields[3])};
}

platform::Result<ErrorEntry> ParseErrorEntry(std::string_view reply)
{
    const auto refuse = [&] {
        return Refuse(reply, "is not an error queue entry (code,\"text\")");
    };
    if (!AllPrintable(reply))
        return refuse();

    size_t i = 0;
    const size_t n = reply.size();
    bool negative = false;
    if (i < n && (reply[i] == '+' || reply[i] == '-'))
        negative = reply[i++] == '-';
    int64_t code = 0;
    const size_t digitsStart = i;
    for (; i < n && IsDigit(reply[i]); ++i) {
        code = code * 10 + (reply[i] - '0');
        // Capping at INT32_MAX + 1 keeps the int64 from overflowing on long digit runs and still
        // admits -2147483648; its positive form is refused after the sign is applied.
        if (code > int64_t(INT32_MAX) + 1)
            return refuse();
    }
    if (i == digitsStart)
        return refuse();
    if (negative)
        code = -code;
    if (code > INT32_MAX)
        return refuse();

    // The comma must be followed at once by the quote; a blank between them is refused.
    if (i + 1 >= n || reply[i] != ',' || reply[i + 1] != '"')
        return refuse();
    i += 2;
    std::string text;
    bool closed = false;
    while (i < n) {
        if (reply[i] == '"') {
            // A doubled quote stands for one: -113,"say ""hi""" gives the text say "hi".
            if (i + 1 < n && reply[i + 1] == '"') {
                text += '"';
                i += 2;
                continue;
            }
            closed = true;
            ++i;
            break;
        }
        text += reply[i++];
    }
    // An unclosed string, or anything after the closing quote, is refused.
    if (!closed || i != n)
        return refuse();

    return ErrorEntry{.code = static_cast<int32_t>(code), .text = std::move(text)};
}

std::string QuoteReply(std::string_view reply, size_t limit)
{
    static const char kHex[] = "0123456789ABCDEF";
    const std::string_view shown = reply.substr(0, limit);
    std::string out;
    out.reserve(shown.size() + 32);
    out += '"';
    for (char ch : shown) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (IsPrintable(ch)) {
                out += ch;
            } else {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
        }
    }
    out += '"';
    // Shows the full length, so a cut reply is not taken for the whole.
    if (shown.size() < reply.size())
        out += "... (" + std::to_string(reply.size()) + " bytes)";
    return out;
}

std::string FormatNumber(double value)
{
    char buffer[32];
    // Without a format argument, to_chars writes the shortest form that reads back to the same
    // double, independent of the locale.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

} // namespace meter
