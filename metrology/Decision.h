// The decision on a point by the rule the user chose (ILAC-G8:09/2019), the rule in words for
// the certificate and the records, and the TUR foreseen before a run.
//
// Guard band w = U for guarded and non-binary acceptance, 0 for simple acceptance. As-left:
// simple passes when |E| <= T; guarded passes when |E| <= T - w and fails otherwise;
// non-binary passes up to T - w, passes conditionally up to T, fails conditionally up to
// T + w and fails beyond. As-found is judged against the tolerance alone (pass when |E| <= T)
// whatever the rule. A channel's outcome is the worst of its points'.
//
// Free of Qt and of the system.
#pragma once

#include "metrology/MeterTable.h"
#include "metrology/Uncertainty.h"

#include "platform/Result.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace metrology {

enum class Rule
{
    Simple,
    Guarded,
    NonBinary
};
// "simple", "guarded", "non-binary".
std::string_view RuleText(Rule rule);
platform::Result<Rule> ParseRule(std::string_view text);
// w: U for guarded and non-binary acceptance, 0 for simple.
double GuardBand(Rule rule, double expanded);

// Ordered from best to worst.
enum class Outcome
{
    Pass,
    ConditionalPass,
    ConditionalFail,
    Fail
};
// "pass", "conditional pass", "conditional fail", "fail".
std::string_view OutcomeText(Outcome outcome);
platform::Result<Outcome> ParseOutcome(std::string_view text);

// Which reading of a channel is judged: before adjustment or after.
enum class Judged
{
    AsFound,
    AsLeft
};

// The outcome of a point with error E against a tolerance ±T and expanded uncertainty U (all
// in one unit).
Outcome Decide(Rule rule, Judged judged, double error, double tolerance, double expanded);

// The worst of the points' outcomes; Pass for none.
Outcome Worst(std::span<const Outcome> outcomes);

// The rule in words for a certificate and the records, the tolerance in steps. Simple
// acceptance reads as the engine's text has always read ("pass when every |error| <= 1 step,
// simple acceptance (no guard band)"); the others name ILAC-G8 and the guard band, with k
// when one coverage factor holds for every point.
std::string DecisionRuleText(Rule rule, double toleranceSteps,
                             std::optional<double> coverage = std::nullopt);

// What a run can expect before it starts: U at the span's largest |V| from the meter's
// published accuracy, the temperature term when known, and the resolution; the repeatability is
// not known before the run and is left out.
struct TurForecast
{
    double voltage = 0; // the span's largest |V|
    Period period = DefaultPeriod;
    double expanded = 0; // U, volts (k = 2: no Type A term)
    std::optional<double> tur;
    Component dominant = Component::Accuracy;
};

struct ForecastInputs
{
    const MeterModel *model = nullptr;   // the meter's row, or none
    std::optional<Accuracy> userFigures; // the user's figures, in place of the row's
    double range = 10;                   // the fixed range's full scale
    Period period = DefaultPeriod;
    double largestAbsVolts = 10;
    double resolution = 0;             // one display count d, volts
    std::optional<double> temperature; // ambient °C, when known
    double tolerance = 0;              // ±T, volts
};

// Refused when the accuracy is not to be had (see AccuracyFor).
platform::Result<TurForecast> ForecastTur(const ForecastInputs &inputs);

// Why a run whose foreseen TUR is below the user's minimum is refused: "the TUR at 10 V would
// be 1.3, below 4: the meter's 1-year accuracy dominates (U = 462 µV, repeatability not
// yet known)".
std::string TurRefusal(const TurForecast &forecast, double minimumTur);

} // namespace metrology
