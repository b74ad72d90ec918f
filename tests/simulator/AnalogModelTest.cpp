#include "AnalogModel.h"
#include "BoardList.h"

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

} // namespace
