// What a bench multimeter's maker publishes for DC volts, and the checks a run makes with it.
//
// A meter is a row of the table (`MeterModel`), found by the maker and model of its *IDN? reply
// (`FindMeterModel`). A row lists the model's DC-volt ranges; each range carries its
// accuracy, ±(% of reading + % of range), for the periods since calibration the maker
// publishes (24 h, 90 d, 1 y, 2 y), and its temperature coefficient per °C outside the band
// the figures hold in. A figure the table does not hold is absent, never zero: asking for it
// is refused with the reason (`AccuracyFor`). The user's own figures ("0.0035+0.0005",
// `ParseAccuracy`) take the place of the table's accuracy.
//
// Free of Qt and of the system.
#pragma once

#include "platform/Result.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace metrology {

// The period since the meter's calibration its figures are taken for.
enum class Period
{
    Hours24,
    Days90,
    Year1,
    Year2
};
inline constexpr Period DefaultPeriod = Period::Year1;
inline constexpr std::array<Period, 4> AllPeriods = {Period::Hours24, Period::Days90, Period::Year1,
                                                     Period::Year2};

// "24h", "90d", "1y", "2y": the text of options and records.
std::string_view PeriodText(Period period);
// "24-hour", "90-day", "1-year", "2-year": the period in a sentence.
std::string_view PeriodAdjective(Period period);
// One of PeriodText's texts, exactly; anything else is refused with the texts it takes.
platform::Result<Period> ParsePeriod(std::string_view text);

// ±(pctReading % of |reading| + pctRange % of the range's full scale).
struct Accuracy
{
    double pctReading = 0;
    double pctRange = 0;

    // The half-width in volts for a reading on a range.
    double HalfWidth(double reading, double range) const;
    bool operator==(const Accuracy &) const = default;
};

// The user's own figures, "PCT_RDG+PCT_RNG": two non-negative decimals ("0.0035+0.0005").
platform::Result<Accuracy> ParseAccuracy(std::string_view text);

// The ambient temperatures, in °C, the published figures hold in; outside them the
// temperature coefficient is added. `calibration` is the temperature the meter was calibrated
// at (the middle of the band: 23 °C for "Tcal ± 5 °C" and for "18-28 °C").
struct TemperatureBand
{
    double low = 18;
    double high = 28;
    double calibration = 23;

    bool Holds(double temperature) const { return temperature >= low && temperature <= high; }
};

// One DC-volt range of a model.
struct RangeRow
{
    double fullScale = 0; // volts
    // The readable extent is fullScale × overRange (1.2: 120 % of range). 1 where the table
    // has no figure from the maker.
    double overRange = 1;
    // Per Period, in AllPeriods' order; absent where the table holds no published figure.
    std::array<std::optional<Accuracy>, 4> accuracy{};
    // Per °C outside the band; absent where the table holds no published figure.
    std::optional<Accuracy> perDegree;
};

// One display count at an integration time: from `nplc` power-line cycles up (until the next
// row), a count is `ppmOfRange` parts per million of the range's full scale.
struct CountAtNplc
{
    double nplc = 0;
    double ppmOfRange = 0;
};

// A model's row of the table.
struct MeterModel
{
    std::string_view maker;            // the normalised maker (see NormaliseMaker)
    std::string_view model;            // the *IDN? model, upper case, without "MODEL "
    std::span<const RangeRow> ranges; // ascending
    TemperatureBand band;
    // The maker states the figures at k = 2 (normal distribution); otherwise they are limits
    // taken as a rectangular distribution.
    bool statedAtK2 = false;
    // Ascending by nplc; empty where the table has no figure from the maker.
    std::span<const CountAtNplc> counts;

    // The range whose full scale is `fullScale`, or none.
    const RangeRow *Range(double fullScale) const;
};

// Every row of the table.
std::span<const MeterModel> MeterModels();

// The maker of an *IDN? reply in one spelling: "keysight" for HEWLETT-PACKARD, Agilent and
// Keysight; "keithley", "fluke", "rigol", "siglent"; any other maker lower-cased and trimmed.
std::string NormaliseMaker(std::string_view idnMaker);
// The model field trimmed of blanks, upper-cased, without Keithley's "MODEL " before it.
std::string NormaliseModel(std::string_view idnModel);
// The row for the maker and model fields of an *IDN? reply as the meter sent them, or none.
const MeterModel *FindMeterModel(std::string_view idnMaker, std::string_view idnModel);

// The accuracy for a range and period: the user's figures when given, else the row's.
// Refused, with the reason, when neither holds one.
platform::Result<Accuracy> AccuracyFor(const MeterModel *model,
                                       const std::optional<Accuracy> &userFigures, double range,
                                       Period period);

// One display count in volts at an integration time, or none where the row has no counts.
std::optional<double> DisplayCount(const MeterModel &model, double range, double nplc);

// The fixed range for a channel's span: the full scale of the model's smallest range whose
// readable extent holds `largestAbsVolts`; without a row, the decade range (10 V for 10 V,
// 10 V for 5 V). Refused when no range of the model holds it.
platform::Result<double> FixedRange(const MeterModel *model, double largestAbsVolts);

// Whether the meter's calibration still covers a run: refused, with the reason in words, when
// a date is not an ISO date (YYYY-MM-DD), when the calibration is after the run, or when the
// run is later than the calibration date plus the period.
platform::Result<void> CheckCalibrationDate(std::string_view calibrationDate,
                                            std::string_view runDate, Period period);

} // namespace metrology
