#include "calwriter/CalLogic.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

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

TEST(Captions, Channel)
{
    EXPECT_EQ(ChannelCaption(0), u"Ch 0");
    EXPECT_EQ(ChannelCaption(15), u"Ch 15");
}

TEST(ExeFolder, UpToAndIncludingTheLastSeparator)
{
    EXPECT_EQ(ExeFolder(u"/opt/harlune/harlune-cal"), u"/opt/harlune/");
    EXPECT_EQ(ExeFolder(u"/harlune-cal"), u"/");
    EXPECT_EQ(ExeFolder(u"bin/"), u"bin/");
    EXPECT_EQ(ExeFolder(u"harlune-cal"), u"");
}

} // namespace
