// The decision rules, their texts, and the TUR foreseen before a run.
#include "metrology/Decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace metrology;

namespace {

constexpr double kStep = 20.0 / 65536; // one step of a ±10 V board

TEST(Decide, ByRuleAndJudgement)
{
    // T = 2, U = 0.5: T - U = 1.5, T + U = 2.5.
    constexpr double T = 2, U = 0.5;
    using O = Outcome;
    struct Case
    {
        double error;
        O simple, guarded, nonBinary; // as left
    };
    const Case cases[] = {
        {0, O::Pass, O::Pass, O::Pass},
        {1.4, O::Pass, O::Pass, O::Pass},
        {1.5, O::Pass, O::Pass, O::Pass}, // at T - U
        {-1.8, O::Pass, O::Fail, O::ConditionalPass},
        {1.8, O::Pass, O::Fail, O::ConditionalPass},
        {2.0, O::Pass, O::Fail, O::ConditionalPass}, // at T
        {2.3, O::Fail, O::Fail, O::ConditionalFail},
        {-2.5, O::Fail, O::Fail, O::ConditionalFail}, // at T + U
        {2.6, O::Fail, O::Fail, O::Fail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(Decide(Rule::Simple, Judged::AsLeft, c.error, T, U), c.simple);
        EXPECT_EQ(Decide(Rule::Guarded, Judged::AsLeft, c.error, T, U), c.guarded);
        EXPECT_EQ(Decide(Rule::NonBinary, Judged::AsLeft, c.error, T, U), c.nonBinary);
        // As found: the tolerance alone, whatever the rule.
        const O found = std::abs(c.error) <= T ? O::Pass : O::Fail;
        for (Rule rule : {Rule::Simple, Rule::Guarded, Rule::NonBinary})
            EXPECT_EQ(Decide(rule, Judged::AsFound, c.error, T, U), found);
    }
    EXPECT_EQ(GuardBand(Rule::Simple, U), 0);
    EXPECT_EQ(GuardBand(Rule::Guarded, U), U);
    EXPECT_EQ(GuardBand(Rule::NonBinary, U), U);
}

TEST(Worst, AChannelIsItsWorstPoint)
{
    using O = Outcome;
    EXPECT_EQ(Worst({}), O::Pass);
    EXPECT_EQ(Worst(std::vector<O>{O::Pass, O::ConditionalFail, O::ConditionalPass}),
              O::ConditionalFail);
    EXPECT_EQ(Worst(std::vector<O>{O::ConditionalPass, O::Pass}), O::ConditionalPass);
    EXPECT_EQ(Worst(std::vector<O>{O::Pass, O::Fail, O::ConditionalFail}), O::Fail);
}

TEST(RuleAndOutcomeTexts, ReadBackAndRefuseTheRest)
{
    const struct
    {
        Rule rule;
        const char *text;
    } rules[] = {
        {Rule::Simple, "simple"}, {Rule::Guarded, "guarded"}, {Rule::NonBinary, "non-binary"}};
    for (const auto &c : rules) {
        EXPECT_EQ(RuleText(c.rule), c.text);
        ASSERT_TRUE(ParseRule(c.text));
        EXPECT_EQ(*ParseRule(c.text), c.rule);
    }
    const struct
    {
        Outcome outcome;
        const char *text;
    } outcomes[] = {{Outcome::Pass, "pass"},
                    {Outcome::ConditionalPass, "conditional pass"},
                    {Outcome::ConditionalFail, "conditional fail"},
                    {Outcome::Fail, "fail"}};
    for (const auto &c : outcomes) {
        EXPECT_EQ(OutcomeText(c.outcome), c.text);
        ASSERT_TRUE(ParseOutcome(c.text));
        EXPECT_EQ(*ParseOutcome(c.text), c.outcome);
    }
    for (const char *bad : {"", "Simple", "nonbinary", "non binary", "guard"}) {
        SCOPED_TRACE(bad);
        ASSERT_FALSE(ParseRule(bad));
        EXPECT_EQ(ParseRule(bad).Reason(),
                  "the decision rule is simple, guarded or non-binary, not \"" + std::string(bad) +
                      "\"");
    }
    for (const char *bad : {"", "PASS", "conditional", "passed"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseOutcome(bad));
    }
}

TEST(DecisionRuleText, NamesTheRuleForTheCertificate)
{
    const struct
    {
        Rule rule;
        double steps;
        std::optional<double> k;
        const char *text;
    } cases[] = {
        // The engine's text, word for word.
        {Rule::Simple,
         1,
         {},
         "pass when every |error| <= 1 step, simple acceptance (no guard band)"},
        {Rule::Simple,
         0.5,
         {},
         "pass when every |error| <= 0.5 step, simple acceptance (no guard band)"},
        {Rule::Simple,
         2,
         {},
         "pass when every |error| <= 2 step, simple acceptance (no guard band)"},
        {Rule::Guarded, 2, 2.0,
         "guarded acceptance (ILAC-G8): pass when every |error| <= 2 steps less the guard band "
         "w = U (k = 2.00)"},
        {Rule::Guarded,
         1,
         {},
         "guarded acceptance (ILAC-G8): pass when every |error| <= 1 step less the guard band "
         "w = U (k from each point's effective degrees of freedom, 95.45 %)"},
        {Rule::NonBinary, 2, 2.0,
         "non-binary decision (ILAC-G8): pass when every |error| <= 2 steps less the guard band "
         "w = U; conditional pass up to 2 steps, conditional fail up to 2 steps plus w, fail "
         "beyond (k = 2.00)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecisionRuleText(c.rule, c.steps, c.k), c.text);
}

TEST(ForecastTur, FromThePublishedFiguresBeforeTheRun)
{
    // A 34461A, 1-year, at 10 V on its 10 V range: a = (0.0035 + 0.0005) × 10 / 100 = 400 µV,
    // u_B = 230.94 µV, u_res = 10 µV / (2 sqrt 3) = 2.89 µV, u_c = 230.96 µV, U = 461.9 µV;
    // ±2 steps = 610.35 µV: TUR 1.32.
    ForecastInputs in;
    in.model = FindMeterModel("Keysight Technologies", "34461A");
    in.resolution = 10e-6;
    in.tolerance = 2 * kStep;
    const platform::Result<TurForecast> forecast = ForecastTur(in);
    ASSERT_TRUE(forecast) << forecast.Reason();
    EXPECT_NEAR(forecast->expanded, 461.9e-6, 0.1e-6);
    EXPECT_NEAR(*forecast->tur, 1.321, 0.001);
    EXPECT_EQ(forecast->dominant, Component::Accuracy);
    EXPECT_EQ(TurRefusal(*forecast, 4),
              "the TUR at 10 V would be 1.3, below 4: the meter's 1-year accuracy dominates "
              "(U = 462 µV, repeatability not yet known)");

    // A DMM6500 within 24 hours of its calibration: a = 140 µV, U = 161.7 µV.
    in.model = FindMeterModel("KEITHLEY INSTRUMENTS", "MODEL DMM6500");
    in.period = Period::Hours24;
    EXPECT_NEAR(ForecastTur(in)->expanded, 161.7e-6, 0.1e-6);

    // The simulated meter at 31 °C: outside 18-28 °C the coefficient adds
    // (0.0001 + 0.0001) × 10 / 100 × 8 °C = 160 µV to a = 120 µV.
    in.model = FindMeterModel("harlune-cal", "SIM-DMM6");
    in.period = Period::Year1;
    in.resolution = 10e-6;
    in.temperature = 31;
    const platform::Result<TurForecast> warm = ForecastTur(in);
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->dominant, Component::Temperature);
    EXPECT_NE(TurRefusal(*warm, 4).find("the meter's temperature coefficient dominates"),
              std::string::npos);

    // The user's figures of nothing leave the resolution alone: u_res = 1 mV / (2 sqrt 3),
    // U = 577 µV.
    in.model = nullptr;
    in.userFigures = Accuracy{0, 0};
    in.resolution = 1e-3;
    const platform::Result<TurForecast> coarse = ForecastTur(in);
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->dominant, Component::Resolution);
    EXPECT_EQ(TurRefusal(*coarse, 4),
              "the TUR at 10 V would be 1.1, below 4: the meter's resolution dominates "
              "(U = 577 µV, repeatability not yet known)");

    // No figures to be had: refused with AccuracyFor's reason.
    in.userFigures.reset();
    in.model = FindMeterModel("KEITHLEY INSTRUMENTS INC.", "MODEL 2000");
    const platform::Result<TurForecast> none = ForecastTur(in);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.Reason(), "the table holds no 1-year figures for the 2000's 10 V range: give "
                             "its accuracy as PCT_RDG+PCT_RNG");
}

} // namespace
