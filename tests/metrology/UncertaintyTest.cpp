// The uncertainty of one point: a worked example by hand, the limits, and that U never
// shrinks when a component grows.
#include "metrology/Uncertainty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace metrology;

namespace {

constexpr double kStep = 20.0 / 65536; // one step of a ±10 V board, 305.176 µV

// A 34461A on its 10 V range, 1-year figures (0.0035 % of reading + 0.0005 % of range,
// rectangular), reading a ±10 V board's point whose nominal voltage is 9.99 V.
PointInputs On34461A(std::vector<double> readings)
{
    return {.readings = Summarise(readings),
            .accuracy = {0.0035, 0.0005},
            .range = 10,
            .resolution = 10e-6, // one count of 6½ digits on the 10 V range
            .nominal = 9.99,
            .step = kStep};
}

// The simulated meter on its 10 V range (0.0010 % of reading + 0.0002 % of range), `count`
// readings averaging `volts`, without spread, at a point whose nominal voltage they equal.
PointInputs OnSimulatedMeter(size_t count, double volts)
{
    return {.readings = {count, volts, 0},
            .accuracy = {0.0010, 0.0002},
            .range = 10,
            .nominal = volts,
            .step = kStep};
}

TEST(EvaluatePoint, WorkedExample)
{
    // Ten readings, V:
    //   9.99012 9.99015 9.99011 9.99014 9.99013 9.99016 9.99012 9.99013 9.99015 9.99014
    // mean x = 9.99 + 135 µV / 10 ... = 9.990135 V
    // deviations (µV): -15 +15 -25 +5 -5 +25 -15 -5 +15 +5; squares sum 2250 µV²
    // s = sqrt(2250 / 9) = 15.811 µV;  u_A = s / sqrt(10) = 5.000 µV, nu_A = 9
    // a = (0.0035 × 9.990135 + 0.0005 × 10) / 100 = 399.655 µV
    // u_B = a / sqrt(3) = 230.741 µV (nu infinite)
    // u_res = 10 µV / (2 sqrt(3)) = 2.887 µV
    // u_c = sqrt(5.000² + 230.741² + 2.887²) = sqrt(25 + 53241.4 + 8.3) = 230.813 µV
    // nu_eff = u_c⁴ / (u_A⁴ / 9) = 9 × (230.813 / 5)⁴ = 4.09e7
    // k = t(4.09e7) = 2.000 (2 + 0.025 × 100 / 4.09e7)
    // U = 2.000 × 230.813 = 461.63 µV
    // E = 9.990135 - 9.99 = 135 µV = 0.4424 steps; U = 1.5127 steps (step 305.176 µV)
    // TUR for ±2 steps (610.35 µV): 610.35 / 461.63 = 1.322
    const PointUncertainty u =
        EvaluatePoint(On34461A({9.99012, 9.99015, 9.99011, 9.99014, 9.99013, 9.99016, 9.99012,
                                9.99013, 9.99015, 9.99014}));
    constexpr double uV = 1e-6;
    EXPECT_NEAR(u.mean, 9.990135, 1e-9);
    EXPECT_TRUE(u.typeAEvaluated);
    EXPECT_FALSE(u.pooledUsed);
    EXPECT_NEAR(u.typeA, 5.000 * uV, 0.001 * uV);
    EXPECT_EQ(u.typeADof, 9);
    EXPECT_NEAR(u.halfWidth, 399.655 * uV, 0.001 * uV);
    EXPECT_NEAR(u.typeB, 230.741 * uV, 0.001 * uV);
    EXPECT_NEAR(u.resolution, 2.887 * uV, 0.001 * uV);
    EXPECT_NEAR(u.combined, 230.813 * uV, 0.001 * uV);
    EXPECT_NEAR(u.effectiveDof, 4.09e7, 0.01e7);
    EXPECT_NEAR(u.coverage, 2.000, 0.0005);
    EXPECT_NEAR(u.expanded, 461.63 * uV, 0.01 * uV);
    EXPECT_NEAR(u.error, 135 * uV, 0.001 * uV);
    EXPECT_NEAR(u.errorSteps, 0.4424, 0.0001);
    EXPECT_NEAR(u.expandedSteps, 1.5127, 0.0001);
    EXPECT_EQ(u.dominant, Component::Accuracy);
    EXPECT_NEAR(*TestUncertaintyRatio(2 * kStep, u.expanded), 1.322, 0.001);
}

TEST(EvaluatePoint, Limits)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char *name;
        std::vector<double> readings;
        std::optional<Pooled> pooled;
        bool typeA; // evaluated
        bool pooledUsed;
        double typeAValue;
        double dof; // nu_eff
    };
    const Case cases[] = {
        // Read once, nothing pooled: Type A is not evaluated, said by the flag, and k = 2.
        {"one reading", {9.9901}, std::nullopt, false, false, 0, inf},
        // Read once, the run's pooled deviation on this range stands in: s_p / sqrt(1).
        {"one reading, pooled", {9.9901}, Pooled{20e-6, 18}, true, true, 20e-6, -1},
        // Two readings or more ignore the pooled deviation.
        {"two readings", {9.9901, 9.9903}, Pooled{20e-6, 18}, true, false, 100e-6, -1},
        // Identical readings: a legal zero, no division by it.
        {"zero spread",
         {9.9902, 9.9902, 9.9902, 9.9902, 9.9902},
         std::nullopt,
         true,
         false,
         0,
         inf},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PointInputs in = On34461A(c.readings);
        in.pooled = c.pooled;
        const PointUncertainty u = EvaluatePoint(in);
        EXPECT_EQ(u.typeAEvaluated, c.typeA);
        EXPECT_EQ(u.pooledUsed, c.pooledUsed);
        EXPECT_NEAR(u.typeA, c.typeAValue, 1e-12);
        if (c.dof == inf) {
            EXPECT_EQ(u.effectiveDof, inf);
            EXPECT_DOUBLE_EQ(u.coverage, 2);
        } else {
            EXPECT_TRUE(std::isfinite(u.effectiveDof));
            EXPECT_GT(u.coverage, 2);
        }
        EXPECT_TRUE(std::isfinite(u.expanded));
        EXPECT_GT(u.expanded, 0);
    }
}

TEST(EvaluatePoint, AtTheOverRangeEdgeTheReadingTermUsesTheReading)
{
    // 12 V on the simulated meter's 10 V range (120 %): a = (0.0010 × 12 + 0.0002 × 10) / 100.
    PointInputs in = OnSimulatedMeter(3, 12);
    EXPECT_NEAR(EvaluatePoint(in).halfWidth, 140e-6, 1e-12);
    in.readings.mean = -12.0;
    EXPECT_NEAR(EvaluatePoint(in).halfWidth, 140e-6, 1e-12);
}

TEST(EvaluatePoint, TemperatureOutsideTheBandWidensTheHalfWidth)
{
    // Simulated meter, 30 °C (2 °C above 18-28 °C, 7 °C from 23 °C): the coefficient
    // (0.0001 × 10 + 0.0001 × 10) / 100 = 20 µV per °C, × |30 - 23| = 140 µV.
    PointInputs in = OnSimulatedMeter(4, 10);
    const double without = EvaluatePoint(in).halfWidth; // 120 µV
    in.temperature = TemperatureTerm{25, {18, 28, 23}, {0.0001, 0.0001}};
    EXPECT_DOUBLE_EQ(EvaluatePoint(in).halfWidth, without);
    in.temperature->temperature = 30;
    const PointUncertainty u = EvaluatePoint(in);
    EXPECT_NEAR(u.halfWidth, without + 140e-6, 1e-12);
    EXPECT_EQ(u.dominant, Component::Temperature);
    EXPECT_EQ(ComponentName(u.dominant), "temperature");
}

// U never shrinks when a component grows, over a grid of readings' counts, spreads, figures,
// resolutions and temperatures, each raised in turn.
TEST(EvaluatePoint, ExpandedUncertaintyNeverShrinksWhenAComponentGrows)
{
    using Raise = void (*)(PointInputs &);
    const struct
    {
        const char *name;
        Raise raise;
    } raises[] = {
        {"spread",
         [](PointInputs &in) { in.readings.deviation = in.readings.deviation * 1.7 + 1e-6; }},
        {"pooled",
         [](PointInputs &in) { in.pooled->deviation = in.pooled->deviation * 1.7 + 1e-6; }},
        {"% of reading", [](PointInputs &in) { in.accuracy.pctReading += 0.0007; }},
        {"% of range", [](PointInputs &in) { in.accuracy.pctRange += 0.0003; }},
        {"resolution", [](PointInputs &in) { in.resolution = in.resolution * 3 + 5e-6; }},
        {"temperature", [](PointInputs &in) { in.temperature->temperature += 2.5; }},
    };
    int checked = 0;
    for (size_t n : {1u, 2u, 3u, 5u, 10u, 50u})
        for (double s : {0.0, 1e-6, 20e-6, 300e-6})
            for (double pct : {0.0, 0.0005, 0.0035})
                for (double d : {0.0, 10e-6, 1e-3})
                    for (double t : {23.0, 28.0, 31.0})
                        for (const auto &raise : raises) {
                            PointInputs in{.readings = {n, 9.5, n > 1 ? s : 0},
                                           .pooled = Pooled{s, 4},
                                           .accuracy = {pct, pct / 5},
                                           .range = 10,
                                           .resolution = d,
                                           .temperature =
                                               TemperatureTerm{t, {18, 28, 23}, {0.0005, 0.0001}},
                                           .nominal = 9.5,
                                           .step = kStep};
                            const double before = EvaluatePoint(in).expanded;
                            raise.raise(in);
                            const double after = EvaluatePoint(in).expanded;
                            ASSERT_GE(after, before * (1 - 1e-12))
                                << raise.name << " n=" << n << " s=" << s << " pct=" << pct
                                << " d=" << d << " t=" << t;
                            ++checked;
                        }
    EXPECT_GT(checked, 0);
}

TEST(PooledDeviation, PoolsGroupsOfTwoOrMore)
{
    PooledDeviation pooled;
    EXPECT_FALSE(pooled.Value());
    pooled.Add(std::vector<double>{5.0}); // one reading: nothing to pool
    EXPECT_FALSE(pooled.Value());
    pooled.Add(std::vector<double>{1.0, 2.0, 3.0}); // squares 2, 2 dof
    pooled.Add(std::vector<double>{10.0, 10.0});    // squares 0, 1 dof
    ASSERT_TRUE(pooled.Value());
    EXPECT_DOUBLE_EQ(pooled.Value()->deviation, std::sqrt(2.0 / 3));
    EXPECT_EQ(pooled.Value()->dof, 3);
}

TEST(CoverageFactor, StudentAt9545PercentInterpolatedInOneOverNu)
{
    const struct
    {
        double dof;
        double k;
    } cases[] = {
        {0.5, 13.97},
        {1, 13.97},
        {2, 4.53},
        {9, 2.32},
        {30, 2.09},
        // between 20 (2.13) and 25 (2.11): 1/22.5 lies 0.444 of the way from 1/25 to 1/20
        {22.5, 2.11 + 0.02 * (1 / 22.5 - 1 / 25.0) / (1 / 20.0 - 1 / 25.0)},
        // beyond 100 (2.025) towards 2 at infinity
        {200, 2.0125},
        {std::numeric_limits<double>::infinity(), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dof);
        EXPECT_NEAR(CoverageFactor(c.dof), c.k, 1e-12);
    }
}

TEST(TestUncertaintyRatio, NoneWithoutAnUncertainty)
{
    EXPECT_DOUBLE_EQ(*TestUncertaintyRatio(610e-6, 305e-6), 2);
    EXPECT_FALSE(TestUncertaintyRatio(610e-6, 0));
    EXPECT_FALSE(TestUncertaintyRatio(610e-6, std::nan("")));
}

} // namespace
