/*
 * Checks the SysUtils conversions with GoogleTest: StrToInt on hexadecimal text marked with '$'
 * and on signed decimal text, IntToHex's zero padding, and the UTF-8 round trip. The hex rows run
 * as one parameterised test over ConversionCase. A row with no value must throw EConvertError, and
 * its message must quote the whole input.
 */
#include "framework/SysUtils.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct ConversionCase
{
    const char16_t *text;
    std::optional<int32_t> value; // nullopt: the conversion fails
};

class StrToIntHex : public ::testing::TestWithParam<ConversionCase>
{
};

// A row with a value must convert exactly. A row without one must throw, and the caught message
// must quote the text as given, '$' included.
TEST_P(StrToIntHex, ConvertsOrRaisesWithTheWholeText)
{
    const ConversionCase &c = GetParam();
    const String text = c.text;
    if (c.value) {
        EXPECT_EQ(StrToInt(text), *c.value);
    } else {
        try {
            StrToInt(text);
            FAIL() << "no exception for " << StringToUtf8(text);
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), u"'" + text + u"' is not a valid integer value");
        }
    }
}

// Any number of leading zeros is allowed, followed by up to eight significant digits read as
// 32-bit two's complement. So $FFFFFFFF gives -1 and $80000000 gives INT32_MIN. Nine significant
// digits, signs, spaces, a second prefix and non-hex characters all fail.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToIntHex,
    ::testing::Values(ConversionCase{u"$7FE", 0x7FE}, ConversionCase{u"$0007FE", 0x7FE},
                      ConversionCase{u"$f801", 0xF801}, ConversionCase{u"$0", 0},
                      ConversionCase{u"$FFFFFFFF", -1},
                      ConversionCase{u"$80000000", INT32_MIN},
                      ConversionCase{u"$7FFFFFFF", INT32_MAX},
                      ConversionCase{u"$000000000012345678", 0x12345678},
                      ConversionCase{u"$123456789", std::nullopt},
                      ConversionCase{u"$000123456789", std::nullopt},
                      ConversionCase{u"$", std::nullopt}, ConversionCase{u"$ 7FE", std::nullopt},
                      ConversionCase{u"$7FE ", std::nullopt},
                      ConversionCase{u"$-7FE", std::nullopt},
                      ConversionCase{u"$+7FE", std::nullopt},
                      ConversionCase{u"$$7FE", std::nullopt},
                      ConversionCase{u"$0x7FE", std::nullopt},
                      ConversionCase{u"$x7FE", std::nullopt},
                      ConversionCase{u"$7FG", std::nullopt},
                      ConversionCase{u"$\u00C47", std::nullopt}));

// Unlike hex text, decimal text accepts a sign. It fails past int32's range, and it fails on empty
// text or a lone sign.
TEST(StrToIntDecimal, SignsAndRange)
{
    EXPECT_EQ(StrToInt(u"-2147483648"), INT32_MIN);
    EXPECT_EQ(StrToInt(u"+12"), 12);
    EXPECT_THROW(StrToInt(u"2147483648"), EConvertError);
    EXPECT_THROW(StrToInt(u""), EConvertError);
    EXPECT_THROW(StrToInt(u"-"), EConvertError);
}

// The width is only a minimum: digits beyond it are kept, and a 64-bit value gives all sixteen.
TEST(IntToHex, UpperCaseWithLeadingZeros)
{
    EXPECT_EQ(IntToHex(0, 4), u"0000");
    EXPECT_EQ(IntToHex(255, 4), u"00FF");
    EXPECT_EQ(IntToHex(4096, 4), u"1000");
    EXPECT_EQ(IntToHex(65535, 4), u"FFFF");
    EXPECT_EQ(IntToHex(0x12345, 4), u"12345"); // never cut
    EXPECT_EQ(IntToHex(0xFFFFFFFFFFFFFFFFull, 1), u"FFFFFFFFFFFFFFFF");
}

TEST(Utf8, RoundTripAndInvalidInput)
{
    const String s = u"\u00B15V \U0001F50C";
    EXPECT_EQ(Utf8ToString(StringToUtf8(s)), s);
    // Each malformed UTF-8 sequence turns into U+FFFD: a cut lead byte gives one, and the two
    // bytes of an overlong form give one each.
    EXPECT_EQ(Utf8ToString("\xC3"), u"\uFFFD");           // cut sequence
    EXPECT_EQ(Utf8ToString("\xC0\xAF"), u"\uFFFD\uFFFD"); // overlong form
}

} // namespace
