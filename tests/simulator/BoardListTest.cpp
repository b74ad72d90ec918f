#include "simulator/BoardList.h"

#include <gtest/gtest.h>

namespace {

struct Board
{
    uint32_t index;
    uint32_t productId;
    std::u16string name;
};

struct ValidCase
{
    const char *text;
    std::vector<Board> boards;
};

class ValidBoardList : public ::testing::TestWithParam<ValidCase>
{
};

TEST_P(ValidBoardList, AttachesTheListedBoards)
{
    const auto &c = GetParam();
    const auto r = sim::ParseBoardList(c.text);
    ASSERT_TRUE(r) << r.Reason();
    ASSERT_EQ(r->size(), c.boards.size());
    for (size_t i = 0; i < c.boards.size(); ++i) {
        EXPECT_EQ((*r)[i].index, c.boards[i].index);
        EXPECT_EQ((*r)[i].productId, c.boards[i].productId);
        EXPECT_EQ((*r)[i].name, c.boards[i].name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValidBoardList,
    ::testing::Values(
        ValidCase{"", {}}, ValidCase{"0=0x8070", {{0, 0x8070, u""}}},
        ValidCase{"0=0x8070:Bench A", {{0, 0x8070, u"Bench A"}}},
        // The name runs to the end of the entry, colons and equals signs included.
        ValidCase{"7=0x8076:a:b=c", {{7, 0x8076, u"a:b=c"}}},
        ValidCase{"5=0X807f:", {{5, 0x807F, u""}}},
        // Listed in any order, reported by index.
        ValidCase{"31=0xFFFFFFFF:top,2=0x1", {{2, 0x1, u""}, {31, 0xFFFFFFFF, u"top"}}},
        ValidCase{"3=0x8070:\xCE\xA9 \xF0\x9F\x94\x8C", {{3, 0x8070, u"\u03A9 \U0001F50C"}}},
        ValidCase{"09=0x8070", {{9, 0x8070, u""}}}));

struct MalformedCase
{
    const char *text;
    const char *reason; // part of the message
};

class MalformedBoardList : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(MalformedBoardList, AttachesNoBoardAndSaysWhy)
{
    const auto &c = GetParam();
    const auto r = sim::ParseBoardList(c.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.Reason().find(c.reason), std::string::npos) << r.Reason();
}

INSTANTIATE_TEST_SUITE_P(
    Values, MalformedBoardList,
    ::testing::Values(
        MalformedCase{"0=8070", "product ID \"8070\""}, MalformedCase{"0=0x", "product ID \"0x\""},
        MalformedCase{"0=0x123456789", "product ID"}, MalformedCase{"0=0x80G0", "product ID"},
        MalformedCase{"0=0x-1", "product ID"}, MalformedCase{"32=0x8070", "index \"32\""},
        MalformedCase{"-1=0x8070", "index \"-1\""}, MalformedCase{"=0x8070", "index \"\""},
        MalformedCase{"0 =0x8070", "index \"0 \""}, MalformedCase{"100=0x8070", "index"},
        MalformedCase{"0", "no \"=\""}, MalformedCase{"0=0x8070,", "empty entry"},
        MalformedCase{",0=0x8070", "empty entry"},
        MalformedCase{"0=0x8070,1=0x8071,0=0x8072", "index 0 is given twice"},
        MalformedCase{"0=0x8070:\xFF", "not valid UTF-8"},
        MalformedCase{"0=0x8070:\xC3", "not valid UTF-8"}));

TEST(BoardList, UnsetMeansOneDefaultBoard)
{
    const auto r = sim::BoardsFromEnvironment(nullptr);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].index, 0u);
    EXPECT_EQ((*r)[0].productId, 0x8070u);
    EXPECT_FALSE((*r)[0].name.empty());
}

TEST(BoardList, ChannelCountByProductId)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0x8070, 16},
                                                   {0x8071, 16},
                                                   {0x8078, 16},
                                                   {0x8079, 16},
                                                   {0x8072, 12},
                                                   {0x8073, 12},
                                                   {0x807A, 12},
                                                   {0x807B, 12},
                                                   {0x8074, 8},
                                                   {0x8075, 8},
                                                   {0x807C, 8},
                                                   {0x807D, 8},
                                                   {0x8076, 4},
                                                   {0x8077, 4},
                                                   {0x807E, 4},
                                                   {0x807F, 4},
                                                   // Product IDs without an entry: 16 channels.
                                                   {0x8060, 16},
                                                   {0x806F, 16},
                                                   {0x8080, 16},
                                                   {0x1234, 16},
                                                   {0, 16}};
    for (const auto &[pid, channels] : cases)
        EXPECT_EQ(sim::ChannelCount(pid), channels) << std::hex << pid;
}

} // namespace
