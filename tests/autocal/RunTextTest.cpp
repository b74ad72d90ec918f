// The texts of a run, as the command line prints them and the window, the records and the
// certificate show them; and the one text table of each verdict, flash state and run status,
// which the records keep and read back.
#include "autocal/RunText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

using std::chrono::milliseconds;

TEST(RunTexts, SummaryLinesSayWhatEachChannelsFlashHolds)
{
    autocal::ChannelResult passed;
    passed.channel = 3;
    passed.verdict = autocal::Verdict::Pass;
    passed.state = autocal::TableState::NewVerified;
    passed.worstAsFound = -7.934;
    passed.worstAsLeft = 0.405;
    autocal::ChannelResult unreachable;
    unreachable.channel = 1;
    unreachable.verdict = autocal::Verdict::Fail;
    unreachable.state = autocal::TableState::Identity;
    unreachable.worstAsFound = 9.4;
    unreachable.failure = "channel 1 cannot reach 10 V";
    autocal::ChannelResult silent;
    silent.verdict = autocal::Verdict::Fail;
    silent.failure = "no answer";
    autocal::ChannelResult verified = passed;
    verified.state = autocal::TableState::Unchanged;
    verified.worstAsLeft.reset();

    EXPECT_EQ(autocal::ChannelSummaryLine(passed),
              "Ch 3: pass, as-found -7.93, as-left +0.41 steps, new table, verified");
    EXPECT_EQ(autocal::ChannelSummaryLine(unreachable),
              "Ch 1: fail, as-found +9.40, as-left - steps, identity table: channel 1 cannot "
              "reach 10 V");
    EXPECT_EQ(autocal::ChannelSummaryLine(silent),
              "Ch 0: fail, as-found - steps, table unchanged: no answer");
    EXPECT_EQ(autocal::ChannelSummaryLine(verified),
              "Ch 3: pass, as-found -7.93 steps, table unchanged");
    // With the uncertainty: that of the sweep that decided.
    autocal::ChannelResult judged = passed;
    judged.verdict = autocal::Verdict::ConditionalPass;
    judged.asFoundU = 0.5;
    judged.asLeftU = 0.3125;
    judged.tur = 3.2;
    EXPECT_EQ(autocal::ChannelSummaryLine(judged),
              "Ch 3: conditional pass, as-found -7.93, as-left +0.41 steps (U 0.31, TUR 3.2), "
              "new table, verified");
    verified.asFoundU = 0.5;
    verified.tur = 12.4;
    EXPECT_EQ(autocal::ChannelSummaryLine(verified),
              "Ch 3: pass, as-found -7.93 steps (U 0.5, TUR 12), table unchanged");

    autocal::RunResult run;
    run.status = autocal::RunStatus::Complete;
    run.channels = {passed, unreachable};
    EXPECT_EQ(autocal::RunSummaryLine(run, 2), "complete: 1 of 2 channels passed");
    autocal::RunResult one;
    one.status = autocal::RunStatus::Complete;
    one.channels = {passed};
    EXPECT_EQ(autocal::RunSummaryLine(one, 1), "complete: 1 of 1 channel passed");
    run.status = autocal::RunStatus::Failed;
    run.failure = "the meter was lost: dropped";
    run.notStarted = {2, 3};
    EXPECT_EQ(autocal::RunSummaryLine(run, 4),
              "failed: 1 of 4 channels passed, 2 not started (the meter was lost: dropped)");
    run.channels.clear();
    run.failure = "no board at device index 0";
    EXPECT_EQ(autocal::RunSummaryLine(run, 4), "failed: no board at device index 0");
}

TEST(RunTexts, ProgressLines)
{
    autocal::ChannelResult r;
    r.channel = 3;
    r.verdict = autocal::Verdict::Pass;
    EXPECT_EQ(autocal::ProgressLine(r, 3, 16, milliseconds(38000)),
              "channel 3 (4 of 16): pass, about 0:38 left");
    EXPECT_EQ(autocal::ProgressLine(r, 15, 16, milliseconds(0)), "channel 3 (16 of 16): pass");
}

struct DurationCase
{
    int64_t ms;
    const char *text;
};

class Durations : public ::testing::TestWithParam<DurationCase>
{
};

TEST_P(Durations, AreMinutesAndSecondsRounded)
{
    EXPECT_EQ(autocal::DurationText(milliseconds(GetParam().ms)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, Durations,
                         ::testing::Values(DurationCase{0, "0:00"}, DurationCase{4600, "0:05"},
                                           DurationCase{750000, "12:30"},
                                           DurationCase{3723000, "1:02:03"},
                                           DurationCase{-5, "0:00"}));

struct StepsCase
{
    std::optional<double> steps;
    const char *text;
};

class Steps : public ::testing::TestWithParam<StepsCase>
{
};

TEST_P(Steps, AreSignedWithTwoDecimalsOrADash)
{
    EXPECT_EQ(autocal::StepsText(GetParam().steps), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Errors, Steps,
                         ::testing::Values(StepsCase{std::nullopt, "-"}, StepsCase{0.0, "+0.00"},
                                           StepsCase{0.405, "+0.41"}, StepsCase{-7.934, "-7.93"},
                                           StepsCase{-0.001, "-0.00"},
                                           StepsCase{-1873.2, "-1873.20"}));

TEST(RunTexts, StepNumbersHaveTheirSignificantDigits)
{
    EXPECT_EQ(autocal::StepsNumberText(1), "1");
    EXPECT_EQ(autocal::StepsNumberText(0.5), "0.5");
    EXPECT_EQ(autocal::StepsNumberText(-7.934), "-7.93");
    EXPECT_EQ(autocal::StepsNumberText(1873.2), "1.87e+03");
    EXPECT_EQ(autocal::StepsNumberText(1873.2, 6), "1873.2");
    EXPECT_EQ(autocal::StepsNumberText(1234567, 6), "1.23457e+06");
}

struct IsoCase
{
    int64_t ms; // since 1970-01-01T00:00:00Z
    const char *text;
};

class IsoTimes : public ::testing::TestWithParam<IsoCase>
{
};

TEST_P(IsoTimes, AreUtcWithMilliseconds)
{
    const std::chrono::system_clock::time_point t{milliseconds(GetParam().ms)};
    EXPECT_EQ(autocal::IsoUtcText(t), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, IsoTimes,
                         ::testing::Values(IsoCase{0, "1970-01-01T00:00:00.000Z"},
                                           IsoCase{1797408262123, "2026-12-16T08:04:22.123Z"},
                                           // A leap day, the last millisecond of a year.
                                           IsoCase{1709164800007, "2024-02-29T00:00:00.007Z"},
                                           IsoCase{1735689599999, "2024-12-31T23:59:59.999Z"}));

TEST(RunTexts, SubMillisecondsAreCutNotRounded)
{
    const auto t = std::chrono::system_clock::time_point{milliseconds(1735689599999)} +
                   std::chrono::microseconds(999);
    EXPECT_EQ(autocal::IsoUtcText(t), "2024-12-31T23:59:59.999Z");
}

// --- the one text of each value, and back --------------------------------------------------

TEST(RunWords, VerdictsReadBackFromTheirText)
{
    for (const auto &[verdict, text] :
         {std::pair{autocal::Verdict::Pass, "pass"}, std::pair{autocal::Verdict::Fail, "fail"},
          std::pair{autocal::Verdict::None, "not decided"}}) {
        EXPECT_STREQ(autocal::VerdictText(verdict), text);
        EXPECT_EQ(autocal::VerdictFromText(text), verdict);
    }
    EXPECT_EQ(autocal::VerdictFromText("PASS"), std::nullopt);
    EXPECT_EQ(autocal::VerdictFromText(""), std::nullopt);
}

TEST(RunWords, TableStatesReadBackFromTheirText)
{
    using autocal::TableState;
    for (const auto &[state, text] :
         {std::pair{TableState::Unchanged, "table unchanged"},
          std::pair{TableState::Unknown, "table unknown"},
          std::pair{TableState::Identity, "identity table"},
          std::pair{TableState::NewNotVerified, "new table, not verified"},
          std::pair{TableState::NewVerified, "new table, verified"}}) {
        EXPECT_STREQ(autocal::TableStateText(state), text);
        EXPECT_EQ(autocal::TableStateFromText(text), state);
    }
    EXPECT_EQ(autocal::TableStateFromText("new table"), std::nullopt);
}

TEST(RunWords, RunStatusesReadBackFromTheirText)
{
    using autocal::RunStatus;
    for (const auto &[status, text] :
         {std::pair{RunStatus::Complete, "complete"}, std::pair{RunStatus::Aborted, "aborted"},
          std::pair{RunStatus::Failed, "failed"}}) {
        EXPECT_STREQ(autocal::RunStatusText(status), text);
        EXPECT_EQ(autocal::RunStatusFromText(text), status);
    }
    // Only the records know a run without an end.
    EXPECT_EQ(autocal::RunStatusFromText("interrupted"), std::nullopt);
}

} // namespace
