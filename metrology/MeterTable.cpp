#include "metrology/MeterTable.h"

#include "metrology/NumberText.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace metrology {
namespace {

// The table's figures. Where each comes from (data sheet or manual, and its table) is said in
// tests/metrology/MeterTableTest.cpp beside the row that checks it. A range or period without
// a published figure at hand is left absent, never guessed.

constexpr std::optional<Accuracy> kNone = std::nullopt;
constexpr Accuracy Pct(double reading, double range)
{
    return Accuracy{reading, range};
}
// A range's row: its full scale, over-range, figures per period and coefficient per °C.
constexpr RangeRow Range(double fullScale, double overRange = 1,
                          std::array<std::optional<Accuracy>, 4> accuracy = {},
                          std::optional<Accuracy> perDegree = std::nullopt)
{
    return {fullScale, overRange, accuracy, perDegree};
}

// The simulated bench meter (pellux-sim meter): these are its own figures, chosen modest, the
// same at every period.
constexpr Accuracy kSimulated = Pct(0.0010, 0.0002);
constexpr RangeRow SimulatedRange(double fullScale)
{
    return Range(fullScale, 1.2, {kSimulated, kSimulated, kSimulated, kSimulated},
                 Pct(0.0001, 0.0001));
}
constexpr RangeRow kSimulatedRanges[] = {SimulatedRange(0.1), SimulatedRange(1),
                                          SimulatedRange(10), SimulatedRange(100),
                                          SimulatedRange(1000)};
constexpr CountAtNplc kSimulatedCounts[] = {{0, 1}};

// The five decade ranges from 100 mV to 1000 V, with figures for the 10 V range alone (24 h,
// 90 d, 1 y, 2 y).
constexpr std::array<RangeRow, 5> Decades(std::array<std::optional<Accuracy>, 4> tenVolts)
{
    return {Range(0.1), Range(1), Range(10, 1, tenVolts), Range(100), Range(1000)};
}

constexpr auto kKeysight34401A =
    Decades({Pct(0.0015, 0.0004), Pct(0.0020, 0.0005), Pct(0.0035, 0.0005), kNone});
constexpr auto kKeysight34461A =
    Decades({Pct(0.0015, 0.0004), Pct(0.0020, 0.0005), Pct(0.0035, 0.0005), Pct(0.0050, 0.0005)});
constexpr auto kKeysight34465A =
    Decades({kNone, Pct(0.0020, 0.0004), Pct(0.0030, 0.0004), Pct(0.0045, 0.0004)});
constexpr auto kKeithleyDmm6500 =
    Decades({Pct(0.0010, 0.0004), Pct(0.0020, 0.0005), Pct(0.0025, 0.0005), Pct(0.0030, 0.0005)});
constexpr RangeRow kKeithley2000[] = {Range(0.1, 1.2), Range(1, 1.2), Range(10, 1.2),
                                       Range(100, 1.2), Range(1000, 1)};
constexpr CountAtNplc kKeithley2000Counts[] = {{0.01, 100}, {0.1, 10}, {1, 1}};

constexpr RangeRow kFluke8846A[] = {
    Range(0.1, 1, {Pct(0.0025, 0.003), Pct(0.0025, 0.0035), Pct(0.0037, 0.0035), kNone},
          Pct(0.0005, 0.0005)),
    Range(1, 1, {Pct(0.0018, 0.0006), Pct(0.0018, 0.0007), Pct(0.0025, 0.0007), kNone},
          Pct(0.0005, 0.0001)),
    Range(10, 1, {Pct(0.0013, 0.0004), Pct(0.0018, 0.0005), Pct(0.0024, 0.0005), kNone},
          Pct(0.0005, 0.0001)),
    Range(100, 1, {Pct(0.0018, 0.0006), Pct(0.0027, 0.0006), Pct(0.0038, 0.0006), kNone},
          Pct(0.0005, 0.0001)),
    Range(1000, 1, {Pct(0.0018, 0.0006), Pct(0.0031, 0.001), Pct(0.0041, 0.001), kNone},
          Pct(0.0005, 0.0001)),
};
constexpr CountAtNplc kFluke8846ACounts[] = {{0.02, 100}, {0.2, 10}, {10, 1}};

// Ranges of 2 × a decade: these meters have no 10 V range.
constexpr RangeRow kRigolDm3068[] = {Range(0.2, 1.2), Range(2, 1.2), Range(20, 1.2),
                                      Range(200, 1.2), Range(1000, 1)};
constexpr RangeRow kSiglentSdm3065X[] = {Range(0.2), Range(2), Range(20), Range(200), Range(1000)};

// "Tcal ± 5 °C" bands are taken around the makers' calibration temperature, 23 °C.
constexpr TemperatureBand kBand18To28{18, 28, 23};

constexpr MeterModel kModels[] = {
    {"harlune-cal", "SIM-DMM6", kSimulatedRanges, kBand18To28, false, kSimulatedCounts},
    {"keysight", "34401A", kKeysight34401A, kBand18To28, false, {}},
    {"keysight", "34461A", kKeysight34461A, kBand18To28, false, {}},
    {"keysight", "34465A", kKeysight34465A, kBand18To28, false, {}},
    {"keithley", "DMM6500", kKeithleyDmm6500, kBand18To28, false, {}},
    {"keithley", "2000", kKeithley2000, kBand18To28, false, kKeithley2000Counts},
    {"fluke", "8846A", kFluke8846A, kBand18To28, false, kFluke8846ACounts},
    {"rigol", "DM3068", kRigolDm3068, kBand18To28, false, {}},
    {"siglent", "SDM3065X", kSiglentSdm3065X, kBand18To28, false, {}},
};

std::string_view Trim(std::string_view text)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string Cased(std::string_view text, int (*change)(int))
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(change(static_cast<unsigned char>(c)));
    return out;
}

// A decimal number, digits with at most one point, and no sign or exponent.
std::optional<double> PlainDecimal(std::string_view text)
{
    if (text.empty() || text == ".")
        return std::nullopt;
    int points = 0;
    for (char c : text) {
        if (c == '.')
            ++points;
        else if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    if (points > 1)
        return std::nullopt;
    return std::strtod(std::string(text).c_str(), nullptr);
}

std::optional<std::chrono::year_month_day> IsoDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    const auto number = [&](size_t at, size_t length) {
        return std::atoi(std::string(text.substr(at, length)).c_str());
    };
    const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                           std::chrono::month(unsigned(number(5, 2))),
                                           std::chrono::day(unsigned(number(8, 2)))};
    if (!date.ok())
        return std::nullopt;
    return date;
}

// The last day the period covers: the calibration date plus the period (29 February plus a
// year is 28 February).
std::chrono::sys_days PeriodEnd(std::chrono::year_month_day calibration, Period period)
{
    using namespace std::chrono;
    const auto plusYears = [&](int count) {
        const year_month_day later = calibration + years(count);
        return later.ok() ? sys_days(later)
                          : sys_days(later.year() / later.month() / std::chrono::last);
    };
    switch (period) {
    case Period::Hours24:
        return sys_days(calibration) + days(1);
    case Period::Days90:
        return sys_days(calibration) + days(90);
    case Period::Year1:
        return plusYears(1);
    case Period::Year2:
        return plusYears(2);
    }
    return sys_days(calibration);
}

std::string IsoText(std::chrono::sys_days date)
{
    const std::chrono::year_month_day ymd(date);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return text;
}

// A period's texts: the option's, the adjective, and in words.
constexpr struct
{
    std::string_view text, adjective, words;
} kPeriodTexts[] = {{"24h", "24-hour", "24 hours"},
                    {"90d", "90-day", "90 days"},
                    {"1y", "1-year", "1 year"},
                    {"2y", "2-year", "2 years"}};

std::string_view PeriodWords(Period period)
{
    return kPeriodTexts[static_cast<size_t>(period)].words;
}

} // namespace

std::string_view PeriodText(Period period)
{
    return kPeriodTexts[static_cast<size_t>(period)].text;
}

std::string_view PeriodAdjective(Period period)
{
    return kPeriodTexts[static_cast<size_t>(period)].adjective;
}

platform::Result<Period> ParsePeriod(std::string_view text)
{
    for (Period period : AllPeriods)
        if (text == PeriodText(period))
            return period;
    return platform::Fail("the period since calibration is 24h, 90d, 1y or 2y, not \"" +
                          std::string(text) + "\"");
}

double Accuracy::HalfWidth(double reading, double range) const
{
    return (pctReading * std::fabs(reading) + pctRange * range) / 100;
}

platform::Result<Accuracy> ParseAccuracy(std::string_view text)
{
    const std::string usage = "give the meter's figures as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005";
    const std::string_view trimmed = Trim(text);
    const size_t plus = trimmed.find('+');
    if (trimmed.empty() || plus == std::string_view::npos ||
        trimmed.find('+', plus + 1) != std::string_view::npos)
        return platform::Fail(usage + ", not \"" + std::string(text) + "\"");
    const struct
    {
        std::string_view text;
        const char *name;
    } parts[] = {{Trim(trimmed.substr(0, plus)), "% of reading"},
                 {Trim(trimmed.substr(plus + 1)), "% of range"}};
    double values[2] = {};
    for (int i = 0; i < 2; ++i) {
        if (parts[i].text.starts_with('-'))
            return platform::Fail(std::string("the ") + parts[i].name +
                                  " must not be negative: \"" + std::string(text) + "\"");
        const std::optional<double> value = PlainDecimal(parts[i].text);
        if (!value)
            return platform::Fail(std::string("the ") + parts[i].name + " \"" +
                                  std::string(parts[i].text) + "\" is not a decimal number; " +
                                  usage);
        values[i] = *value;
    }
    return Accuracy{values[0], values[1]};
}

const RangeRow *MeterModel::Range(double fullScale) const
{
    for (const RangeRow &range : ranges)
        if (range.fullScale == fullScale)
            return &range;
    return nullptr;
}

std::span<const MeterModel> MeterModels()
{
    return kModels;
}

std::string NormaliseMaker(std::string_view idnMaker)
{
    const std::string maker = Cased(Trim(idnMaker), std::tolower);
    const std::string first = maker.substr(0, maker.find(' '));
    static constexpr struct
    {
        std::string_view word;
        std::string_view maker;
    } kAliases[] = {{"hewlett-packard", "keysight"},
                    {"hp", "keysight"},
                    {"agilent", "keysight"},
                    {"keysight", "keysight"},
                    {"keithley", "keithley"},
                    {"fluke", "fluke"},
                    {"rigol", "rigol"},
                    {"siglent", "siglent"}};
    for (const auto &alias : kAliases)
        if (first == alias.word)
            return std::string(alias.maker);
    return maker;
}

std::string NormaliseModel(std::string_view idnModel)
{
    std::string model = Cased(Trim(idnModel), std::toupper);
    if (model.starts_with("MODEL "))
        model = std::string(Trim(std::string_view(model).substr(6)));
    return model;
}

const MeterModel *FindMeterModel(std::string_view idnMaker, std::string_view idnModel)
{
    const std::string maker = NormaliseMaker(idnMaker);
    const std::string model = NormaliseModel(idnModel);
    for (const MeterModel &row : kModels)
        if (row.maker == maker && row.model == model)
            return &row;
    return nullptr;
}

platform::Result<Accuracy> AccuracyFor(const MeterModel *model,
                                       const std::optional<Accuracy> &userFigures, double range,
                                       Period period)
{
    if (userFigures)
        return *userFigures;
    if (!model)
        return platform::Fail("the meter's model has no figures in the table: give its "
                              "accuracy as PCT_RDG+PCT_RNG");
    const std::string name(model->model);
    const RangeRow *row = model->Range(range);
    if (!row)
        return platform::Fail("the " + name + " has no " + VoltsText(range) + " range");
    const std::optional<Accuracy> &figures = row->accuracy[static_cast<size_t>(period)];
    if (!figures)
        return platform::Fail("the table holds no " + std::string(PeriodAdjective(period)) +
                              " figures for the " + name + "'s " + VoltsText(range) +
                              " range: give its accuracy as PCT_RDG+PCT_RNG");
    return *figures;
}

std::optional<double> DisplayCount(const MeterModel &model, double range, double nplc)
{
    const CountAtNplc *chosen = nullptr;
    for (const CountAtNplc &count : model.counts)
        if (!chosen || nplc >= count.nplc)
            chosen = &count;
    if (!chosen)
        return std::nullopt;
    return chosen->ppmOfRange * range / 1e6;
}

platform::Result<double> FixedRange(const MeterModel *model, double largestAbsVolts)
{
    if (!(largestAbsVolts > 0) || !std::isfinite(largestAbsVolts))
        return platform::Fail("a span's largest voltage must be a positive number");
    if (!model)
        return std::pow(10.0, std::ceil(std::log10(largestAbsVolts)));
    for (const RangeRow &range : model->ranges)
        if (range.fullScale * range.overRange >= largestAbsVolts)
            return range.fullScale;
    return platform::Fail("no range of the " + std::string(model->model) + " reads " +
                          VoltsText(largestAbsVolts));
}

platform::Result<void> CheckCalibrationDate(std::string_view calibrationDate,
                                            std::string_view runDate, Period period)
{
    const auto calibration = IsoDate(calibrationDate);
    if (!calibration)
        return platform::Fail("the meter's calibration date \"" + std::string(calibrationDate) +
                              "\" is not a date YYYY-MM-DD");
    const auto run = IsoDate(runDate);
    if (!run)
        return platform::Fail("the run's date \"" + std::string(runDate) +
                              "\" is not a date YYYY-MM-DD");
    const std::chrono::sys_days calibrated(*calibration), ran(*run);
    if (calibrated > ran)
        return platform::Fail("the meter's calibration date " + std::string(calibrationDate) +
                              " is after the run's date " + std::string(runDate));
    const std::chrono::sys_days end = PeriodEnd(*calibration, period);
    if (ran > end)
        return platform::Fail(
            "the meter was calibrated on " + std::string(calibrationDate) + ", more than " +
            std::string(PeriodWords(period)) + " before the run on " + std::string(runDate) +
            ": its " + std::string(PeriodAdjective(period)) + " figures ended on " + IsoText(end));
    return platform::Done();
}

} // namespace metrology
