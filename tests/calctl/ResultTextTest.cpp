// The texts harlune-calctl tells of what it did: a meter's reading and the run's live bar.
#include "calctl/ResultText.h"

#include "meter/Meter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Readings, AreTheShortestTextThatReadsBackTheSame)
{
    const std::pair<double, const char *> cases[] = {
        {1.2345678, "1.2345678"},          {-0.5, "-0.5"}, {0.0, "0"},
        {-5.000123, "-5.000123"},          {10.0, "10"},   {1e-7, "1e-07"},
        {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto &[volts, text] : cases) {
        EXPECT_EQ(calctl::ReadingText(volts), text);
        EXPECT_EQ(std::strtod(text, nullptr), volts) << text;
    }
}

TEST(Readings, MayTakeTheIntegrationTimeAt50HzOnTopOfTheAllowance)
{
    using std::chrono::milliseconds;
    EXPECT_EQ(meter::ReadTimeout(1, milliseconds(2000)), milliseconds(2020));
    EXPECT_EQ(meter::ReadTimeout(100, milliseconds(0)), milliseconds(2000));
    EXPECT_EQ(meter::ReadTimeout(1000, milliseconds(2000)), milliseconds(22000));
    // Part of a millisecond counts as a whole one.
    EXPECT_EQ(meter::ReadTimeout(0.02, milliseconds(2000)), milliseconds(2001));
}

TEST(RunTexts, ProgressBar)
{
    using std::chrono::milliseconds;

    autocal::Progress p;
    p.channel = 7;
    p.channelIndex = 7;
    p.channelCount = 16;
    p.phase = autocal::Phase::AsLeft;
    p.fraction = 0.5;
    p.left = milliseconds(32000);
    EXPECT_EQ(calctl::ProgressBar(p, 10),
              "[#####.....]  50%  channel 7 (8 of 16), as-left, 0:32 left");
    p.fraction = 1.2; // never beyond the bar
    EXPECT_EQ(calctl::ProgressBar(p, 4).substr(0, 12), "[####] 100% ");
}

} // namespace
