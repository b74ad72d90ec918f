// harlune-calctl's checks, without a process or a board: counts, ranges, device indices and the
// other numbers, channel lists, the exit status of a refused board and the table file check.
#include "calctl/Arguments.h"
#include "device/OutputRanges.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using calctl::Checked;
using calctl::ExitBadInput;
using calctl::ExitFailed;
using calctl::ExitSucceeded;

// That a check passed (ExitSucceeded), or was refused with `status` and a message holding
// `fragment`.
template <class R> void ExpectStatus(const R &r, int status, const std::string &fragment)
{
    if (r.Ok()) {
        EXPECT_EQ(status, ExitSucceeded) << "passed";
        return;
    }
    EXPECT_EQ(r.Error().status, status) << r.Error().message;
    EXPECT_NE(r.Error().message.find(fragment), std::string::npos) << r.Error().message;
}

// --- numbers: counts, ranges, device indices and the options' values ------------------------

// Every check of a text that gives a number, its value as a double (exact for all of them).
using NumberParse = std::function<Checked<double>(const std::string &)>;

template <class F> NumberParse AsNumber(F parse)
{
    return [parse](const std::string &text) -> Checked<double> {
        const auto r = parse(text);
        if (!r)
            return platform::Fail(r.Error());
        return static_cast<double>(*r);
    };
}

// A check that gives a duration, its value in milliseconds.
template <class F> NumberParse AsMilliseconds(F parse)
{
    return AsNumber([parse](const std::string &text) -> Checked<long long> {
        const auto r = parse(text);
        if (!r)
            return platform::Fail(r.Error());
        return static_cast<long long>(r->count());
    });
}

struct NumberCase
{
    const char *what;
    NumberParse parse;
    std::string text;
    int status;
    double value;         // when it passes
    std::string fragment; // of the message, when it is refused
};

void PrintTo(const NumberCase &c, std::ostream *os)
{
    *os << c.what << " '" << c.text << "'";
}

class Numbers : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(Numbers, AreTakenWithinTheirBoundsOrRefusedAsBadInput)
{
    const NumberCase &c = GetParam();
    const Checked<double> r = c.parse(c.text);
    ExpectStatus(r, c.status, c.fragment);
    if (r && c.status == ExitSucceeded) {
        EXPECT_EQ(*r, c.value);
    }
}

// A case of `parse`: passing with `value`, or refused as bad input with `fragment`.
NumberCase Passes(const char *what, NumberParse parse, std::string text, double value)
{
    return {what, std::move(parse), std::move(text), ExitSucceeded, value, ""};
}
NumberCase Refused(const char *what, NumberParse parse, std::string text, std::string fragment)
{
    return {what, std::move(parse), std::move(text), ExitBadInput, 0, std::move(fragment)};
}

// Counts are hexadecimal as the windows show them, held to 16 bits.
const NumberParse kCount = AsNumber([](const std::string &t) { return calctl::ParseCount(t); });
NumberCase Count(const char *text, double value)
{
    return Passes("count", kCount, text, value);
}
NumberCase BadCount(const char *text, const char *fragment)
{
    return Refused("count", kCount, text, fragment);
}

// Table counts are what CalMaker takes: any 32-bit count.
const NumberParse kTableCount =
    AsNumber([](const std::string &t) { return calctl::ParseTableCount(t, "LOW"); });
NumberCase TableCount(const char *text, double value)
{
    return Passes("table count", kTableCount, text, value);
}
NumberCase BadTableCount(const char *text)
{
    return Refused("table count", kTableCount, text,
                   std::string("LOW '") + text + "' is not hexadecimal");
}

// An output range by its name, or with +- for the sign: its index.
const NumberParse kRange = AsNumber([](const std::string &t) { return calctl::ParseRange(t); });
NumberCase Range(const char *text, double index)
{
    return Passes("range", kRange, text, index);
}
NumberCase BadRange(const char *text)
{
    return Refused("range", kRange, text,
                   "is not an output range: 0-5V, \xC2\xB1"
                   "5V (or +-5V), 0-10V or \xC2\xB1"
                   "10V (or +-10V)");
}

// Decimal numbers within their bounds.
NumberCase Decimal(const char *what, NumberParse parse, const char *fragment, const char *text,
                   int status, double value = 0)
{
    return status == ExitSucceeded ? Passes(what, std::move(parse), text, value)
                                   : Refused(what, std::move(parse), text, fragment);
}
NumberCase Board(const char *text, int status, double value = 0)
{
    return Decimal("board", AsNumber([](const std::string &t) { return calctl::ParseBoardIndex(t); }),
                   "is not a device index (0 to 31)", text, status, value);
}
NumberCase Pause(const char *text, int status, double value = 0)
{
    return Decimal("pause", AsNumber([](const std::string &t) { return calctl::ParsePause(t); }),
                   "is not a number of milliseconds, 0 to 60000", text, status, value);
}
NumberCase Readings(const char *text, int status, double value = 0)
{
    return Decimal("readings",
                   AsNumber([](const std::string &t) { return calctl::ParseReadingCount(t); }),
                   "is not a number from 1 to 100000", text, status, value);
}
NumberCase Points(const char *text, int status, double value = 0)
{
    return Decimal("points",
                   AsNumber([](const std::string &t) { return calctl::ParseSweepPoints(t); }),
                   "is not a number from 2 to 4097", text, status, value);
}
NumberCase Route(const char *text, int status, double value = 0)
{
    return Decimal("route", AsNumber([](const std::string &t) { return calctl::ParseRoute(t); }),
                   "is not a scanner channel (0 to 4294967295)", text, status, value);
}
NumberCase Timeout(const char *text, int status, double ms = 0)
{
    return Decimal("timeout", AsMilliseconds(calctl::ParseMeterTimeout),
                   "is not a number of milliseconds, 100 to 600000", text, status, ms);
}

// Numbers as SCPI writes them, within their bounds.
NumberCase Nplc(const char *text, int status, double value = 0)
{
    return Decimal("NPLC", calctl::ParseNplc,
                   "is not a number of power-line cycles above 0, at most 1000", text, status,
                   value);
}
NumberCase Tolerance(const char *text, int status, double value = 0)
{
    return Decimal("tolerance", calctl::ParseTolerance,
                   "is not a number of steps above 0, at most 1000", text, status, value);
}
NumberCase Settle(const char *text, int status, double ms = 0)
{
    return Decimal("settle", AsMilliseconds(calctl::ParseSettle),
                   "is not a number of seconds, 0 to 60", text, status, ms);
}
NumberCase Temperature(const char *text, int status, double value = 0)
{
    return Decimal("temperature", calctl::ParseTemperature,
                   "is not a number of degrees Celsius, -50 to 100", text, status, value);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Numbers,
    ::testing::Values(
        Count("8000", 0x8000), Count("$8000", 0x8000), Count("0x8000", 0x8000),
        Count("0X8000", 0x8000), Count("FFFF", 0xFFFF), Count("ffff", 0xFFFF), Count("0", 0),
        Count("7FE", 0x07FE),
        // Leading zeros are not digits that count, as in CalMaker's boxes.
        Count("00000000FFFF", 0xFFFF), BadCount("10000", "above FFFF"),
        BadCount("7FFFFFFF", "above FFFF"),
        // Eight digits above 7FFFFFFF wrap to negative in the conversion.
        BadCount("FFFFFFFF", "above FFFF"), BadCount("123456789", "not hexadecimal"),
        BadCount("", "count '' is not hexadecimal"), BadCount("$", "not hexadecimal"),
        BadCount("0x", "not hexadecimal"), BadCount("xyz", "count 'xyz' is not hexadecimal"),
        BadCount("-1", "not hexadecimal"), BadCount("+1", "not hexadecimal"),
        BadCount(" 8000", "not hexadecimal"), BadCount("8000 ", "not hexadecimal"),
        BadCount("$$8000", "not hexadecimal"), BadCount("0x$8000", "not hexadecimal"),
        BadCount("$0x8000", "not hexadecimal")));

INSTANTIATE_TEST_SUITE_P(
    TableCounts, Numbers,
    ::testing::Values(TableCount("7FE", 0x7FE), TableCount("$F801", 0xF801),
                      TableCount("0x0", 0),
                      // Not held to 16 bits: CalMaker makes a table from any 32-bit counts.
                      TableCount("10000", 0x10000), TableCount("7FFFFFFF", 0x7FFFFFFF),
                      TableCount("80000000", INT32_MIN), TableCount("FFFFFFFF", -1),
                      BadTableCount("100000000"), BadTableCount(""), BadTableCount("g"),
                      BadTableCount("-7FE")));

INSTANTIATE_TEST_SUITE_P(
    Ranges, Numbers,
    ::testing::Values(Range("0-5V", 0),
                      Range("\xC2\xB1"
                            "5V",
                            1),
                      Range("0-10V", 2),
                      Range("\xC2\xB1"
                            "10V",
                            3),
                      Range("+-5V", 1), Range("+-10V", 3), BadRange(""), BadRange("5V"),
                      BadRange("0-5v"), BadRange("0-5"), BadRange(" 0-5V"), BadRange("0-5V "),
                      BadRange("\xC2\xB1"
                               "7V"),
                      BadRange("+-0-5V"), BadRange("-+5V"), BadRange("+5V"), BadRange("1")));

INSTANTIATE_TEST_SUITE_P(
    Decimals, Numbers,
    ::testing::Values(Board("0", ExitSucceeded, 0), Board("31", ExitSucceeded, 31),
                      Board("07", ExitSucceeded, 7), Board("32", ExitBadInput),
                      Board("100", ExitBadInput), Board("-1", ExitBadInput),
                      Board("", ExitBadInput), Board("x", ExitBadInput), Board("1.", ExitBadInput),
                      Board("$1", ExitBadInput), Pause("0", ExitSucceeded, 0),
                      Pause("60000", ExitSucceeded, 60000), Pause("60001", ExitBadInput),
                      Pause("", ExitBadInput), Pause("1s", ExitBadInput), Pause("-1", ExitBadInput),
                      Readings("1", ExitSucceeded, 1), Readings("100000", ExitSucceeded, 100000),
                      Readings("0", ExitBadInput), Readings("100001", ExitBadInput),
                      Readings("", ExitBadInput), Readings("x", ExitBadInput),
                      Route("101", ExitSucceeded, 101), Route("0", ExitSucceeded, 0),
                      Route("4294967295", ExitSucceeded, 4294967295u),
                      Route("4294967296", ExitBadInput), Route("99999999999", ExitBadInput),
                      Route("@101", ExitBadInput), Route("(@101)", ExitBadInput),
                      Route("", ExitBadInput), Points("2", ExitSucceeded, 2),
                      Points("4097", ExitSucceeded, 4097), Points("1", ExitBadInput),
                      Points("4098", ExitBadInput), Points("17.0", ExitBadInput),
                      Timeout("100", ExitSucceeded, 100), Timeout("99", ExitBadInput),
                      Timeout("600001", ExitBadInput)));

INSTANTIATE_TEST_SUITE_P(
    ScpiNumbers, Numbers,
    ::testing::Values(
        Nplc("1", ExitSucceeded, 1), Nplc("0.02", ExitSucceeded, 0.02),
        Nplc("10", ExitSucceeded, 10), Nplc("1E-1", ExitSucceeded, 0.1),
        Nplc("1000", ExitSucceeded, 1000), Nplc(".5", ExitSucceeded, 0.5),
        Nplc("1000.1", ExitBadInput), Nplc("0", ExitBadInput), Nplc("0.0", ExitBadInput),
        Nplc("-1", ExitBadInput), Nplc("", ExitBadInput), Nplc("abc", ExitBadInput),
        Nplc(" 1", ExitBadInput), Nplc("1 ", ExitBadInput), Nplc("9.9E37", ExitBadInput),
        Nplc("1e400", ExitBadInput), Nplc("nan", ExitBadInput), Nplc("inf", ExitBadInput),
        Tolerance("1", ExitSucceeded, 1), Tolerance("0.25", ExitSucceeded, 0.25),
        Tolerance("2E0", ExitSucceeded, 2), Tolerance("60", ExitSucceeded, 60),
        Tolerance("0", ExitBadInput), Tolerance("-1", ExitBadInput),
        Tolerance("1s", ExitBadInput), Tolerance("", ExitBadInput),
        // The settle pause in seconds, kept in milliseconds; 0 is no pause.
        Settle("1", ExitSucceeded, 1000), Settle("0.25", ExitSucceeded, 250),
        Settle("2E0", ExitSucceeded, 2000), Settle("60", ExitSucceeded, 60000),
        Settle("0", ExitSucceeded, 0), Settle("-1", ExitBadInput), Settle("1s", ExitBadInput),
        Settle("", ExitBadInput), Settle("61", ExitBadInput),
        Temperature("23", ExitSucceeded, 23), Temperature("22.5", ExitSucceeded, 22.5),
        Temperature("-50", ExitSucceeded, -50), Temperature("100", ExitSucceeded, 100),
        Temperature("100.1", ExitBadInput), Temperature("", ExitBadInput),
        Temperature("23C", ExitBadInput)));

TEST(RangeNames, ReadBackAsTheirIndex)
{
    for (uint32_t i = 0; i < 4; ++i) {
        const Checked<uint32_t> index = calctl::ParseRange(device::RangeName(i));
        ASSERT_TRUE(index.Ok()) << i;
        EXPECT_EQ(*index, i);
    }
}

TEST(TableCountTexts, AreAtLeastFourUpperCaseDigits)
{
    EXPECT_EQ(calctl::TableCountText(0x7FE), "07FE");
    EXPECT_EQ(calctl::TableCountText(0xF801), "F801");
    EXPECT_EQ(calctl::TableCountText(0x10000), "10000");
    EXPECT_EQ(calctl::TableCountText(-1), "FFFFFFFF");
}

// --- channels ----------------------------------------------------------------------------

struct ChannelListCase
{
    const char *text;
    int status;
    bool all;
    std::vector<uint32_t> channels;
};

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
    const Checked<calctl::ChannelSelection> selection = calctl::ParseChannels(c.text);
    ExpectStatus(selection, c.status,
                 "are not \"all\" or a list such as 3 or 0,2,5 or 0-3 of channels 0 to 15");
    if (selection && c.status == ExitSucceeded) {
        EXPECT_EQ(selection->all, c.all) << c.text;
        EXPECT_EQ(selection->channels, c.channels) << c.text;
    }
}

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
    uint32_t queryResult;
    uint32_t productId;
    int status;
    const char *message;
};

class Boards : public ::testing::TestWithParam<BoardCase>
{
};

TEST_P(Boards, RefusedEndWithTheirStatus)
{
    const BoardCase &c = GetParam();
    const device::BoardCheck board =
        device::CheckBoard(c.index, c.mask, c.queryResult, c.productId);
    ASSERT_FALSE(board.Ok());
    const calctl::Refusal refusal = calctl::BoardRefused(board.Error());
    EXPECT_EQ(refusal.status, c.status);
    EXPECT_EQ(refusal.message, board.Error().reason);
    EXPECT_NE(refusal.message.find(c.message), std::string::npos) << refusal.message;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Boards,
    ::testing::Values(BoardCase{3, 0x5, 0, 0x8070, ExitBadInput, "no board at device index 3"},
                      BoardCase{2, 0x4, 7, 0x8070, ExitFailed, "board 2 did not answer: Error 7"},
                      BoardCase{5, 0x20, 0, 0x1234, ExitBadInput,
                                "the board at device index 5 (product ID 0x1234) is not one this "
                                "program serves"}));

struct ResolveCase
{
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
    const device::BoardCheck board = device::CheckBoard(2, 0x4, 0, c.productId);
    ASSERT_TRUE(board.Ok());
    const Checked<std::vector<uint32_t>> channels = calctl::ResolveChannels(c.selection, *board);
    ExpectStatus(channels, c.status, c.fragment);
    if (channels && c.status == ExitSucceeded) {
        EXPECT_EQ(*channels, c.channels);
    }
}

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
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::path(::testing::TempDir()) / "calctl-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fFolder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(fFolder, ignored);
    }
    std::string Name(const char *name) const { return (fFolder / name).string(); }

    std::filesystem::path fFolder;
};

TEST_F(TableFiles, MustOpenForReading)
{
    std::FILE *f = std::fopen((fFolder / "Cal.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::filesystem::create_directory(fFolder / "folder");

    ExpectStatus(calctl::CheckTableFileReadable(Name("Cal.txt")), ExitSucceeded, "");
    ExpectStatus(calctl::CheckTableFileReadable(Name("missing.txt")), ExitBadInput,
                 "missing.txt', error 2: No such file or directory");
    ExpectStatus(calctl::CheckTableFileReadable(Name("folder")), ExitBadInput,
                 "folder', error 21: Is a directory");
    ExpectStatus(calctl::CheckTableFileReadable(Name("missing/Cal.txt")), ExitBadInput,
                 "error 2:");
    ExpectStatus(calctl::CheckTableFileReadable(Name("Cal.txt/Cal.txt")), ExitBadInput,
                 "error 20: Not a directory");
    ExpectStatus(calctl::CheckTableFileReadable(""), ExitBadInput, "'', error 2:");
}

// --- the meter's resource ------------------------------------------------------------------

// The names themselves are meter::CheckResource's (tests/meter): here, that a refused one is
// bad input, said as the meter's check says it.
TEST(MeterResources, RefusedAreBadInput)
{
    ExpectStatus(calctl::CheckResource("TCPIP::127.0.0.1::5025::SOCKET"), ExitSucceeded, "");
    ExpectStatus(calctl::CheckResource("bogus"), ExitBadInput,
                 "meter 'bogus' is not a resource name: ");
}

// --gpib for a meter: the adapter's text for any resource, none needed but for GPIB; the
// adapter's own rules are meter::ParseGpibAdapter's (tests/meter).
TEST(MeterResources, AGpibMeterNeedsItsAdapter)
{
    struct Case
    {
        const char *resource;
        std::optional<std::string> adapter;
        int status;
        const char *said; // the adapter taken, or part of the refusal
    };
    for (const Case &c : {
             Case{"GPIB0::22::INSTR", "prologix:gw", ExitSucceeded, "prologix:gw"},
             Case{"GPIB0::22::INSTR", "prologix:/dev/ttyUSB0", ExitSucceeded,
                  "prologix:/dev/ttyUSB0"},
             Case{"TCPIP::127.0.0.1::5025::SOCKET", std::nullopt, ExitSucceeded, ""},
             Case{"TCPIP::127.0.0.1::5025::SOCKET", "prologix:gw", ExitSucceeded, "prologix:gw"},
             Case{"GPIB0::22::INSTR", std::nullopt, ExitBadInput,
                  "meter 'GPIB0::22::INSTR': a GPIB instrument is reached through an adapter"},
             Case{"GPIB0::22::INSTR", "", ExitBadInput, "--gpib: GPIB adapter \"\" is neither"},
             Case{"TCPIP::127.0.0.1::5025::SOCKET", "gw:1234", ExitBadInput, "--gpib: "},
         }) {
        SCOPED_TRACE(c.resource);
        const Checked<std::string> adapter = calctl::CheckGpibAdapter(c.resource, c.adapter);
        ExpectStatus(adapter, c.status, c.said);
        if (adapter) {
            EXPECT_EQ(*adapter, c.said);
        }
    }
}

// --- calibrate and verify ------------------------------------------------------------------

TEST(RunSettings, MethodAndRouting)
{
    const Checked<autocal::Method> multipoint = calctl::ParseMethod("multipoint");
    ASSERT_TRUE(multipoint.Ok());
    EXPECT_EQ(*multipoint, autocal::Method::Multipoint);
    const Checked<autocal::Method> twoPoint = calctl::ParseMethod("two-point");
    ASSERT_TRUE(twoPoint.Ok());
    EXPECT_EQ(*twoPoint, autocal::Method::TwoPoint);
    for (const char *bad : {"Multipoint", "2-point", ""})
        ExpectStatus(calctl::ParseMethod(bad), ExitBadInput, "is neither multipoint nor two-point");

    const Checked<autocal::RouteSpec> route = calctl::ParseRouting("ask");
    ASSERT_TRUE(route.Ok());
    EXPECT_EQ(route->kind, autocal::RouteKind::Operator);
    ExpectStatus(calctl::ParseRouting("switch"), ExitBadInput, "--route takes");
}

TEST(RecordSettings, OperatorAndDates)
{
    // The name's rules are records::ParseOperator's (tests/records); here, the text both ways.
    const Checked<std::string> name = calctl::ParseOperator("A. Technici\xC3\xA6n");
    ASSERT_TRUE(name.Ok());
    EXPECT_EQ(*name, "A. Technici\xC3\xA6n");
    ExpectStatus(calctl::ParseOperator("two\nlines"), ExitBadInput,
                 "operator 'two\nlines' is not a name of 1 to 100 characters on one line");

    struct DateCase
    {
        const char *text;
        bool date;
        bool since;
    };
    for (const DateCase &c :
         {DateCase{"2026-12-16", true, true}, DateCase{"2024-02-29", true, true},
          DateCase{"2026-02-29", false, false}, DateCase{"2026-13-01", false, false},
          DateCase{"2026-04-31", false, false}, DateCase{"2026-1-01", false, false},
          DateCase{"16.12.2026", false, false}, DateCase{"", false, false},
          DateCase{"2026-12-16T08:00", false, true}, DateCase{"2026-12-16T08:00:59", false, true},
          DateCase{"2026-12-16T24:00", false, false}, DateCase{"2026-12-16 08:00", false, false},
          DateCase{"2026-12-16T08:00Z", false, false}}) {
        SCOPED_TRACE(c.text);
        const Checked<std::string> date = calctl::ParseDate(c.text);
        ExpectStatus(date, c.date ? ExitSucceeded : ExitBadInput, "is not a date YYYY-MM-DD");
        if (date) {
            EXPECT_EQ(*date, c.text);
        }
        const Checked<std::string> since = calctl::ParseSince(c.text);
        ExpectStatus(since, c.since ? ExitSucceeded : ExitBadInput,
                     "is not a date YYYY-MM-DD or a UTC time");
        if (since) {
            EXPECT_EQ(*since, c.text);
        }
    }
}

} // namespace
