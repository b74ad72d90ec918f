#include "simulator/FaultRules.h"

#include <gtest/gtest.h>

namespace {

using sim::Operation;

struct ValidCase
{
    const char *text;
    std::vector<sim::FaultRule> rules;
};

class ValidFaultRules : public ::testing::TestWithParam<ValidCase>
{
};

TEST_P(ValidFaultRules, ParsesEveryRule)
{
    const auto &c = GetParam();
    const auto r = sim::ParseFaultRules(c.text);
    ASSERT_TRUE(r) << r.Reason();
    ASSERT_EQ(r->size(), c.rules.size());
    for (size_t i = 0; i < c.rules.size(); ++i) {
        EXPECT_EQ((*r)[i].operation, c.rules[i].operation) << i;
        EXPECT_EQ((*r)[i].key, c.rules[i].key) << i;
        EXPECT_EQ((*r)[i].result, c.rules[i].result) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValidFaultRules,
    ::testing::Values(
        ValidCase{"", {}}, ValidCase{"GetDevices=5", {{Operation::GetDevices, {}, 5}}},
        ValidCase{"QueryDeviceInfo/4294967293=55", {{Operation::QueryDeviceInfo, 4294967293u, 55}}},
        ValidCase{"DACDirect/3=4294967295", {{Operation::DACDirect, 3u, 4294967295u}}},
        ValidCase{"DACMultiDirect=31", {{Operation::DACMultiDirect, {}, 31}}},
        ValidCase{"DACSetBoardRange/2=1,PELLUX_FlashEraseSector/3=1117,DACSetChannelCal=13",
                  {{Operation::DACSetBoardRange, 2u, 1},
                   {Operation::FlashEraseSector, 3u, 1117},
                   {Operation::DACSetChannelCal, {}, 13}}}));

class MalformedFaultRules : public ::testing::TestWithParam<const char *>
{
};

TEST_P(MalformedFaultRules, RefusesEveryRule)
{
    const auto r = sim::ParseFaultRules(GetParam());
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.Reason().empty());
}

INSTANTIATE_TEST_SUITE_P(Values, MalformedFaultRules,
                         ::testing::Values("DACDirect", "DACDirect=", "DACDirect=x", "DACDirect=-1",
                                           "DACDirect=4294967296", "DACDirect= 1", "dacdirect=1",
                                           "FlashEraseSector=1", "Bogus=1", "GetDevices/1=3",
                                           "DACMultiDirect/0=3", "DACDirect/=1", "DACDirect/a=1",
                                           "DACDirect=1,", "GetDevices=1,,DACDirect=2"));

TEST(FaultFor, KeyedRuleWinsOverTheGeneralOneInAnyOrder)
{
    for (const char *text : {"DACDirect=5,DACDirect/3=7", "DACDirect/3=7,DACDirect=5"}) {
        const auto rules = *sim::ParseFaultRules(text);
        EXPECT_EQ(sim::FaultFor(rules, Operation::DACDirect, 3), 7u) << text;
        EXPECT_EQ(sim::FaultFor(rules, Operation::DACDirect, 4), 5u) << text;
        EXPECT_EQ(sim::FaultFor(rules, Operation::DACMultiDirect, 3), std::nullopt) << text;
    }
}

TEST(FaultFor, KeyMatchesOnlyItsValue)
{
    const auto rules = *sim::ParseFaultRules("PELLUX_FlashEraseSector/2=1117");
    EXPECT_EQ(sim::FaultFor(rules, Operation::FlashEraseSector, 2), 1117u);
    EXPECT_EQ(sim::FaultFor(rules, Operation::FlashEraseSector, 3), std::nullopt);
    // A fault result of 0 is still a fault: the call does nothing.
    const auto zero = *sim::ParseFaultRules("DACSetChannelCal=0");
    EXPECT_EQ(sim::FaultFor(zero, Operation::DACSetChannelCal, 9), 0u);
}

} // namespace
