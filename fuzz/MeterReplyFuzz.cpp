// A meter's reply as the three parsers read it (ParseNumber, ParseIdentity, ParseErrorEntry),
// and as a message quotes it (QuoteReply); the input is the reply. Each verdict is compared
// with a reading written from the rules alone:
// - a number: the NR1/NR2/NR3 pattern checked piece by piece, the value as the C library's
//   strtod reads it (the fuzzer runs in the C locale), out of range when not finite or below
//   the smallest normal double though not zero; +-9.9E37 overload, 9.91E37 not a number. An
//   accepted value also comes back unchanged from FormatNumber's text;
// - an identity: printable ASCII, exactly three commas, four fields non-empty once the blanks
//   around them are gone;
// - an error entry: a signed decimal code within 32 bits, a comma, a double-quoted text in which
//   quotes come in pairs, printable ASCII;
// - the quotation: printable ASCII, and unescaped it gives back the reply (its first 64 bytes,
//   followed by the full length, when it is longer).
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "meter/Scpi.h"

namespace {

bool Printable(std::string_view s)
{
    for (char c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

size_t CountDigits(std::string_view s, size_t &i)
{
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    return i - from;
}

bool NumberPattern(std::string_view s)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = CountDigits(s, i);
    if (i < s.size() && s[i] == '.') {
        ++i;
        digits += CountDigits(s, i);
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (CountDigits(s, i) == 0)
            return false;
    }
    return i == s.size();
}

void CheckNumber(std::string_view reply)
{
    const platform::Result<meter::Reading> got = meter::ParseNumber(reply);
    FUZZ_CHECK(got.Ok() || !got.Reason().empty());
    if (!NumberPattern(reply)) {
        FUZZ_CHECK(!got.Ok());
        return;
    }
    const std::string text(reply);
    const double value = std::strtod(text.c_str(), nullptr);
    const size_t exponent = text.find_first_of("eE");
    const bool nonZero = text.substr(0, exponent).find_first_of("123456789") != std::string::npos;
    const bool inRange = !nonZero || (std::isfinite(value) && std::fabs(value) >= DBL_MIN);
    FUZZ_CHECK(got.Ok() == inRange);
    if (!got.Ok())
        return;
    FUZZ_CHECK(std::memcmp(&got->value, &value, sizeof value) == 0);
    const meter::ReadingKind kind = std::fabs(value) == 9.9e37    ? meter::ReadingKind::Overload
                                    : std::fabs(value) == 9.91e37 ? meter::ReadingKind::NotANumber
                                                                  : meter::ReadingKind::Value;
    FUZZ_CHECK(got->kind == kind);

    const platform::Result<meter::Reading> back = meter::ParseNumber(meter::FormatNumber(value));
    FUZZ_CHECK(back.Ok());
    FUZZ_CHECK(std::memcmp(&back->value, &value, sizeof value) == 0);
}

std::string_view Trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

void CheckIdentity(std::string_view reply)
{
    const platform::Result<meter::Identity> got = meter::ParseIdentity(reply);
    FUZZ_CHECK(got.Ok() || !got.Reason().empty());
    std::string_view fields[4];
    bool ok = Printable(reply);
    size_t start = 0;
    for (int f = 0; f < 4 && ok; ++f) {
        const size_t comma = reply.find(',', start);
        if ((comma == std::string_view::npos) != (f == 3)) {
            ok = false;
            break;
        }
        fields[f] = Trim(reply.substr(start, comma - start));
        ok = !fields[f].empty();
        start = comma + 1;
    }
    FUZZ_CHECK(got.Ok() == ok);
    if (!ok)
        return;
    FUZZ_CHECK(got->maker == fields[0]);
    FUZZ_CHECK(got->model == fields[1]);
    FUZZ_CHECK(got->serial == fields[2]);
    FUZZ_CHECK(got->firmware == fields[3]);
}

std::optional<int64_t> Code(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const size_t first = s.find_first_not_of('0');
    s = first == std::string_view::npos ? std::string_view("0") : s.substr(first);
    if (s.size() > 10)
        return std::nullopt;
    const int64_t value = (negative ? -1 : 1) * std::stoll(std::string(s));
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return value;
}

void CheckErrorEntry(std::string_view reply)
{
    const platform::Result<meter::ErrorEntry> got = meter::ParseErrorEntry(reply);
    FUZZ_CHECK(got.Ok() || !got.Reason().empty());
    const size_t comma = reply.find(',');
    std::optional<int64_t> code;
    std::optional<std::string> text;
    if (Printable(reply) && comma != std::string_view::npos) {
        code = Code(reply.substr(0, comma));
        const std::string_view quoted = reply.substr(comma + 1);
        if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') {
            const std::string_view inner = quoted.substr(1, quoted.size() - 2);
            text.emplace();
            for (size_t i = 0; i < inner.size() && text; ++i) {
                if (inner[i] != '"') {
                    *text += inner[i];
                } else if (i + 1 < inner.size() && inner[i + 1] == '"') {
                    *text += '"';
                    ++i;
                } else {
                    text.reset();
                }
            }
        }
    }
    FUZZ_CHECK(got.Ok() == (code && text));
    if (!got.Ok())
        return;
    FUZZ_CHECK(got->code == *code);
    FUZZ_CHECK(got->text == *text);
}

int Hex(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
}

// The bytes a quotation's inside stands for; nullopt when it holds something QuoteReply never
// writes.
std::optional<std::string> Unescape(std::string_view q)
{
    std::string out;
    for (size_t i = 0; i < q.size(); ++i) {
        if (q[i] == '"')
            return std::nullopt;
        if (q[i] != '\\') {
            out += q[i];
            continue;
        }
        if (++i == q.size())
            return std::nullopt;
        switch (q[i]) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '"':
        case '\\':
            out += q[i];
            break;
        case 'x': {
            if (i + 2 >= q.size())
                return std::nullopt;
            const int hi = Hex(q[i + 1]);
            const int lo = Hex(q[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            const char c = char(hi * 16 + lo);
            // Only what has no plainer form is written as \xNN.
            if ((c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n' || c == '\t')
                return std::nullopt;
            out += c;
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

void CheckQuote(std::string_view reply)
{
    const std::string quoted = meter::QuoteReply(reply);
    FUZZ_CHECK(Printable(quoted));
    FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"');
    std::string_view inner = quoted;
    inner.remove_prefix(1);
    std::string_view shown = reply;
    if (reply.size() > meter::kQuoteLimit) {
        const std::string tail = "\"... (" + std::to_string(reply.size()) + " bytes)";
        FUZZ_CHECK(inner.size() >= tail.size() && inner.substr(inner.size() - tail.size()) == tail);
        inner.remove_suffix(tail.size());
        shown = reply.substr(0, meter::kQuoteLimit);
    } else {
        FUZZ_CHECK(quoted.back() == '"');
        inner.remove_suffix(1);
    }
    const std::optional<std::string> back = Unescape(inner);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view reply(reinterpret_cast<const char *>(data), size);
    CheckNumber(reply);
    CheckIdentity(reply);
    CheckErrorEntry(reply);
    CheckQuote(reply);
    return 0;
}
