#include "simulator/AnalogModel.h"
#include "simulator/BoardList.h"

#include <cfenv>
#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace {

// The count whose output, through the identity table, is nearest `volts`: what a technician
// finds with the slider and a voltmeter.
uint16_t NearestCount(const sim::OutputRange &range, const sim::ChannelErrors &errors, double volts)
{
    uint32_t best = 0;
    double bestDistance = INFINITY;
    for (uint32_t count = 0; count < 65536; ++count) {
        const double d = std::fabs(sim::OutputVolts(range, errors, uint16_t(count)) - volts);
        if (d < bestDistance) {
            bestDistance = d;
            best = count;
        }
    }
    return uint16_t(best);
}

// Entry i of the table the program makes from the two counts: L + i*(H-L)/65536, rounded
// half to even, low 16 bits.
uint16_t CalibratedEntry(uint16_t low, uint16_t high, uint32_t i)
{
    const double v = double(i) / 65536.0 * double(int32_t(high) - int32_t(low)) + double(low);
    return uint16_t(int64_t(std::nearbyint(v)));
}

TEST(AnalogModel, TwoPointCalibrationPutsEveryChannelOnTheIdealLine)
{
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    for (uint32_t board = 0; board < sim::MaxBoards; ++board) {
        for (uint32_t channel = 0; channel < sim::MaxChannels; ++channel) {
            const sim::ChannelErrors errors = sim::ErrorsFor(board, channel);
            for (uint32_t rangeIndex = 0; rangeIndex < sim::RangeCount; ++rangeIndex) {
                SCOPED_TRACE("board " + std::to_string(board) + " channel " +
                             std::to_string(channel) + " range " + std::to_string(rangeIndex));
                const sim::OutputRange &range = sim::RangeAt(rangeIndex);
                const double span = range.fullScale - range.minimum;
                const double step = span / 65536.0;

                const uint16_t low = NearestCount(range, errors, range.minimum);
                const uint16_t high = NearestCount(range, errors, range.fullScale);
                EXPECT_NEAR(low, 0x07FE, 20);
                EXPECT_NEAR(high, 0xF801, 20);

                // (count, where the voltmeter must read after calibrating)
                const std::pair<uint32_t, double> points[] = {{0, range.minimum},
                                                              {65535, range.fullScale - step},
                                                              {32768, range.minimum + span / 2}};
                for (const auto &[count, target] : points) {
                    const double calibrated =
                        sim::OutputVolts(range, errors, CalibratedEntry(low, high, count));
                    EXPECT_LE(std::fabs(calibrated - target), step) << "count " << count;
                    // Uncalibrated, the identity table puts the channel well off.
                    const double raw = sim::OutputVolts(range, errors, uint16_t(count));
                    EXPECT_GT(std::fabs(raw - target), 4 * step) << "count " << count;
                }
            }
        }
    }
}

TEST(AnalogModel, ChannelsDifferAndStayFixed)
{
    std::set<std::pair<double, double>> seen;
    for (uint32_t channel = 0; channel < sim::MaxChannels; ++channel) {
        const sim::ChannelErrors e = sim::ErrorsFor(3, channel);
        seen.insert({e.minimumCode, e.fullScaleCode});
        const sim::ChannelErrors again = sim::ErrorsFor(3, channel);
        EXPECT_EQ(e.minimumCode, again.minimumCode);
        EXPECT_EQ(e.fullScaleCode, again.fullScaleCode);
    }
    EXPECT_GT(seen.size(), 8u);
    EXPECT_NE(sim::ErrorsFor(0, 0).minimumCode, sim::ErrorsFor(1, 0).minimumCode);
}

TEST(AnalogModel, NamesItsModels)
{
    // (PELLUX_SIM_ANALOG, taken, the model)
    const struct
    {
        const char *value;
        bool ok;
        sim::AnalogKind kind;
    } cases[] = {
        {nullptr, true, sim::AnalogKind::Linear},
        {"", true, sim::AnalogKind::Linear},
        {"linear", true, sim::AnalogKind::Linear},
        {"realistic", true, sim::AnalogKind::Realistic},
        {"Realistic", false, sim::AnalogKind::Linear},
        {"realistic ", false, sim::AnalogKind::Linear},
    };
    for (const auto &c : cases) {
        sim::AnalogKind kind = sim::AnalogKind::Linear;
        EXPECT_EQ(sim::ParseAnalogKind(c.value, kind), c.ok) << (c.value ? c.value : "unset");
        EXPECT_EQ(kind, c.kind) << (c.value ? c.value : "unset");
    }
}

// The realistic model: each channel's line as in the linear model, and a bow and a carry step
// of its own on it.
TEST(AnalogModel, RealisticChannelsBowAndStepAtTheCarry)
{
    std::set<double> bows, carries;
    bool bothSigns[2][2] = {};
    for (uint32_t board = 0; board < sim::MaxBoards; ++board) {
        for (uint32_t channel = 0; channel < sim::MaxChannels; ++channel) {
            SCOPED_TRACE("board " + std::to_string(board) + " channel " + std::to_string(channel));
            const sim::ChannelErrors linear = sim::ErrorsFor(board, channel);
            const sim::ChannelErrors real =
                sim::ErrorsFor(board, channel, sim::AnalogKind::Realistic);
            EXPECT_EQ(linear.bowSteps, 0.0);
            EXPECT_EQ(linear.carrySteps, 0.0);
            EXPECT_EQ(real.minimumCode, linear.minimumCode);
            EXPECT_EQ(real.fullScaleCode, linear.fullScaleCode);
            EXPECT_GE(std::fabs(real.bowSteps), 0.5);
            EXPECT_LE(std::fabs(real.bowSteps), 2.0);
            EXPECT_GE(std::fabs(real.carrySteps), 0.25);
            EXPECT_LE(std::fabs(real.carrySteps), 1.0);
            bows.insert(real.bowSteps);
            carries.insert(real.carrySteps);
            bothSigns[0][real.bowSteps > 0] = true;
            bothSigns[1][real.carrySteps > 0] = true;

            const sim::OutputRange &range = sim::RangeAt(board % sim::RangeCount);
            const double step = (range.fullScale - range.minimum) / 65536.0;
            const auto inl = [&](uint32_t code) {
                return (sim::OutputVolts(range, real, uint16_t(code)) -
                        sim::OutputVolts(range, linear, uint16_t(code))) /
                       step;
            };
            // (code, departure from the line in steps)
            const std::pair<uint32_t, double> points[] = {
                {0, 0.0},
                {0x3FFF, real.bowSteps * 0.75},
                {0x7FFF, real.bowSteps},
                {0x8000, real.bowSteps + real.carrySteps},
                {0xC000, real.bowSteps * 0.75 + real.carrySteps},
                {0xFFFF, real.carrySteps},
            };
            for (const auto &[code, steps] : points)
                EXPECT_NEAR(inl(code), steps, 1e-3) << "code " << code;
            // Smooth apart from the carry: neighbouring codes stay within a step.
            for (uint32_t code = 1; code < 65536; code += 251) {
                if (code != 0x8000) {
                    EXPECT_NEAR(inl(code), inl(code - 1), 1e-3);
                }
            }
        }
    }
    EXPECT_GT(bows.size(), 64u);
    EXPECT_GT(carries.size(), 32u);
    EXPECT_TRUE(bothSigns[0][0] && bothSigns[0][1] && bothSigns[1][0] && bothSigns[1][1]);
}

TEST(AnalogModel, WeakChannelsAreListedAndFallShortOfFullScale)
{
    const std::string notAPair = "\" is not BOARD/CHANNEL (board 0 to 31, channel 0 to 15)";
    struct Case
    {
        const char *text;
        size_t count;
        std::string error; // empty: accepted
    };
    for (const Case &c :
         {Case{"", 0, ""}, Case{"0/3", 1, ""}, Case{"31/15,2/0", 2, ""},
          Case{"32/0", 0, "\"32/0" + notAPair}, Case{"0/16", 0, "\"0/16" + notAPair},
          Case{"0/3,", 0, "an empty entry at the end"}, Case{"0/3,,", 0, "\"" + notAPair},
          Case{",0/3", 0, "\"" + notAPair}, Case{",", 0, "\"" + notAPair},
          Case{"0-3", 0, "\"0-3" + notAPair}, Case{"0/+3", 0, "\"0/+3" + notAPair},
          Case{"0/3/1", 0, "\"0/3/1" + notAPair}, Case{"100/1", 0, "\"100/1" + notAPair}}) {
        SCOPED_TRACE(c.text);
        const auto keys = sim::ParseWeakChannels(c.text);
        ASSERT_EQ(keys.Ok(), c.error.empty());
        if (keys)
            EXPECT_EQ(keys->size(), c.count);
        else
            EXPECT_EQ(keys.Reason(), c.error);
    }
    for (uint32_t range = 0; range < sim::RangeCount; ++range) {
        const sim::OutputRange &r = sim::RangeAt(range);
        const sim::ChannelErrors weak = sim::Weakened(sim::ErrorsFor(0, 3));
        EXPECT_LT(sim::OutputVolts(r, weak, 0xFFFF), r.fullScale - (r.fullScale - r.minimum) / 100);
        EXPECT_NEAR(sim::OutputVolts(r, weak, uint16_t(weak.minimumCode)), r.minimum,
                    (r.fullScale - r.minimum) / 65536);
    }
}

} // namespace
