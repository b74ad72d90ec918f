// The meter table, the *IDN? matching, the fixed range, and the parsers of the user's period,
// figures and calibration date.
#include "metrology/MeterTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace metrology;

namespace {

// ---------------------------------------------------------------------------------------------
// The table's figures, each row checked against the document it was taken from.

TEST(MeterTable, HoldsThePublishedFigures)
{
    struct Case
    {
        const char *idnMaker;
        const char *idnModel;
        Period period;
        double range;
        std::optional<Accuracy> figures; // none: not published, or not at hand
    };
    const std::optional<Accuracy> none;
    const Case cases[] = {
        // Fluke 8845A/8846A Users Manual, chapter 1, the DC voltage accuracy tables, table
        // "8846A Accuracy" (24 hour 23 ± 1 °C; 90 days and 1 year 23 ± 5 °C; temperature
        // coefficient outside 18 to 28 °C). No 2-year figures are published.
        {"FLUKE", "8846A", Period::Hours24, 0.1, Accuracy{0.0025, 0.003}},
        {"FLUKE", "8846A", Period::Days90, 1, Accuracy{0.0018, 0.0007}},
        {"FLUKE", "8846A", Period::Hours24, 10, Accuracy{0.0013, 0.0004}},
        {"FLUKE", "8846A", Period::Days90, 10, Accuracy{0.0018, 0.0005}},
        {"FLUKE", "8846A", Period::Year1, 10, Accuracy{0.0024, 0.0005}},
        {"FLUKE", "8846A", Period::Year1, 100, Accuracy{0.0038, 0.0006}},
        {"FLUKE", "8846A", Period::Year1, 1000, Accuracy{0.0041, 0.001}},
        {"FLUKE", "8846A", Period::Year2, 10, none},
        // 34401A User's Guide, chapter 1 "To Calculate Total Measurement Error": the 24-hour
        // 10 V errors (0.0015 % of reading, 0.0004 % of range) and the 90-day example
        // (0.0020 % + 0.0005 %); its calibration chapter's gain verification limits at 10 V
        // (±190 µV, ±250 µV, ±400 µV for 24 h, 90 d, 1 y) agree, and give the 1-year
        // 0.0035 % + 0.0005 %. Other ranges: only totals at full scale were at hand.
        {"HEWLETT-PACKARD", "34401A", Period::Hours24, 10, Accuracy{0.0015, 0.0004}},
        {"HEWLETT-PACKARD", "34401A", Period::Days90, 10, Accuracy{0.0020, 0.0005}},
        {"HEWLETT-PACKARD", "34401A", Period::Year1, 10, Accuracy{0.0035, 0.0005}},
        {"HEWLETT-PACKARD", "34401A", Period::Year2, 10, none},
        {"HEWLETT-PACKARD", "34401A", Period::Year1, 1, none},
        // 34461A: Keysight data sheet 5991-1983EN, DC voltage accuracy table, 10 V range.
        {"Keysight Technologies", "34461A", Period::Hours24, 10, Accuracy{0.0015, 0.0004}},
        {"Keysight Technologies", "34461A", Period::Year1, 10, Accuracy{0.0035, 0.0005}},
        {"Keysight Technologies", "34461A", Period::Year2, 10, Accuracy{0.0050, 0.0005}},
        // 34465A: the same data sheet, 10 V range; its 24-hour figure was not at hand.
        {"Keysight Technologies", "34465A", Period::Days90, 10, Accuracy{0.0020, 0.0004}},
        {"Keysight Technologies", "34465A", Period::Year2, 10, Accuracy{0.0045, 0.0004}},
        {"Keysight Technologies", "34465A", Period::Hours24, 10, none},
        // DMM6500: Tektronix DMM6500 data sheet, DC voltage accuracy (24 hours Tcal ± 1 °C;
        // 90 days, 1 and 2 years Tcal ± 5 °C), 10 V range; the 1-year figure as the
        // Calibration and Adjustment Manual DMM6500-905-01 works its example (25 ppm of
        // reading + 5 ppm of range).
        {"KEITHLEY INSTRUMENTS", "MODEL DMM6500", Period::Hours24, 10, Accuracy{0.0010, 0.0004}},
        {"KEITHLEY INSTRUMENTS", "MODEL DMM6500", Period::Year1, 10, Accuracy{0.0025, 0.0005}},
        // Keithley 2000, Rigol DM3068, Siglent SDM3065X: ranges only (see FixedRange below);
        // no accuracy figure of theirs was at hand.
        {"KEITHLEY INSTRUMENTS INC.", "MODEL 2000", Period::Year1, 10, none},
        {"Rigol Technologies", "DM3068", Period::Year1, 20, none},
        {"Siglent Technologies", "SDM3065X", Period::Year1, 20, none},
        // The simulated meter's own figures, the same at every period.
        {"harlune-cal", "SIM-DMM6", Period::Hours24, 10, Accuracy{0.0010, 0.0002}},
        {"harlune-cal", "SIM-DMM6", Period::Year2, 0.1, Accuracy{0.0010, 0.0002}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.idnModel) + " " + std::string(PeriodText(c.period)) + " " +
                     std::to_string(c.range));
        const MeterModel *model = FindMeterModel(c.idnMaker, c.idnModel);
        ASSERT_NE(model, nullptr);
        const platform::Result<Accuracy> figures = AccuracyFor(model, {}, c.range, c.period);
        if (c.figures) {
            ASSERT_TRUE(figures) << figures.Reason();
            EXPECT_EQ(*figures, *c.figures);
        } else {
            ASSERT_FALSE(figures);
            EXPECT_NE(figures.Reason().find("PCT_RDG+PCT_RNG"), std::string::npos)
                << figures.Reason();
        }
    }
}

TEST(MeterTable, TemperatureCoefficientsAndCounts)
{
    // Fluke 8845A/8846A Users Manual, "8846A Accuracy" (temperature coefficient per °C
    // outside 18 to 28 °C) and "Additional Errors" (6½ digits at 100 and 10 NPLC, 5½ at 1 and
    // 0.2, 4½ at 0.02; the input characteristics: 10 µV, 100 µV, 1 mV on the 10 V range).
    const MeterModel *fluke = FindMeterModel("FLUKE", "8846A");
    ASSERT_NE(fluke, nullptr);
    EXPECT_EQ(fluke->Range(0.1)->perDegree, (Accuracy{0.0005, 0.0005}));
    EXPECT_EQ(fluke->Range(10)->perDegree, (Accuracy{0.0005, 0.0001}));
    EXPECT_EQ(fluke->band.low, 18);
    EXPECT_EQ(fluke->band.high, 28);
    EXPECT_DOUBLE_EQ(*DisplayCount(*fluke, 10, 10), 10e-6);
    EXPECT_DOUBLE_EQ(*DisplayCount(*fluke, 10, 1), 100e-6);
    EXPECT_DOUBLE_EQ(*DisplayCount(*fluke, 10, 0.02), 1e-3);
    // Keithley Model 2000 data sheet, "Speed and noise rejection": 6½ digits at 10 and 1 PLC,
    // 5½ at 0.1, 4½ at 0.01.
    const MeterModel *keithley = FindMeterModel("KEITHLEY INSTRUMENTS INC.", "MODEL 2000");
    ASSERT_NE(keithley, nullptr);
    EXPECT_DOUBLE_EQ(*DisplayCount(*keithley, 10, 1), 10e-6);
    EXPECT_DOUBLE_EQ(*DisplayCount(*keithley, 10, 0.1), 100e-6);
    // The simulated meter: 1 ppm of range at any NPLC.
    const MeterModel *sim = FindMeterModel("harlune-cal", "SIM-DMM6");
    ASSERT_NE(sim, nullptr);
    EXPECT_DOUBLE_EQ(*DisplayCount(*sim, 100, 0.02), 100e-6);
    EXPECT_EQ(sim->Range(10)->perDegree, (Accuracy{0.0001, 0.0001}));
    // A row without counts has none to give.
    EXPECT_FALSE(DisplayCount(*FindMeterModel("Agilent Technologies", "34461A"), 10, 10));
}

// ---------------------------------------------------------------------------------------------
// *IDN? matching

TEST(FindMeterModel, MatchesMakerAliasesBlanksAndCase)
{
    struct Case
    {
        const char *maker;
        const char *model;
        const char *expected; // the row's model, or nullptr
    };
    const Case cases[] = {
        {"HEWLETT-PACKARD", "34401A", "34401A"},
        {"Agilent Technologies", "34401A", "34401A"},
        {"Keysight Technologies", "34465A", "34465A"},
        {"AGILENT TECHNOLOGIES", "34461a", "34461A"},
        {"KEITHLEY INSTRUMENTS INC.", "MODEL 2000      ", "2000"},
        {"  KEITHLEY INSTRUMENTS  ", "  MODEL DMM6500", "DMM6500"},
        {"FLUKE", "8846A", "8846A"},
        {"Rigol Technologies", "DM3068", "DM3068"},
        {"RIGOL TECHNOLOGIES", "dm3068", "DM3068"},
        {"Siglent Technologies", "SDM3065X", "SDM3065X"},
        {"harlune-cal", "SIM-DMM6", "SIM-DMM6"},
        {"Keysight Technologies", "34470A", nullptr},
        {"FLUKE", "34461A", nullptr},
        {"Acme", "2000", nullptr},
        {"", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.maker) + "," + c.model);
        const MeterModel *row = FindMeterModel(c.maker, c.model);
        if (!c.expected) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->model, c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// The fixed range for a span

TEST(FixedRange, TakesTheSmallestRangeThatReadsTheSpan)
{
    struct Case
    {
        const char *maker;
        const char *model;
        double largest;
        double range; // 0: refused
    };
    const Case cases[] = {
        // The simulated meter reads 120 % of each range.
        {"harlune-cal", "SIM-DMM6", 10, 10},
        {"harlune-cal", "SIM-DMM6", 5, 10},
        {"harlune-cal", "SIM-DMM6", 1.2, 1},
        {"harlune-cal", "SIM-DMM6", 12, 10},
        {"harlune-cal", "SIM-DMM6", 12.0001, 100},
        {"harlune-cal", "SIM-DMM6", 1200, 1000},
        {"harlune-cal", "SIM-DMM6", 1200.1, 0},
        // Rigol DM3000 series User's Guide, the accuracy tables' note [3]: 20 % over range on all
        // ranges except DCV 1000 V; its Performance Verification Guide, table 2-2: ranges
        // 200 mV, 2 V, 20 V, 200 V. No 10 V range.
        {"Rigol Technologies", "DM3068", 10, 20},
        {"Rigol Technologies", "DM3068", 2.4, 2},
        {"Rigol Technologies", "DM3068", 1000.5, 0},
        // Siglent: a 20 V range, no 10 V one; no over-range figure at hand (taken as 100 %).
        {"Siglent Technologies", "SDM3065X", 5, 20},
        {"Siglent Technologies", "SDM3065X", 2.1, 20},
        // Keithley Model 2000 data sheet, DC general: over-range 120 % except on 1000 V.
        {"KEITHLEY INSTRUMENTS INC.", "MODEL 2000", 11, 10},
        // 34401A, over-range not at hand: the range itself.
        {"HEWLETT-PACKARD", "34401A", 10, 10},
        {"HEWLETT-PACKARD", "34401A", 10.5, 100},
        // A model without a row: the decade range.
        {"Acme", "X1", 10, 10},
        {"Acme", "X1", 5, 10},
        {"Acme", "X1", 0.5, 1},
        {"Acme", "X1", 10.5, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.largest));
        const platform::Result<double> range =
            FixedRange(FindMeterModel(c.maker, c.model), c.largest);
        if (c.range == 0) {
            ASSERT_FALSE(range);
            EXPECT_NE(range.Reason().find("no range of the"), std::string::npos) << range.Reason();
        } else {
            ASSERT_TRUE(range) << range.Reason();
            EXPECT_DOUBLE_EQ(*range, c.range);
        }
    }
    EXPECT_FALSE(FixedRange(nullptr, 0));
}

TEST(AccuracyFor, UserFiguresTakeThePlaceOfTheTable)
{
    const MeterModel *keithley = FindMeterModel("KEITHLEY INSTRUMENTS INC.", "MODEL 2000");
    const Accuracy mine{0.003, 0.0005};
    EXPECT_EQ(*AccuracyFor(keithley, mine, 10, Period::Year1), mine);
    EXPECT_EQ(*AccuracyFor(nullptr, mine, 10, Period::Year2), mine);
    const platform::Result<Accuracy> unknown = AccuracyFor(nullptr, {}, 10, Period::Year1);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.Reason(), "the meter's model has no figures in the table: give its "
                                "accuracy as PCT_RDG+PCT_RNG");
    const platform::Result<Accuracy> missing =
        AccuracyFor(FindMeterModel("Keysight Technologies", "34465A"), {}, 10, Period::Hours24);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Reason(), "the table holds no 24-hour figures for the 34465A's 10 V range: "
                                "give its accuracy as PCT_RDG+PCT_RNG");
    const platform::Result<Accuracy> noRange =
        AccuracyFor(FindMeterModel("Rigol Technologies", "DM3068"), {}, 10, Period::Year1);
    ASSERT_FALSE(noRange);
    EXPECT_EQ(noRange.Reason(), "the DM3068 has no 10 V range");
}

// ---------------------------------------------------------------------------------------------
// The user's texts

TEST(ParsePeriod, TakesTheFourTextsOnly)
{
    for (Period period : AllPeriods) {
        const platform::Result<Period> parsed = ParsePeriod(PeriodText(period));
        ASSERT_TRUE(parsed) << parsed.Reason();
        EXPECT_EQ(*parsed, period);
    }
    EXPECT_EQ(DefaultPeriod, Period::Year1);
    for (const char *bad : {"", "1Y", "1 y", "12m", "365d", "24 h"}) {
        SCOPED_TRACE(bad);
        const platform::Result<Period> parsed = ParsePeriod(bad);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.Reason(), "the period since calibration is 24h, 90d, 1y or 2y, not \"" +
                                       std::string(bad) + "\"");
    }
}

TEST(ParseAccuracy, ReadsTwoNonNegativeDecimals)
{
    struct Good
    {
        const char *text;
        Accuracy figures;
    };
    for (const Good &c :
         {Good{"0.0035+0.0005", {0.0035, 0.0005}}, Good{" 0.0035 + 0.0005 ", {0.0035, 0.0005}},
          Good{"0+0", {0, 0}}, Good{"1.+.5", {1, 0.5}}, Good{"12+0.00001", {12, 0.00001}}}) {
        SCOPED_TRACE(c.text);
        const platform::Result<Accuracy> parsed = ParseAccuracy(c.text);
        ASSERT_TRUE(parsed) << parsed.Reason();
        EXPECT_EQ(*parsed, c.figures);
    }
    struct Bad
    {
        const char *text;
        const char *reason;
    };
    const std::string usage = "give the meter's figures as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005";
    const Bad bad[] = {
        {"", "give the meter's figures as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005, not \"\""},
        {"0.0035",
         "give the meter's figures as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005, not \"0.0035\""},
        {"1+2+3", "give the meter's figures as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005, not \"1+2+3\""},
        {"-0.1+0.2", "the % of reading must not be negative: \"-0.1+0.2\""},
        {"0.1+-0.2", "the % of range must not be negative: \"0.1+-0.2\""},
        {"abc+0.2", "the % of reading \"abc\" is not a decimal number; give the meter's figures "
                    "as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005"},
        {"0.1+1e-3", "the % of range \"1e-3\" is not a decimal number; give the meter's figures "
                     "as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005"},
        {"0.1.2+0", "the % of reading \"0.1.2\" is not a decimal number; give the meter's "
                    "figures as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005"},
        {"+0.2", "the % of reading \"\" is not a decimal number; give the meter's figures as "
                 "PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005"},
        {"0.1%+0.2%", "the % of reading \"0.1%\" is not a decimal number; give the meter's "
                      "figures as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005"},
    };
    for (const Bad &c : bad) {
        SCOPED_TRACE(c.text);
        const platform::Result<Accuracy> parsed = ParseAccuracy(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.Reason(), c.reason);
    }
}

TEST(CheckCalibrationDate, RefusesAMeterOutOfItsPeriod)
{
    struct Case
    {
        const char *calibrated;
        const char *run;
        Period period;
        const char *reason; // nullptr: accepted
    };
    const Case cases[] = {
        {"2024-01-10", "2024-01-10", Period::Hours24, nullptr},
        {"2024-01-10", "2024-01-11", Period::Hours24, nullptr},
        {"2024-01-10", "2024-01-12", Period::Hours24,
         "the meter was calibrated on 2024-01-10, more than 24 hours before the run on "
         "2024-01-12: its 24-hour figures ended on 2024-01-11"},
        {"2024-01-10", "2024-04-09", Period::Days90, nullptr},
        {"2024-01-10", "2024-04-10", Period::Days90,
         "the meter was calibrated on 2024-01-10, more than 90 days before the run on "
         "2024-04-10: its 90-day figures ended on 2024-04-09"},
        {"2023-03-01", "2024-03-01", Period::Year1, nullptr},
        {"2023-03-01", "2024-03-02", Period::Year1,
         "the meter was calibrated on 2023-03-01, more than 1 year before the run on "
         "2024-03-02: its 1-year figures ended on 2024-03-01"},
        {"2024-02-29", "2025-02-28", Period::Year1, nullptr},
        {"2024-02-29", "2025-03-01", Period::Year1,
         "the meter was calibrated on 2024-02-29, more than 1 year before the run on "
         "2025-03-01: its 1-year figures ended on 2025-02-28"},
        {"2022-06-30", "2024-06-30", Period::Year2, nullptr},
        {"2022-06-30", "2024-07-01", Period::Year2,
         "the meter was calibrated on 2022-06-30, more than 2 years before the run on "
         "2024-07-01: its 2-year figures ended on 2024-06-30"},
        {"2024-05-02", "2024-05-01", Period::Year2,
         "the meter's calibration date 2024-05-02 is after the run's date 2024-05-01"},
        {"2023-02-29", "2024-01-01", Period::Year1,
         "the meter's calibration date \"2023-02-29\" is not a date YYYY-MM-DD"},
        {"2024-13-01", "2024-12-01", Period::Year1,
         "the meter's calibration date \"2024-13-01\" is not a date YYYY-MM-DD"},
        {"2024-1-10", "2024-12-01", Period::Year1,
         "the meter's calibration date \"2024-1-10\" is not a date YYYY-MM-DD"},
        {"10/01/2024", "2024-12-01", Period::Year1,
         "the meter's calibration date \"10/01/2024\" is not a date YYYY-MM-DD"},
        {"2024-01-10", "", Period::Year1, "the run's date \"\" is not a date YYYY-MM-DD"},
        {"2024-01-10", "2024-04-31", Period::Year1,
         "the run's date \"2024-04-31\" is not a date YYYY-MM-DD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.calibrated) + " " + c.run);
        const platform::Result<void> checked = CheckCalibrationDate(c.calibrated, c.run, c.period);
        if (!c.reason) {
            EXPECT_TRUE(checked) << checked.Reason();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.Reason(), c.reason);
        }
    }
}

} // namespace
