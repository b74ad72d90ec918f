// The count conversion of the table maker: "$" and the typed text through StrToInt, and the
// same text through TryStrToInt, compared with a plain reading of the rule (hexadecimal
// digits of either case, leading zeros free, at most eight significant digits, values
// above 7FFFFFFF negative). The raw text goes through the decimal path as well.
//
// The input's bytes are taken as Latin-1 characters; when the first byte is FE, the rest are
// taken in pairs as UTF-16 units instead (little-endian), so that characters beyond Latin-1
// (full-width digits, surrogates) reach the conversion too.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/FuzzCheck.h"
#include "framework/SysUtils.h"

namespace {

String TextOf(const uint8_t *data, size_t size)
{
    String text;
    if (size > 0 && data[0] == 0xFE) {
        for (size_t i = 1; i + 1 < size; i += 2)
            text.push_back(char16_t(data[i] | data[i + 1] << 8));
    } else {
        for (size_t i = 0; i < size; ++i)
            text.push_back(char16_t(data[i]));
    }
    return text;
}

std::optional<int32_t> ReferenceHex(const String &digits)
{
    if (digits.empty())
        return std::nullopt;
    uint64_t v = 0;
    int significant = 0;
    for (char16_t c : digits) {
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::nullopt;
        if (v == 0 && d == 0)
            continue;
        if (++significant > 8)
            return std::nullopt;
        v = v * 16 + uint64_t(d);
    }
    return int32_t(uint32_t(v));
}

std::optional<int32_t> ReferenceDecimal(const String &text)
{
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        v = v * 10 + (text[i] - u'0');
        if (v > 0x80000000LL)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v > 0x7FFFFFFFLL)
        return std::nullopt;
    return int32_t(v);
}

// StrToInt and TryStrToInt agree with `expected` on `text`, and a refusal carries the
// program's message.
void CheckConversion(const String &text, std::optional<int32_t> expected)
{
    int32_t tried = 0x5A5A5A5A;
    const bool ok = TryStrToInt(text, tried);
    FUZZ_CHECK(ok == expected.has_value());
    if (ok)
        FUZZ_CHECK(tried == *expected);
    try {
        const int32_t value = StrToInt(text);
        FUZZ_CHECK(expected.has_value());
        FUZZ_CHECK(value == *expected);
    } catch (const EConvertError &e) {
        FUZZ_CHECK(!expected.has_value());
        FUZZ_CHECK(e.Message() == u"'" + text + u"' is not a valid integer value");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const String typed = TextOf(data, size);
    const String counts = u"$" + typed;
    const std::optional<int32_t> hex = ReferenceHex(typed);
    CheckConversion(counts, hex);
    if (hex) {
        // Back to text and back again: the same count, in upper-case digits.
        const String back = IntToHex(uint32_t(*hex), 1);
        const int32_t again = StrToInt(u"$" + back);
        FUZZ_CHECK(again == *hex);
        for (char16_t c : back)
            FUZZ_CHECK((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    }
    CheckConversion(typed, typed.empty() || typed[0] != u'$' ? ReferenceDecimal(typed)
                                                             : ReferenceHex(typed.substr(1)));
    return 0;
}
