/*
 * Checks the SCPI reply parsers and formatters against tables of replies. Accepted replies are
 * compared field by field. Refused replies to ParseNumber and ParseIdentity share one
 * parameterised test through RefusalOf, which wraps either parser as a function giving the reason
 * or nothing. Every refusal has to contain the reply as QuoteReply renders it. Together the tables
 * fix the number grammar, the overload and not-a-number markers, how identity fields are trimmed,
 * how error entries are quoted, and where QuoteReply escapes and cuts.
 */
#include "meter/Scpi.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>

namespace {

using meter::ReadingKind;

// One accepted reply with the kind and value its parse must give.
struct NumberCase
{
    const char *reply;
    ReadingKind kind;
    double value;
};

class AcceptedNumbers : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(AcceptedNumbers, ReadsTheValueAndItsKind)
{
    const NumberCase &c = GetParam();
    const auto r = meter::ParseNumber(c.reply);
    ASSERT_TRUE(r) << r.Reason();
    EXPECT_EQ(r->kind, c.kind);
    // Exact equality: the parsed double must equal the literal the compiler reads from the same
    // digits.
    EXPECT_EQ(r->value, c.value);
    // EXPECT_EQ counts -0.0 equal to 0.0, so the sign is checked apart; "-0.000E+00" must keep its
    // minus.
    EXPECT_EQ(std::signbit(r->value), std::signbit(c.value));
}

// The markers are matched by value, not text: "99e36" is an overload like "+9.90000000E+37",
// "-9.9E37" keeps its sign, "9.91E+37" is not-a-number, and "9.89E37" stays an ordinary value.
INSTANTIATE_TEST_SUITE_P(
    Values, AcceptedNumbers,
    ::testing::Values(
        NumberCase{"+1.23456789E+00", ReadingKind::Value, 1.23456789},
        NumberCase{"-5", ReadingKind::Value, -5}, NumberCase{"123", ReadingKind::Value, 123},
        NumberCase{"00012", ReadingKind::Value, 12}, NumberCase{"1.5", ReadingKind::Value, 1.5},
        NumberCase{"-.5", ReadingKind::Value, -0.5}, NumberCase{"2.", ReadingKind::Value, 2},
        NumberCase{"1.5E-3", ReadingKind::Value, 1.5e-3},
        NumberCase{"1.5e-3", ReadingKind::Value, 1.5e-3},
        NumberCase{"-4.99999E+00", ReadingKind::Value, -4.99999},
        NumberCase{"1E3", ReadingKind::Value, 1000}, NumberCase{"+0", ReadingKind::Value, 0},
        NumberCase{"-0.000E+00", ReadingKind::Value, -0.0},
        NumberCase{"1.7976931348623157E308", ReadingKind::Value, DBL_MAX},
        NumberCase{"2.2250738585072014E-308", ReadingKind::Value, DBL_MIN},
        // The overload and not-a-number markers, however they are written.
        NumberCase{"+9.90000000E+37", ReadingKind::Overload, 9.9e37},
        NumberCase{"-9.9E37", ReadingKind::Overload, -9.9e37},
        NumberCase{"99e36", ReadingKind::Overload, 9.9e37},
        NumberCase{"9.91E+37", ReadingKind::NotANumber, 9.91e37},
        // Close to the markers is a value.
        NumberCase{"9.89E37", ReadingKind::Value, 9.89e37}));

// A parser's refusal of a reply: its reason, or nothing when it took the reply.
using Refusal = std::optional<std::string> (*)(const char *reply);
// Parse is a non-type template parameter, so each instantiation is a plain function that fits
// Refusal, and parsers with different result types share one test.
template <auto Parse> std::optional<std::string> RefusalOf(const char *reply)
{
    const auto r = Parse(reply);
    return r ? std::nullopt : std::optional<std::string>(r.Reason());
}

// Every refused reply is quoted in the reason; a table per parser (Numbers/..., Identities/...).
class RefusedReplies : public ::testing::TestWithParam<std::tuple<Refusal, const char *>>
{
};

TEST_P(RefusedReplies, QuoteTheReply)
{
    // Each parameter pairs one parser's refusal with one reply, as Combine builds them.
    const auto [refusal, reply] = GetParam();
    const std::optional<std::string> reason = refusal(reply);
    ASSERT_TRUE(reason);
    // The reason must contain the quoted reply, escapes included, and not the raw bytes.
    EXPECT_NE(reason->find(meter::QuoteReply(reply)), std::string::npos) << *reason;
}

// Leading or trailing blanks, a trailing "\r", hex, "inf" and "NAN" are all refused. 4.9E-324 is
// refused too, although it lies below the DBL_MIN that is accepted above.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RefusedReplies,
    ::testing::Combine(::testing::Values(&RefusalOf<meter::ParseNumber>),
                       ::testing::Values("", "+", "-", ".", "+.", "E5", "1E", "1E+", "1.2.3", " 1",
                                         "1 ", "1,2", "0x10", "inf", "NAN", "1e5x", "1\r", "++1",
                                         "1..", "1.5E3.5", "1E--3", "\xEF\xBC\x91",
                                         // beyond a double, or rounding to nothing
                                         "1E309", "-1E400", "1E-400", "4.9E-324")));

// The two kinds of refusal are told apart by their wording.
TEST(ParseNumber, OutOfRangeSaysSo)
{
    EXPECT_NE(meter::ParseNumber("1E309").Reason().find("out of range"), std::string::npos);
    EXPECT_NE(meter::ParseNumber("abc").Reason().find("is not a number"), std::string::npos);
}

struct IdentityCase
{
    const char *reply;
    meter::Identity identity;
};

class AcceptedIdentities : public ::testing::TestWithParam<IdentityCase>
{
};

TEST_P(AcceptedIdentities, SplitsTheFourFields)
{
    const auto r = meter::ParseIdentity(GetParam().reply);
    ASSERT_TRUE(r) << r.Reason();
    const meter::Identity &want = GetParam().identity;
    EXPECT_EQ(r->maker, want.maker);
    EXPECT_EQ(r->model, want.model);
    EXPECT_EQ(r->serial, want.serial);
    EXPECT_EQ(r->firmware, want.firmware);
}

// Blanks around a field are trimmed ("Model 7 " gives "Model 7"), while quotes inside a field are
// kept as they stand.
INSTANTIATE_TEST_SUITE_P(
    Values, AcceptedIdentities,
    ::testing::Values(IdentityCase{"harlune-cal,SIM-DMM6,SN0001,1.0",
                                   {"harlune-cal", "SIM-DMM6", "SN0001", "1.0"}},
                      IdentityCase{"Maker Inc., Model 7 ,0, 02.01-01.00",
                                   {"Maker Inc.", "Model 7", "0", "02.01-01.00"}},
                      IdentityCase{"A,B,C,fw \"x\"", {"A", "B", "C", "fw \"x\""}}));

// Refused: anything other than exactly four fields, an empty or blank-only field, and control
// characters, including a trailing "\r".
INSTANTIATE_TEST_SUITE_P(Identities, RefusedReplies,
                         ::testing::Combine(::testing::Values(&RefusalOf<meter::ParseIdentity>),
                                            ::testing::Values("", "a,b,c", "a,b,c,d,e", "a,,c,d",
                                                              "a,b,c, ", ",b,c,d", "a,b,c,d\x01",
                                                              "a,b,c,d\r", "a,b,c,\xC3\xA9")));

struct ErrorEntryCase
{
    const char *reply;
    int32_t code;
    const char *text;
};

class AcceptedErrorEntries : public ::testing::TestWithParam<ErrorEntryCase>
{
};

TEST_P(AcceptedErrorEntries, ReadsCodeAndText)
{
    const auto r = meter::ParseErrorEntry(GetParam().reply);
    ASSERT_TRUE(r) << r.Reason();
    EXPECT_EQ(r->code, GetParam().code);
    EXPECT_EQ(r->text, GetParam().text);
}

// The code takes an optional sign across the whole int32 range, and the text sits in double quotes
// with "" standing for one quote, so "-100,\"Say \"\"hi\"\"\"" gives Say "hi".
INSTANTIATE_TEST_SUITE_P(
    Values, AcceptedErrorEntries,
    ::testing::Values(ErrorEntryCase{"-113,\"Undefined header\"", -113, "Undefined header"},
                      ErrorEntryCase{"+0,\"No error\"", 0, "No error"},
                      ErrorEntryCase{"0,\"No error\"", 0, "No error"},
                      ErrorEntryCase{"-222,\"Data out of range;VOLT 1000\"", -222,
                                     "Data out of range;VOLT 1000"},
                      ErrorEntryCase{"-100,\"Say \"\"hi\"\"\"", -100, "Say \"hi\""},
                      ErrorEntryCase{"+2147483647,\"\"", INT32_MAX, ""},
                      ErrorEntryCase{"-2147483648,\"x\"", INT32_MIN, "x"}));

class RefusedErrorEntries : public ::testing::TestWithParam<const char *>
{
};

TEST_P(RefusedErrorEntries, QuoteTheReply)
{
    const auto r = meter::ParseErrorEntry(GetParam());
    ASSERT_FALSE(r);
    EXPECT_NE(r.Reason().find(meter::QuoteReply(GetParam())), std::string::npos) << r.Reason();
}

// Refused: a missing or unterminated quote, a space before it, anything after it, a code that is
// not a plain integer or lies one past int32, single quotes, a control byte, and a trailing
// newline.
INSTANTIATE_TEST_SUITE_P(Values, RefusedErrorEntries,
                         ::testing::Values("", "-113", "-113,Undefined header",
                                           "-113, \"Undefined header\"", "-113,\"Undefined header",
                                           "-113,\"a\"x", "-113,\"a\"\"", "x,\"a\"", ",\"a\"",
                                           "+-1,\"a\"", "1.5,\"a\"", "2147483648,\"a\"",
                                           "-2147483649,\"a\"", "99999999999999999999,\"a\"",
                                           "-113,'a'", "-113,\"a\x07\"", "-113,\"a\"\n"));

// std::string fields, so a case can hold an embedded NUL and a length of 100 bytes.
struct QuoteCase
{
    std::string reply;
    std::string quoted;
};

class Quoting : public ::testing::TestWithParam<QuoteCase>
{
};

TEST_P(Quoting, EscapesAndCuts)
{
    EXPECT_EQ(meter::QuoteReply(GetParam().reply), GetParam().quoted);
}

// \r, \n, \t, the quote and the backslash get named escapes, and other unprintable bytes become
// uppercase \xHH. Exactly 64 bytes stay whole, while 100 are cut to 64 and followed by "... (100
// bytes)".
INSTANTIATE_TEST_SUITE_P(
    Values, Quoting,
    ::testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"1.0\r\n", "\"1.0\\r\\n\""},
                      QuoteCase{"a\"b\\c\td", "\"a\\\"b\\\\c\\td\""},
                      QuoteCase{std::string("\x01\xFF\x7F\0", 4), "\"\\x01\\xFF\\x7F\\x00\""},
                      QuoteCase{std::string(64, 'x'), "\"" + std::string(64, 'x') + "\""},
                      QuoteCase{std::string(100, 'x'),
                                "\"" + std::string(64, 'x') + "\"... (100 bytes)"}));

// Whole and short decimal values print plainly ("1000", "0.02"), while 1e-5 switches to exponent
// form as "1e-05".
TEST(FormatNumber, ShortestFormThatReadsBack)
{
    const std::pair<double, const char *> cases[] = {{10, "10"},   {1000, "1000"},  {0.02, "0.02"},
                                                     {0.1, "0.1"}, {1e-5, "1e-05"}, {2.5, "2.5"}};
    for (const auto &[value, text] : cases)
        EXPECT_EQ(meter::FormatNumber(value), text) << value;
}

} // namespace
