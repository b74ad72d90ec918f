// The batched mode's list of pending changes and the text of a count, without Qt.
#include "dacdirect/DACChanges.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Changes as (channel, count) pairs: {{3, 4096}, {1, 255}} is channel 3 at 4096, then
// channel 1 at 255.
using Pairs = std::vector<std::pair<int, int>>;

// Copies the list into plain pairs in its own iteration order, so that EXPECT_EQ can compare the
// result with a literal and print both sides when they differ.
Pairs Flatten(const TDACChangeList &list)
{
    Pairs out;
    for (const TDACChange &c : list)
        out.emplace_back(c.Channel, c.Counts);
    return out;
}

// The name becomes the test's suffix through the generator lambda below; moves are fed to
// RecordChange in order, and expected is the whole list afterwards.
struct RecordCase
{
    const char *name;
    Pairs moves;
    Pairs expected;
};

// Thirty-two moves: first channels 15 down to 0 with the count equal to the channel, then 0 up to
// 15 with 100 plus the channel.
Pairs EverySixteenTwice()
{
    Pairs moves;
    for (int ch = 15; ch >= 0; --ch)
        moves.emplace_back(ch, ch);
    for (int ch = 0; ch < 16; ++ch)
        moves.emplace_back(ch, 100 + ch);
    return moves;
}

// First-change order from the first pass with the second pass's counts: channel 15 at 115 leads
// and channel 0 at 100 ends the list.
Pairs EverySixteenLatest()
{
    Pairs expected;
    for (int ch = 15; ch >= 0; --ch)
        expected.emplace_back(ch, 100 + ch);
    return expected;
}

class RecordChanges : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(RecordChanges, KeepOneRecordPerChannelInFirstChangeOrder)
{
    TDACChangeList list;
    // The casts to uint16_t keep each value, since every channel and count in the cases lies in
    // 0..0xFFFF.
    for (const auto &[channel, count] : GetParam().moves)
        RecordChange(list, static_cast<uint16_t>(channel), static_cast<uint16_t>(count));
    EXPECT_EQ(Flatten(list), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, RecordChanges,
    ::testing::Values(RecordCase{"OneChange", {{5, 0x1234}}, {{5, 0x1234}}},
                      RecordCase{"CountZeroOnChannelZeroIsAChange", {{0, 0}}, {{0, 0}}},
                      RecordCase{
                          "TheLatestCountWins", {{7, 1}, {7, 2}, {7, 0xFFFF}}, {{7, 0xFFFF}}},
                      RecordCase{"AChannelChangedAgainKeepsItsPlace",
                                 {{3, 0x1000}, {1, 0x00FF}, {3, 0x2000}},
                                 {{3, 0x2000}, {1, 0x00FF}}},
                      RecordCase{"OrderOfFirstChangeNotOfChannelNumber",
                                 {{15, 1}, {0, 2}, {8, 3}},
                                 {{15, 1}, {0, 2}, {8, 3}}},
                      RecordCase{"SixteenChannelsEachTwiceGiveSixteenRecords", EverySixteenTwice(),
                                 EverySixteenLatest()}),
    [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.name); });

TEST(CountCaption, IsFourUpperCaseHexadecimalDigits)
{
    // Leading zeros pad each count to four digits and the letters are upper case: 0xF gives
    // "000F".
    const std::pair<uint16_t, std::u16string> cases[] = {{0, u"0000"},      {0xF, u"000F"},
                                                         {0xFF, u"00FF"},   {0x1000, u"1000"},
                                                         {0xABCD, u"ABCD"}, {0xFFFF, u"FFFF"}};
    for (const auto &[count, caption] : cases)
        EXPECT_EQ(CountCaption(count), caption) << count;
}

} // namespace
