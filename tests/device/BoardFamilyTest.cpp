// The board family (channels by product ID, flash sectors, error captions), the one check of a
// board the device library answers for, and the output ranges: pure, every case a row.
#include "device/BoardFamily.h"
#include "device/OutputRanges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct ChannelCountCase
{
    uint32_t productId;
    uint32_t channels;
};

class ChannelCounts : public ::testing::TestWithParam<ChannelCountCase>
{
};

// Each row runs as its own test. The product ID is streamed in hex, so a failing row names the ID
// the way the table writes it.
TEST_P(ChannelCounts, FollowTheProductId)
{
    const ChannelCountCase &c = GetParam();
    EXPECT_EQ(device::ChannelCountFor(c.productId), c.channels) << std::hex << "0x" << c.productId;
}

// In the upper half of the family, the count follows bits 1 and 2 of the ID and ignores bit 3. For
// example, 0x807A has those bits as 01, so like 0x8072 it gets 12. The rows 0x0070 and 0x18070
// show that the bits above the low 16 count: an ID does not match the family by its low half
// alone.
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

// Walks BoardFamily in order. Each kind must start one past the previous kind's last ID, with the
// first starting at CompatibleFamilyFirst. After the loop, next - 1 is the last kind's last ID,
// which must equal CompatibleFamilyLast. So the kinds tile the range with no gap or overlap.
TEST(Family, IsOneSpanWithoutGapsAndSixteenChannelsAtMost)
{
    uint32_t next = device::CompatibleFamilyFirst;
    for (const device::BoardKind &kind : device::BoardFamily) {
        EXPECT_EQ(kind.firstProductId, next);
        EXPECT_LE(kind.firstProductId, kind.lastProductId);
        next = kind.lastProductId + 1;
    }
    EXPECT_EQ(next - 1, device::CompatibleFamilyLast);
    EXPECT_EQ(device::MaxChannels, 16u);
    EXPECT_TRUE(device::IsCompatibleFamily(0x8060));
    EXPECT_TRUE(device::IsCompatibleFamily(0x807F));
    // The IDs one below and one above the span probe both edges of IsCompatibleFamily.
    EXPECT_FALSE(device::IsCompatibleFamily(0x805F));
    EXPECT_FALSE(device::IsCompatibleFamily(0x8080));
    // Below the family: no wrap-around makes it compatible.
    EXPECT_FALSE(device::IsCompatibleFamily(0));
}

// A channel c keeps its table in sectors 2c and 2c+1. For example, channel 15 gives 30 and 31, so
// the 16 channels use sectors 0 to 31.
TEST(Family, ChannelTablesLiveInTwoSectorsEach)
{
    EXPECT_EQ(device::FirstSectorOf(0), 0u);
    EXPECT_EQ(device::SecondSectorOf(0), 1u);
    EXPECT_EQ(device::FirstSectorOf(15), 30u);
    EXPECT_EQ(device::SecondSectorOf(15), 31u);
}

TEST(Family, ErrorCaptionsAndProductIds)
{
    // The captions print the number as unsigned decimal. With 0x80000000, the top bit must not
    // turn the number negative.
    EXPECT_EQ(device::ErrorCaption(7), "Error 7");
    // Unsigned decimal, all ten digits, no sign.
    EXPECT_EQ(device::ErrorCaption(0xFFFFFFFFu), "Error 4294967295");
    EXPECT_EQ(device::ErrorCaption(0x80000000u), "Error 2147483648");
    // ProductIdText writes "0x" and at least four uppercase hex digits. It pads 0x7F to "0x007F"
    // and widens past four digits when needed, as 0x18070 shows.
    EXPECT_EQ(device::ProductIdText(0x8070), "0x8070");
    EXPECT_EQ(device::ProductIdText(0x7F), "0x007F");
    EXPECT_EQ(device::ProductIdText(0x18070), "0x18070");
}

// --- the board check ---------------------------------------------------------------------

struct BoardCase
{
    const char *name;
    // The device index being checked, which is also the bit the check reads in mask.
    uint32_t index;
    // One bit per attached board, bit n for device index n.
    uint32_t mask;
    // 0 means the query succeeded. Any other value is the error the reason quotes through
    // ErrorCaption.
    uint32_t queryResult;
    uint32_t productId;
    bool ok;
    uint32_t channels;               // when ok
    device::BoardProblem::Kind kind; // when not
    const char *reason;              // when not
};

class Boards : public ::testing::TestWithParam<BoardCase>
{
};

TEST_P(Boards, MustBeAttachedAnsweringAndOfTheFamily)
{
    const BoardCase &c = GetParam();
    const device::BoardCheck board =
        device::CheckBoard(c.index, c.mask, c.queryResult, c.productId, "Board name");
    // ASSERT rather than EXPECT, so that when Ok() disagrees with the row, the branch below never
    // reads the side of the result that was not produced. A failing row streams its reason.
    ASSERT_EQ(board.Ok(), c.ok) << (board.Ok() ? std::string() : board.Error().reason);
    if (c.ok) {
        // The arrow reaches the board that was accepted: its index, product ID, channel count from
        // ChannelCountFor, and the name passed in.
        EXPECT_EQ(board->index, c.index);
        EXPECT_EQ(board->productId, c.productId);
        EXPECT_EQ(board->channelCount, c.channels);
        EXPECT_EQ(board->name, "Board name");
    } else {
        EXPECT_EQ(board.Error().kind, c.kind);
        EXPECT_EQ(board.Error().reason, c.reason);
    }
}

using K = device::BoardProblem::Kind;
// Index 32 with every mask bit set is still not attached, so an index past bit 31 is refused
// rather than shifted. A nonzero query result gives NoAnswer, and a product ID outside the span
// gives NotOfFamily. The last argument names each generated test after its row.
INSTANTIATE_TEST_SUITE_P(
    Answers, Boards,
    ::testing::Values(
        BoardCase{"Sixteen", 0, 0x1, 0, 0x8070, true, 16, {}, ""},
        BoardCase{"Twelve", 1, 0x2, 0, 0x807B, true, 12, {}, ""},
        BoardCase{"Eight", 4, 0x10, 0, 0x8074, true, 8, {}, ""},
        BoardCase{"Four", 31, 0x80000000u, 0, 0x807F, true, 4, {}, ""},
        // The family's lower half is served, though it has no channel count.
        BoardCase{"LowerHalfFirst", 2, 0x4, 0, 0x8060, true, 0, {}, ""},
        BoardCase{"LowerHalfLast", 2, 0x4, 0, 0x806F, true, 0, {}, ""},
        BoardCase{"NotAttached", 3, 0x5, 0, 0x8070, false, 0, K::NotAttached,
                  "no board at device index 3"},
        BoardCase{"NoneAttached", 0, 0x0, 0, 0x8070, false, 0, K::NotAttached,
                  "no board at device index 0"},
        BoardCase{"BeyondTheIndices", 32, 0xFFFFFFFFu, 0, 0x8070, false, 0, K::NotAttached,
                  "no board at device index 32"},
        BoardCase{"QueryFailed", 2, 0x4, 7, 0x8070, false, 0, K::NoAnswer,
                  "board 2 did not answer: Error 7"},
        BoardCase{"QueryFailedLarge", 2, 0x4, 0xFFFFFFFFu, 0x8070, false, 0, K::NoAnswer,
                  "board 2 did not answer: Error 4294967295"},
        BoardCase{"Foreign", 5, 0x20, 0, 0x1234, false, 0, K::NotOfFamily,
                  "the board at device index 5 (product ID 0x1234) is not one this program "
                  "serves"},
        BoardCase{"AboveTheFamily", 5, 0x20, 0, 0x8080, false, 0, K::NotOfFamily,
                  "the board at device index 5 (product ID 0x8080) is not one this program "
                  "serves"},
        BoardCase{"BelowTheFamily", 5, 0x20, 0, 0x805F, false, 0, K::NotOfFamily,
                  "the board at device index 5 (product ID 0x805F) is not one this program "
                  "serves"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Boards, WithoutAChannelCountSaySo)
{
    // A lower-half board passes the check with a count of 0. This text tells the user why it
    // cannot be driven, naming the index and the product ID in ProductIdText form.
    EXPECT_EQ(device::NoChannelCountReason({6, 0x8065, 0, ""}),
              "board 6 (product ID 0x8065) has no channel count this program knows");
}

// --- the output ranges -------------------------------------------------------------------

struct RangeCase
{
    uint32_t index;
    // Compared byte for byte, so the table must hold exactly this encoding.
    const char *name; // UTF-8
    double minimum;
    double fullScale;
};

class Ranges : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(Ranges, HaveTheirNameAndEnds)
{
    const RangeCase &c = GetParam();
    // Ranges are looked up by index and handed out as pointers into the table.
    const device::OutputRange *range = device::FindOutputRange(c.index);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->index, c.index);
    EXPECT_EQ(range->name, c.name);
    EXPECT_EQ(range->minimum, c.minimum);
    EXPECT_EQ(range->fullScale, c.fullScale);
    EXPECT_EQ(device::RangeName(c.index), c.name);
    // The name reads back as the same range.
    EXPECT_EQ(device::OutputRangeNamed(c.name), range);
}

INSTANTIATE_TEST_SUITE_P(Table, Ranges,
                         ::testing::Values(RangeCase{0, "0-5V", 0, 5},
                                           RangeCase{1,
                                                     "\xC2\xB1"
                                                     "5V",
                                                     -5, 5},
                                           RangeCase{2, "0-10V", 0, 10},
                                           RangeCase{3,
                                                     "\xC2\xB1"
                                                     "10V",
                                                     -10, 10}));

TEST(Ranges, BeyondTheFourThereIsNone)
{
    EXPECT_EQ(device::FindOutputRange(4), nullptr);
    // Past the table, RangeName falls back to "range N".
    EXPECT_EQ(device::RangeName(4), "range 4");
    // Names match exactly. A different case, an ASCII spelling or an empty string finds nothing.
    EXPECT_EQ(device::OutputRangeNamed("0-5v"), nullptr);
    EXPECT_EQ(device::OutputRangeNamed("+-5V"), nullptr);
    EXPECT_EQ(device::OutputRangeNamed(""), nullptr);
}

} // namespace
