// harlune-calctl's checks, without a process or a board: counts, ranges, device indices,
// channel lists, the exit status of a refused board and the table file check.
#include "CtlLogic.h"
#include "Meter.h"
#include "OutputRanges.h"

#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <tuple>
#include <vector>

namespace {

using calctl::ExitBadInput;
using calctl::ExitFailed;
using calctl::ExitSucceeded;
using calctl::Outcome;

// The outcome's status, and that its message holds `fragment` (none when it passed).
void ExpectOutcome(const Outcome &o, int status, const char *fragment)
{
    // The status is compared first, and the message is streamed when it fails, so a wrong status
    // shows the text the parser produced.
    EXPECT_EQ(o.status, status) << StringToUtf8(o.message);
    // A passing outcome must carry no message at all. A refused one only has to contain the
    // fragment. Because find of an empty fragment matches at position 0, an empty fragment would
    // accept any message.
    if (status == ExitSucceeded)
        EXPECT_TRUE(o.message.empty()) << StringToUtf8(o.message);
    else
        EXPECT_NE(StringToUtf8(o.message).find(fragment), std::string::npos)
            << StringToUtf8(o.message);
}

// --- counts --------------------------------------------------------------------------------

struct CountCase
{
    // The command-line text as typed, before Str converts it.
    const char *text;
    int status;
    uint16_t count;       // when it converts
    const char *fragment; // of the message, when it does not
};

// Each CountCase below runs once through the parameterised test, under the Texts prefix.
class Counts : public ::testing::TestWithParam<CountCase>
{
};

TEST_P(Counts, AreHexadecimalAsTheWindowsShowThem)
{
    const CountCase &c = GetParam();
    // 0x1234 is a sentinel: a refused text must leave the output exactly as it was, so the
    // expectation falls back to it.
    uint16_t count = 0x1234;
    ExpectOutcome(calctl::ParseCount(Str(c.text), count), c.status, c.fragment);
    EXPECT_EQ(count, c.status == ExitSucceeded ? c.count : 0x1234) << c.text;
}

// Accepted forms are bare digits, a single "$" prefix or a "0x"/"0X" prefix, in either letter
// case. Signs, spaces, doubled or mixed prefixes and a lone prefix are refused. Twelve digits pass
// when all but four are leading zeros, while the nine digits of "123456789" are refused as not
// hexadecimal rather than as too large. Values past 0xFFFF that fit in eight digits get the "above
// FFFF" message instead.
INSTANTIATE_TEST_SUITE_P(
    Texts, Counts,
    ::testing::Values(
        CountCase{"8000", ExitSucceeded, 0x8000, ""}, CountCase{"$8000", ExitSucceeded, 0x8000, ""},
        CountCase{"0x8000", ExitSucceeded, 0x8000, ""},
        CountCase{"0X8000", ExitSucceeded, 0x8000, ""},
        CountCase{"FFFF", ExitSucceeded, 0xFFFF, ""}, CountCase{"ffff", ExitSucceeded, 0xFFFF, ""},
        CountCase{"0", ExitSucceeded, 0, ""}, CountCase{"7FE", ExitSucceeded, 0x07FE, ""},
        // Leading zeros are not digits that count, as in CalMaker's boxes.
        CountCase{"00000000FFFF", ExitSucceeded, 0xFFFF, ""},
        CountCase{"10000", ExitBadInput, 0, "above FFFF"},
        CountCase{"7FFFFFFF", ExitBadInput, 0, "above FFFF"},
        // Eight digits above 7FFFFFFF wrap to negative in the conversion.
        CountCase{"FFFFFFFF", ExitBadInput, 0, "above FFFF"},
        CountCase{"123456789", ExitBadInput, 0, "not hexadecimal"},
        CountCase{"", ExitBadInput, 0, "count '' is not hexadecimal"},
        CountCase{"$", ExitBadInput, 0, "not hexadecimal"},
        CountCase{"0x", ExitBadInput, 0, "not hexadecimal"},
        CountCase{"xyz", ExitBadInput, 0, "count 'xyz' is not hexadecimal"},
        CountCase{"-1", ExitBadInput, 0, "not hexadecimal"},
        CountCase{"+1", ExitBadInput, 0, "not hexadecimal"},
        CountCase{" 8000", ExitBadInput, 0, "not hexadecimal"},
        CountCase{"8000 ", ExitBadInput, 0, "not hexadecimal"},
        CountCase{"$$8000", ExitBadInput, 0, "not hexadecimal"},
        CountCase{"0x$8000", ExitBadInput, 0, "not hexadecimal"},
        CountCase{"$0x8000", ExitBadInput, 0, "not hexadecimal"}));

// Same shape as CountCase, but the result is a signed 32-bit count and no fragment is stored,
// because the expected message is built from the text.
struct TableCountCase
{
    const char *text;
    int status;
    int32_t count;
};

class TableCounts : public ::testing::TestWithParam<TableCountCase>
{
};

TEST_P(TableCounts, AreWhatCalMakerTakes)
{
    const TableCountCase &c = GetParam();
    // Sentinel, as in Counts: it must survive every refusal.
    int32_t count = 12345;
    const Outcome o = calctl::ParseTableCount(Str(c.text), u"LOW", count);
    // The expected message names the field passed in ("LOW") and quotes the text, so "g" must be
    // refused with "LOW 'g' is not hexadecimal". For passing cases the fragment goes unused.
    ExpectOutcome(o, c.status, (std::string("LOW '") + c.text + "' is not hexadecimal").c_str());
    EXPECT_EQ(count, c.status == ExitSucceeded ? c.count : 12345) << c.text;
}

// Up to eight hex digits are accepted and stored as their bit pattern in an int32_t, so 80000000
// becomes INT32_MIN and FFFFFFFF becomes -1. A ninth significant digit, an empty text or a minus
// sign is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, TableCounts,
    ::testing::Values(TableCountCase{"7FE", ExitSucceeded, 0x7FE},
                      TableCountCase{"$F801", ExitSucceeded, 0xF801},
                      TableCountCase{"0x0", ExitSucceeded, 0},
                      // Not held to 16 bits: CalMaker makes a table from any 32-bit counts.
                      TableCountCase{"10000", ExitSucceeded, 0x10000},
                      TableCountCase{"7FFFFFFF", ExitSucceeded, 0x7FFFFFFF},
                      TableCountCase{"80000000", ExitSucceeded, INT32_MIN},
                      TableCountCase{"FFFFFFFF", ExitSucceeded, -1},
                      TableCountCase{"100000000", ExitBadInput, 0},
                      TableCountCase{"", ExitBadInput, 0}, TableCountCase{"g", ExitBadInput, 0},
                      TableCountCase{"-7FE", ExitBadInput, 0}));

// --- ranges --------------------------------------------------------------------------------

struct RangeCase
{
    const char *text; // UTF-8
    int status;
    // Position in the order the table below fixes: 0 and 2 are the ranges starting at 0, 1 and 3
    // the signed ones.
    uint32_t rangeIndex;
};

class Ranges : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(Ranges, AreTheFourNamesOrPlusMinusForTheSign)
{
    const RangeCase &c = GetParam();
    // 99 lies outside 0..3, so an index left unchanged on refusal is never mistaken for a real
    // one.
    uint32_t index = 99;
    // The fragment is UTF-8 with the sign's bytes spelled out, and lists both the sign form and
    // its ASCII "+-" spelling for 5V and 10V.
    ExpectOutcome(calctl::ParseRange(Utf8ToString(c.text), index), c.status,
                  "is not an output range: 0-5V, \xC2\xB1"
                  "5V (or +-5V), 0-10V or \xC2\xB1"
                  "10V (or +-10V)");
    EXPECT_EQ(index, c.status == ExitSucceeded ? c.rangeIndex : 99) << c.text;
}

// Names must match exactly: case matters ("0-5v" fails), surrounding spaces are not trimmed, and
// only the four ranges are known, so a signed 7V or a lone "+5V" is refused. "+-" is taken only as
// a whole prefix in place of the sign, so "-+5V" and "+-0-5V" fail.
INSTANTIATE_TEST_SUITE_P(
    Names, Ranges,
    ::testing::Values(RangeCase{"0-5V", ExitSucceeded, 0},
                      RangeCase{"\xC2\xB1"
                                "5V",
                                ExitSucceeded, 1},
                      RangeCase{"0-10V", ExitSucceeded, 2},
                      RangeCase{"\xC2\xB1"
                                "10V",
                                ExitSucceeded, 3},
                      RangeCase{"+-5V", ExitSucceeded, 1}, RangeCase{"+-10V", ExitSucceeded, 3},
                      RangeCase{"", ExitBadInput, 0}, RangeCase{"5V", ExitBadInput, 0},
                      RangeCase{"0-5v", ExitBadInput, 0}, RangeCase{"0-5", ExitBadInput, 0},
                      RangeCase{" 0-5V", ExitBadInput, 0}, RangeCase{"0-5V ", ExitBadInput, 0},
                      RangeCase{"\xC2\xB1"
                                "7V",
                                ExitBadInput, 0},
                      RangeCase{"+-0-5V", ExitBadInput, 0}, RangeCase{"-+5V", ExitBadInput, 0},
                      RangeCase{"+5V", ExitBadInput, 0}, RangeCase{"1", ExitBadInput, 0}));

TEST(RangeNames, ReadBackAsTheirIndex)
{
    // Indices 0 to 3 are checked against the same parser: whatever RangeName prints, ParseRange
    // must take back to the index it came from.
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t index = 99;
        // RangeName's text is treated as UTF-8 and converted before parsing, as command-line text
        // would be.
        EXPECT_TRUE(calctl::ParseRange(Utf8ToString(device::RangeName(i)), index).Ok()) << i;
        EXPECT_EQ(index, i);
    }
}

// --- device indices and channels -----------------------------------------------------------

struct BoardIndexCase
{
    const char *text;
    int status;
    uint32_t index;
};

class BoardIndices : public ::testing::TestWithParam<BoardIndexCase>
{
};

// Decimal only. A leading zero is allowed ("07" gives 7), but a sign, a "$" prefix, a trailing dot
// or anything past 31 is refused.
TEST_P(BoardIndices, AreDecimalUpTo31)
{
    const BoardIndexCase &c = GetParam();
    uint32_t index = 99;
    ExpectOutcome(calctl::ParseBoardIndex(Str(c.text), index), c.status,
                  "is not a device index (0 to 31)");
    EXPECT_EQ(index, c.status == ExitSucceeded ? c.index : 99) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BoardIndices,
    ::testing::Values(BoardIndexCase{"0", ExitSucceeded, 0},
                      BoardIndexCase{"31", ExitSucceeded, 31},
                      BoardIndexCase{"07", ExitSucceeded, 7}, BoardIndexCase{"32", ExitBadInput, 0},
                      BoardIndexCase{"100", ExitBadInput, 0}, BoardIndexCase{"-1", ExitBadInput, 0},
                      BoardIndexCase{"", ExitBadInput, 0}, BoardIndexCase{"x", ExitBadInput, 0},
                      BoardIndexCase{"1.", ExitBadInput, 0},
                      BoardIndexCase{"$1", ExitBadInput, 0}));

struct ChannelListCase
{
    const char *text;
    int status;
    // Set only by the word "all". The list then stays empty, and the board's count is applied
    // later by ResolveChannels.
    bool all;
    std::vector<uint32_t> channels;
};

// Only the text matters for a refused list: the test checks the status and that the selection's
// channels are untouched, never the all flag or channels from the case.
ChannelListCase BadList(const char *text)
{
    return {text, ExitBadInput, false, {}};
}

class ChannelLists : public ::testing::TestWithParam<ChannelListCase>
{
};

TEST_P(ChannelLists, AreAllOrChannelsAndRuns)
{
    const ChannelListCase &c = GetParam();
    // Starts with channels {99}, a list no valid text yields, so a refusal that still wrote the
    // list would show.
    calctl::ChannelSelection selection{false, {99}};
    ExpectOutcome(calctl::ParseChannels(Str(c.text), selection), c.status,
                  "are not \"all\" or a list such as 3 or 0,2,5 or 0-3 of channels 0 to 15");
    if (c.status == ExitSucceeded) {
        EXPECT_EQ(selection.all, c.all) << c.text;
        EXPECT_EQ(selection.channels, c.channels) << c.text;
    } else {
        // The all flag is not checked on refusal; only the list must be left as it was.
        EXPECT_EQ(selection.channels, std::vector<uint32_t>{99}) << c.text;
    }
}

// Lists are decimal channels 0 to 15, or runs "a-b" with a <= b, joined by single commas. Empty
// items, reversed or open runs, spaces, "003", capitals and "all" mixed with numbers are refused.
// For example "9,1-2,2,0" expands to 9,1,2,2,0 and comes back as 0,1,2,9.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChannelLists,
    ::testing::Values(ChannelListCase{"3", ExitSucceeded, false, {3}},
                      ChannelListCase{"all", ExitSucceeded, true, {}},
                      ChannelListCase{"0,2,5", ExitSucceeded, false, {0, 2, 5}},
                      ChannelListCase{"0-3", ExitSucceeded, false, {0, 1, 2, 3}},
                      ChannelListCase{"15", ExitSucceeded, false, {15}},
                      ChannelListCase{"4-4", ExitSucceeded, false, {4}},
                      // In ascending order, each once, however they are given.
                      ChannelListCase{"9,1-2,2,0", ExitSucceeded, false, {0, 1, 2, 9}}, BadList(""),
                      BadList(","), BadList("3,"), BadList(",3"), BadList("3,,4"), BadList("16"),
                      BadList("0-16"), BadList("3-1"), BadList("1-"), BadList("-1"),
                      BadList("1-2-3"), BadList("1 2"), BadList("ALL"), BadList("all,3"),
                      BadList("003"), BadList("x")));

// --- the board as the library describes it -------------------------------------------------

// The board check itself is device::CheckBoard's (tests/device); here, the exit status each
// refusal ends the command with, and its message as the check gave it.
struct BoardCase
{
    uint32_t index;
    uint32_t mask;
    // 0 lets the board pass; 7 is refused and appears in the message as "Error 7".
    uint32_t queryResult;
    uint32_t productId;
    int status;
    const char *fragment;
};

class Boards : public ::testing::TestWithParam<BoardCase>
{
};

TEST_P(Boards, RefusedEndWithTheirStatus)
{
    const BoardCase &c = GetParam();
    const device::BoardCheck board =
        device::CheckBoard(c.index, c.mask, c.queryResult, c.productId);
    // The case must really be refused: Error() is read only after this holds, and a passing board
    // stops the case here.
    ASSERT_FALSE(board.Ok());
    ExpectOutcome(calctl::BoardRefused(board.Error()), c.status, c.fragment);
}

// Index 3 against mask 0x5 (bits 0 and 2 set) finds no board and is bad input. Index 2 against 0x4
// has its bit, but the query returns 7, which ends the command as failed rather than as bad input.
// Index 5 against 0x20 has its bit, but product ID 0x1234 is refused as bad input.
INSTANTIATE_TEST_SUITE_P(
    Answers, Boards,
    ::testing::Values(BoardCase{3, 0x5, 0, 0x8070, ExitBadInput, "no board at device index 3"},
                      BoardCase{2, 0x4, 7, 0x8070, ExitFailed, "board 2 did not answer: Error 7"},
                      BoardCase{5, 0x20, 0, 0x1234, ExitBadInput,
                                "the board at device index 5 (product ID 0x1234) is not one this "
                                "program serves"}));

struct ResolveCase
{
    // What ParseChannels would have produced: either all, or an explicit list.
    calctl::ChannelSelection selection;
    uint32_t productId;
    int status;
    std::vector<uint32_t> channels;
    const char *fragment;
};

class BoardChannels : public ::testing::TestWithParam<ResolveCase>
{
};

TEST_P(BoardChannels, AreThoseTheBoardHas)
{
    const ResolveCase &c = GetParam();
    // Sentinel, as elsewhere: the list must keep {99} when resolving is refused.
    std::vector<uint32_t> channels{99};
    // Index 2 with mask 0x4 and a zero query result passes for every product ID used below, so
    // only the ID changes the channel count.
    const device::BoardCheck board = device::CheckBoard(2, 0x4, 0, c.productId);
    ASSERT_TRUE(board.Ok());
    // *board gives the checked board that ResolveChannels measures the selection against.
    ExpectOutcome(calctl::ResolveChannels(c.selection, *board, channels), c.status, c.fragment);
    EXPECT_EQ(channels, c.status == ExitSucceeded ? c.channels : std::vector<uint32_t>{99});
}

// "all" expands to 0 through count minus 1: 0x8076 gives four channels and 0x8074 gives eight. An
// explicit list is kept as given when every channel exists (0x8070 takes 15), and a missing one is
// named, as 12 on 0x8072. An ID with no known count is refused even for "all".
INSTANTIATE_TEST_SUITE_P(
    Selections, BoardChannels,
    ::testing::Values(
        ResolveCase{{true, {}}, 0x8076, ExitSucceeded, {0, 1, 2, 3}, ""},
        ResolveCase{{true, {}}, 0x8074, ExitSucceeded, {0, 1, 2, 3, 4, 5, 6, 7}, ""},
        ResolveCase{{false, {3}}, 0x8076, ExitSucceeded, {3}, ""},
        ResolveCase{{false, {0, 15}}, 0x8070, ExitSucceeded, {0, 15}, ""},
        ResolveCase{{false, {4}},
                    0x8076,
                    ExitBadInput,
                    {},
                    "board 2 has 4 channels (0 to 3); there is no channel 4"},
        ResolveCase{{false, {1, 12}}, 0x8072, ExitBadInput, {}, "there is no channel 12"},
        ResolveCase{{false, {0}},
                    0x8065,
                    ExitBadInput,
                    {},
                    "board 2 (product ID 0x8065) has no channel count this program knows"},
        ResolveCase{{true, {}}, 0x8065, ExitBadInput, {}, "has no channel count"}));

// --- the table file ------------------------------------------------------------------------

class TableFiles : public ::testing::Test
{
protected:
    // Each test gets its own new folder under gtest's temporary directory.
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::path(::testing::TempDir()) / "calctl-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, which is why it is given pattern's
        // writable buffer. nullptr means no folder was made, and the test stops.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fFolder = pattern;
    }
    void TearDown() override
    {
        // The error_code overload keeps remove_all from throwing during teardown; a folder that
        // cannot be removed is simply left behind.
        std::error_code ignored;
        std::filesystem::remove_all(fFolder, ignored);
    }
    // Builds a path inside the test's folder and converts it to the String type the checks take.
    String Name(const char *name) const { return Utf8ToString((fFolder / name).string()); }

    std::filesystem::path fFolder;
};

TEST_F(TableFiles, MustOpenForReading)
{
    // An empty file is enough, since the check only has to open it for reading.
    std::FILE *f = std::fopen((fFolder / "Cal.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::filesystem::create_directory(fFolder / "folder");

    // Each refusal's message quotes the name, then gives the error number and the system's text
    // for it, which the fragments match. The number is 2 for a missing name or a missing folder on
    // the way, 21 for a directory, and 20 when a regular file stands where a folder should be.
    ExpectOutcome(calctl::CheckTableFileReadable(Name("Cal.txt")), ExitSucceeded, "");
    ExpectOutcome(calctl::CheckTableFileReadable(Name("missing.txt")), ExitBadInput,
                  "missing.txt', error 2: No such file or directory");
    ExpectOutcome(calctl::CheckTableFileReadable(Name("folder")), ExitBadInput,
                  "folder', error 21: Is a directory");
    ExpectOutcome(calctl::CheckTableFileReadable(Name("missing/Cal.txt")), ExitBadInput,
                  "error 2:");
    // Cal.txt exists as a file, so using it as a folder fails with error 20 rather than the 2 of a
    // missing folder.
    ExpectOutcome(calctl::CheckTableFileReadable(Name("Cal.txt/Cal.txt")), ExitBadInput,
                  "error 20: Not a directory");
    // An empty name is refused as missing and is still quoted, as ''.
    ExpectOutcome(calctl::CheckTableFileReadable(u""), ExitBadInput, "'', error 2:");
}

// --- the other numbers, the meter's resource and its readings ---------------------------

using ParseNumber = Outcome (*)(const String &, uint32_t &);

// One row for any of the decimal parsers sharing the ParseNumber signature; `what` labels the
// parser in failure output.
struct NumberCase
{
    const char *what;
    ParseNumber parse;
    const char *text;
    int status;
    uint32_t value;
    const char *fragment;
};

class Numbers : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(Numbers, AreDecimalWithinTheirBounds)
{
    const NumberCase &c = GetParam();
    uint32_t value = 99;
    ExpectOutcome(c.parse(Str(c.text), value), c.status, c.fragment);
    EXPECT_EQ(value, c.status == ExitSucceeded ? c.value : 99) << c.what << " " << c.text;
}

// Each helper fixes the parser and the message fragment it must give, so the table lists only
// text, status and value. The value defaults to 0 because it is ignored on refusal.
NumberCase Pause(const char *text, int status, uint32_t value = 0)
{
    return {"pause", calctl::ParsePause,
            text,    status,
            value,   "is not a number of milliseconds, 0 to 60000"};
}
NumberCase Readings(const char *text, int status, uint32_t value = 0)
{
    return {"readings", calctl::ParseReadingCount,         text, status,
            value,      "is not a number from 1 to 100000"};
}
NumberCase Points(const char *text, int status, uint32_t value = 0)
{
    return {"points", calctl::ParseSweepPoints,   text, status,
            value,    "is not a number from 2 to 4097"};
}
// The route's accepted range is the whole of uint32_t, as its message states.
NumberCase Route(const char *text, int status, uint32_t value = 0)
{
    return {"route", calctl::ParseRoute,
            text,    status,
            value,   "is not a scanner channel (0 to 4294967295)"};
}

// Bounds are inclusive at both ends: pause 0 to 60000, readings 1 to 100000, points 2 to 4097,
// route 0 to 4294967295. One past each end is refused, as are an empty text, a unit suffix, a sign
// and a decimal point. So is a route written with "@" or parentheses, and 4294967296, which does
// not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Texts, Numbers,
    ::testing::Values(Pause("0", ExitSucceeded, 0), Pause("60000", ExitSucceeded, 60000),
                      Pause("60001", ExitBadInput), Pause("", ExitBadInput),
                      Pause("1s", ExitBadInput), Pause("-1", ExitBadInput),
                      Readings("1", ExitSucceeded, 1), Readings("100000", ExitSucceeded, 100000),
                      Readings("0", ExitBadInput), Readings("100001", ExitBadInput),
                      Readings("", ExitBadInput), Readings("x", ExitBadInput),
                      Route("101", ExitSucceeded, 101), Route("0", ExitSucceeded, 0),
                      Route("4294967295", ExitSucceeded, 4294967295u),
                      Route("4294967296", ExitBadInput), Route("99999999999", ExitBadInput),
                      Route("@101", ExitBadInput), Route("(@101)", ExitBadInput),
                      Route("", ExitBadInput), Points("2", ExitSucceeded, 2),
                      Points("4097", ExitSucceeded, 4097), Points("1", ExitBadInput),
                      Points("4098", ExitBadInput), Points("17.0", ExitBadInput)));

struct NplcCase
{
    const char *text;
    int status;
    double nplc;
};

class Nplc : public ::testing::TestWithParam<NplcCase>
{
};

TEST_P(Nplc, IsAPositiveNumberUpTo1000)
{
    const NplcCase &c = GetParam();
    // 99 lies inside the accepted range, but no passing text here parses to it, so it still marks
    // an untouched output.
    double nplc = 99;
    ExpectOutcome(calctl::ParseNplc(Str(c.text), nplc), c.status,
                  "is not a number of power-line cycles above 0, at most 1000");
    // Exact comparison holds because each accepted text and its expected literal are the same
    // decimal value, which both round to the same double.
    EXPECT_EQ(nplc, c.status == ExitSucceeded ? c.nplc : 99) << c.text;
}

// Accepted values are above 0 and at most 1000, written with an exponent or a leading dot if
// wished. Zero, negatives, values past 1000 such as 9.9E37, text that overflows a double, nan, inf
// and surrounding spaces are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, Nplc,
    ::testing::Values(NplcCase{"1", ExitSucceeded, 1}, NplcCase{"0.02", ExitSucceeded, 0.02},
                      NplcCase{"10", ExitSucceeded, 10}, NplcCase{"1E-1", ExitSucceeded, 0.1},
                      NplcCase{"1000", ExitSucceeded, 1000}, NplcCase{".5", ExitSucceeded, 0.5},
                      NplcCase{"1000.1", ExitBadInput, 0}, NplcCase{"0", ExitBadInput, 0},
                      NplcCase{"0.0", ExitBadInput, 0}, NplcCase{"-1", ExitBadInput, 0},
                      NplcCase{"", ExitBadInput, 0}, NplcCase{"abc", ExitBadInput, 0},
                      NplcCase{" 1", ExitBadInput, 0}, NplcCase{"1 ", ExitBadInput, 0},
                      NplcCase{"9.9E37", ExitBadInput, 0}, NplcCase{"1e400", ExitBadInput, 0},
                      NplcCase{"nan", ExitBadInput, 0}, NplcCase{"inf", ExitBadInput, 0}));

// The names themselves are meter::CheckResource's (tests/meter): here, that a refused one is
// bad input, said as the meter's check says it.
TEST(MeterResources, RefusedAreBadInput)
{
    // A TCPIP socket resource name is accepted, leaving an empty message.
    ExpectOutcome(calctl::CheckResource(u"TCPIP::127.0.0.1::5025::SOCKET"), ExitSucceeded, "");
    // The fragment ends at ": " because the meter's own reason follows it and is not fixed here.
    ExpectOutcome(calctl::CheckResource(u"bogus"), ExitBadInput,
                  "meter 'bogus' is not a resource name: ");
}

TEST(Readings, AreTheShortestTextThatReadsBackTheSame)
{
    // Each pair is a value and its shortest text. 0.1 + 0.2 is not exactly 0.3, so it needs
    // seventeen significant digits; whole numbers drop their point, and 1e-7 is written with an
    // exponent of two digits.
    const std::pair<double, const char *> cases[] = {
        {1.2345678, "1.2345678"},          {-0.5, "-0.5"}, {0.0, "0"},
        {-5.000123, "-5.000123"},          {10.0, "10"},   {1e-7, "1e-07"},
        {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto &[volts, text] : cases) {
        EXPECT_EQ(StringToUtf8(calctl::ReadingText(volts)), text);
        // The text must read back to the very same double, the round trip the test's name asks
        // for.
        EXPECT_EQ(std::strtod(text, nullptr), volts) << text;
    }
}

TEST(Readings, MayTakeTheIntegrationTimeAt50HzOnTopOfTheAllowance)
{
    using std::chrono::milliseconds;
    // One power-line cycle at 50 Hz is 20 ms, added to the 2000 ms allowance to give 2020. 100
    // cycles are 2000 ms with no allowance. 1000 cycles are 20000 plus 2000. The 0.02 cycles below
    // are 0.4 ms.
    EXPECT_EQ(meter::ReadTimeout(1, milliseconds(2000)), milliseconds(2020));
    EXPECT_EQ(meter::ReadTimeout(100, milliseconds(0)), milliseconds(2000));
    EXPECT_EQ(meter::ReadTimeout(1000, milliseconds(2000)), milliseconds(22000));
    // Part of a millisecond counts as a whole one.
    EXPECT_EQ(meter::ReadTimeout(0.02, milliseconds(2000)), milliseconds(2001));
}

// --- calibrate and verify ------------------------------------------------------------------

TEST(RunSettings, MethodToleranceSettleAndTimeout)
{
    // method starts at TwoPoint, so the first parse must change it to Multipoint to pass.
    autocal::Method method = autocal::Method::TwoPoint;
    ExpectOutcome(calctl::ParseMethod(u"multipoint", method), ExitSucceeded, "");
    EXPECT_EQ(method, autocal::Method::Multipoint);
    ExpectOutcome(calctl::ParseMethod(u"two-point", method), ExitSucceeded, "");
    EXPECT_EQ(method, autocal::Method::TwoPoint);
    // Names are matched exactly: capitals, a digit in place of "two" and an empty text are
    // refused.
    for (const char16_t *bad : {u"Multipoint", u"2-point", u""})
        ExpectOutcome(calctl::ParseMethod(bad, method), ExitBadInput,
                      "is neither multipoint nor two-point");

    struct Case
    {
        const char16_t *text;
        int status;
        double tolerance;
        long long settleMs;
    };
    // One text feeds both ParseTolerance and ParseSettle, and a settleMs of -1 marks a text that
    // settle refuses. "0" is refused as a tolerance, which must be above 0, but taken as a settle
    // of 0 ms. Settle is in seconds, so 0.25 gives 250 ms and 60 gives 60000.
    for (const Case &c : {Case{u"1", ExitSucceeded, 1, 1000},
                          Case{u"0.25", ExitSucceeded, 0.25, 250},
                          Case{u"2E0", ExitSucceeded, 2, 2000}, Case{u"60", ExitSucceeded, 60, 60000},
                          Case{u"0", ExitBadInput, 0, 0}, Case{u"-1", ExitBadInput, 0, -1},
                          Case{u"1s", ExitBadInput, 0, -1}, Case{u"", ExitBadInput, 0, -1}}) {
        SCOPED_TRACE(StringToUtf8(c.text));
        double tolerance = 99;
        ExpectOutcome(calctl::ParseTolerance(c.text, tolerance), c.status,
                      "is not a number of steps above 0, at most 1000");
        EXPECT_EQ(tolerance, c.status == ExitSucceeded ? c.tolerance : 99);
        std::chrono::milliseconds settle{99};
        const bool settles = c.settleMs >= 0;
        ExpectOutcome(calctl::ParseSettle(c.text, settle), settles ? ExitSucceeded : ExitBadInput,
                      "is not a number of seconds, 0 to 60");
        EXPECT_EQ(settle.count(), settles ? c.settleMs : 99);
    }
    std::chrono::milliseconds timeout{0};
    // 61 seconds is past settle's upper bound of 60.
    ExpectOutcome(calctl::ParseSettle(u"61", timeout), ExitBadInput, "0 to 60");
    // The meter timeout takes 100 to 600000 inclusive; one below or one above is refused.
    ExpectOutcome(calctl::ParseMeterTimeout(u"100", timeout), ExitSucceeded, "");
    ExpectOutcome(calctl::ParseMeterTimeout(u"99", timeout), ExitBadInput, "100 to 600000");
    ExpectOutcome(calctl::ParseMeterTimeout(u"600001", timeout), ExitBadInput, "100 to 600000");
    autocal::RouteSpec route;
    // "ask" selects routing by the operator. "switch" is refused with a message that names the
    // --route option.
    ExpectOutcome(calctl::ParseRouting(u"ask", route), ExitSucceeded, "");
    EXPECT_EQ(route.kind, autocal::RouteKind::Operator);
    ExpectOutcome(calctl::ParseRouting(u"switch", route), ExitBadInput, "--route takes");
}

TEST(RunTexts, ProgressBar)
{
    using std::chrono::milliseconds;

    // channelIndex is counted from zero, while channel is the channel's own number.
    autocal::Progress p;
    p.channel = 7;
    p.channelIndex = 7;
    p.channelCount = 16;
    p.phase = autocal::Phase::AsLeft;
    p.fraction = 0.5;
    p.left = milliseconds(32000);
    // Width 10 at fraction 0.5 gives five '#' and five '.'. The percent is padded to four
    // characters after a space. channelIndex 7 is shown as 8 of 16, and 32000 ms left as 0:32.
    EXPECT_EQ(StringToUtf8(calctl::ProgressBar(p, 10)),
              "[#####.....]  50%  channel 7 (8 of 16), as-left, 0:32 left");
    p.fraction = 1.2; // never beyond the bar
    // A fraction of 1.2 fills all four cells and reads 100%. The first 12 characters cover the
    // bar, the percent and the space after it.
    EXPECT_EQ(StringToUtf8(calctl::ProgressBar(p, 4)).substr(0, 12), "[####] 100% ");
}

TEST(RecordSettings, OperatorTemperatureAndDates)
{
    // The name's rules are records::ParseOperator's (tests/records); here, the text both ways.
    String name;
    // A name with a non-ASCII letter passes and comes back unchanged.
    ExpectOutcome(calctl::ParseOperator(u"A. Technici\u00E6n", name), ExitSucceeded, "");
    EXPECT_EQ(name, u"A. Technici\u00E6n");
    // The refusal quotes the text as given, newline included.
    ExpectOutcome(calctl::ParseOperator(u"two\nlines", name), ExitBadInput,
                  "operator 'two\nlines' is not a name of 1 to 100 characters on one line");

    double celsius = 0;
    // The range -50 to 100 is inclusive at both ends; 100.1, an empty text and a unit suffix are
    // refused. celsius is compared only for accepted texts.
    for (const auto &[text, ok, value] :
         {std::tuple{u"23", true, 23.0}, std::tuple{u"22.5", true, 22.5},
          std::tuple{u"-50", true, -50.0}, std::tuple{u"100", true, 100.0},
          std::tuple{u"100.1", false, 0.0}, std::tuple{u"", false, 0.0},
          std::tuple{u"23C", false, 0.0}}) {
        SCOPED_TRACE(StringToUtf8(text));
        ExpectOutcome(calctl::ParseTemperature(text, celsius), ok ? ExitSucceeded : ExitBadInput,
                      "is not a number of degrees Celsius, -50 to 100");
        if (ok) {
            EXPECT_EQ(celsius, value);
        }
    }

    struct DateCase
    {
        const char16_t *text;
        bool date;
        bool since;
    };
    // ParseDate takes only a real calendar date with a four-digit year and a two-digit month and
    // day, so 29 February passes only in a leap year and a 31st in a 30-day month fails.
    // ParseSince takes the same dates, and also a date joined by "T" to hours and minutes with
    // optional seconds. Hour 24, a space in place of "T" and a trailing "Z" are refused.
    for (const DateCase &c :
         {DateCase{u"2026-12-16", true, true}, DateCase{u"2024-02-29", true, true},
          DateCase{u"2026-02-29", false, false}, DateCase{u"2026-13-01", false, false},
          DateCase{u"2026-04-31", false, false}, DateCase{u"2026-1-01", false, false},
          DateCase{u"16.12.2026", false, false}, DateCase{u"", false, false},
          DateCase{u"2026-12-16T08:00", false, true},
          DateCase{u"2026-12-16T08:00:59", false, true},
          DateCase{u"2026-12-16T24:00", false, false},
          DateCase{u"2026-12-16 08:00", false, false},
          DateCase{u"2026-12-16T08:00Z", false, false}}) {
        SCOPED_TRACE(StringToUtf8(c.text));
        // Both parsers write value, but it is never checked; only the outcome is.
        std::string value;
        ExpectOutcome(calctl::ParseDate(c.text, value), c.date ? ExitSucceeded : ExitBadInput,
                      "is not a date YYYY-MM-DD");
        ExpectOutcome(calctl::ParseSince(c.text, value), c.since ? ExitSucceeded : ExitBadInput,
                      "is not a date YYYY-MM-DD or a UTC time");
    }
}

} // namespace
