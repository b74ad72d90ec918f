/*
 * Implements the conversions declared in SysUtils.h. StrToInt goes through TryStrToInt, which
 * reads hexadecimal after a leading '$' and decimal otherwise; only StrToInt turns a refusal into
 * EConvertError. Exception keeps the UTF-16 message together with a UTF-8 copy for what(), made
 * once when the exception is constructed.
 */
#include "framework/SysUtils.h"

#include "platform/Unicode.h"

#include <limits>

// fWhat can be built from fMessage because fMessage is declared first, and so is initialised
// first.
Exception::Exception(String message) : fMessage(std::move(message)), fWhat(StringToUtf8(fMessage))
{
}

namespace {

int HexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

bool ParseHex(std::u16string_view digits, int32_t &value)
{
    if (digits.empty())
        return false;
    // With at most eight significant digits, the shifts never lose bits. "$FFFFFFFF" gives -1;
    // "$000000001" gives 1, since leading zeros are skipped; "$0" gives 0.
    uint32_t v = 0;
    int significant = 0;
    for (char16_t c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return false;
        if (significant == 0 && d == 0)
            continue; // leading zeros do not count
        if (++significant > 8)
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    value = static_cast<int32_t>(v); // two's complement above 7FFFFFFF
    return true;
}

bool ParseDecimal(std::u16string_view s, int32_t &value)
{
    bool negative = false;
    if (!s.empty() && (s.front() == u'-' || s.front() == u'+')) {
        negative = s.front() == u'-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return false;
    int64_t v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
        // Stops at 2147483648, the size of INT32_MIN, so a long run of digits cannot overflow v.
        // "-2147483648" passes, and "2147483648" is refused below.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

} // namespace

bool TryStrToInt(const String &s, int32_t &value) noexcept
{
    std::u16string_view v(s);
    if (!v.empty() && v.front() == u'$')
        return ParseHex(v.substr(1), value);
    return ParseDecimal(v, value);
}

int32_t StrToInt(const String &s)
{
    int32_t value = 0;
    if (!TryStrToInt(s, value))
        throw EConvertError(u"'" + s + u"' is not a valid integer value");
    return value;
}

String IntToHex(uint64_t value, int digits)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    // Sixteen slots are enough for the sixteen hexadecimal digits of a 64-bit value. The do-while
    // gives "0" for the value 0.
    char16_t buf[16];
    int n = 0;
    do {
        buf[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    String out;
    out.reserve(std::max(n, digits));
    // IntToHex(0x1F, 4) gives "001F". A digits count below n adds nothing and never truncates.
    for (int i = n; i < digits; ++i)
        out.push_back(u'0');
    while (n > 0)
        out.push_back(buf[--n]);
    return out;
}

String UIntToStr(uint64_t value)
{
    return Str(std::to_string(value));
}

String IntToStr(int64_t value)
{
    return Str(std::to_string(value));
}

String Utf8ToString(std::string_view utf8)
{
    return platform::Utf16FromUtf8(utf8);
}

std::string StringToUtf8(std::u16string_view s)
{
    return platform::Utf8FromUtf16(s);
}
