#include "CalLogic.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

struct ChannelCountCase
{
    uint32_t productId;
    int channels;
};

class ChannelCounts : public ::testing::TestWithParam<ChannelCountCase>
{
};

TEST_P(ChannelCounts, FollowTheProductId)
{
    const ChannelCountCase &c = GetParam();
    EXPECT_EQ(ChannelCountFor(c.productId), c.channels) << std::hex << "0x" << c.productId;
}

INSTANTIATE_TEST_SUITE_P(
    ProductIds, ChannelCounts,
    ::testing::Values(
        ChannelCountCase{0x8070, 16}, ChannelCountCase{0x8071, 16}, ChannelCountCase{0x8078, 16},
        ChannelCountCase{0x8079, 16}, ChannelCountCase{0x8072, 12}, ChannelCountCase{0x8073, 12},
        ChannelCountCase{0x807A, 12}, ChannelCountCase{0x807B, 12}, ChannelCountCase{0x8074, 8},
        ChannelCountCase{0x8075, 8}, ChannelCountCase{0x807C, 8}, ChannelCountCase{0x807D, 8},
        ChannelCountCase{0x8076, 4}, ChannelCountCase{0x8077, 4}, ChannelCountCase{0x807E, 4},
        ChannelCountCase{0x807F, 4},
        // The family's lower half has no channel count; neither has anything outside it.
        ChannelCountCase{0x8060, 0}, ChannelCountCase{0x8065, 0}, ChannelCountCase{0x806F, 0},
        ChannelCountCase{0x8080, 0}, ChannelCountCase{0x8000, 0}, ChannelCountCase{0x0070, 0},
        ChannelCountCase{0x18070, 0}, ChannelCountCase{0, 0}, ChannelCountCase{0xFFFFFFFF, 0}));

struct GridCase
{
    int length;
    std::array<int, 5> edges;
};

class Grid : public ::testing::TestWithParam<GridCase>
{
};

TEST_P(Grid, EdgesAreQuartersRoundedHalfToEven)
{
    const GridCase &c = GetParam();
    EXPECT_EQ(GridEdges(c.length), c.edges) << "length " << c.length;
}

INSTANTIATE_TEST_SUITE_P(Lengths, Grid,
                         ::testing::Values(
                             // The designed channel panel, 800 x 385: 192.5 goes to 192.
                             GridCase{800, {0, 200, 400, 600, 800}},
                             GridCase{385, {0, 96, 192, 289, 385}},
                             // 200.5 goes to 200, 601.5 to 602.
                             GridCase{802, {0, 200, 401, 602, 802}},
                             // 0.5 to 0, 1.5 to 2; 1.5 to 2, 4.5 to 4.
                             GridCase{2, {0, 0, 1, 2, 2}}, GridCase{6, {0, 2, 3, 4, 6}},
                             // The last edge is the length itself, not 4/4 of it rounded.
                             GridCase{1, {0, 0, 0, 1, 1}}, GridCase{0, {0, 0, 0, 0, 0}}));

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour)
{
    const struct
    {
        double value;
        int64_t rounded;
    } cases[] = {{0.5, 0},    {1.5, 2},   {2.5, 2},   {3.5, 4},
                 {-0.5, 0},   {-1.5, -2}, {-2.5, -2}, {2.4999, 2},
                 {2.5001, 3}, {-2.6, -3}, {7.0, 7},   {1e9 + 0.5, 1000000000}};
    for (const auto &c : cases)
        EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
}

TEST(Progress, SumsTheWeightsOfTheChosenActions)
{
    // An upload on channel 0 and an erase on channel 1.
    std::array<int, 16> chosen{actUploadFile, actJustErase};
    EXPECT_EQ(ProgressTotal(chosen), 58);
    chosen.fill(actUploadFile);
    EXPECT_EQ(ProgressTotal(chosen), 896);
    chosen.fill(actLeaveAlone);
    EXPECT_EQ(ProgressTotal(chosen), 0);
    chosen[4] = actOneToOne;
    EXPECT_EQ(ProgressTotal(chosen), 19);
    // A group with nothing selected adds nothing.
    chosen[5] = -1;
    chosen[6] = 4;
    EXPECT_EQ(ProgressTotal(chosen), 19);
}

TEST(Captions, ChannelAndError)
{
    EXPECT_EQ(ChannelCaption(0), u"Ch 0");
    EXPECT_EQ(ChannelCaption(15), u"Ch 15");
    EXPECT_EQ(ErrorCaption(7), u"Error 7");
    // Unsigned decimal, all ten digits, no sign.
    EXPECT_EQ(ErrorCaption(0xFFFFFFFFu), u"Error 4294967295");
    EXPECT_EQ(ErrorCaption(0x80000000u), u"Error 2147483648");
}

TEST(ExeFolder, UpToAndIncludingTheLastSeparator)
{
    EXPECT_EQ(ExeFolder(u"/opt/harlune/harlune-cal"), u"/opt/harlune/");
    EXPECT_EQ(ExeFolder(u"/harlune-cal"), u"/");
    EXPECT_EQ(ExeFolder(u"bin/"), u"bin/");
    EXPECT_EQ(ExeFolder(u"harlune-cal"), u"");
}

} // namespace
