#include "metrology/Decision.h"

#include "metrology/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace metrology {
namespace {

constexpr std::string_view kRuleTexts[] = {"simple", "guarded", "non-binary"};
constexpr std::string_view kOutcomeTexts[] = {"pass", "conditional pass", "conditional fail",
                                              "fail"};

// "1 step", "2 steps".
std::string Steps(double steps)
{
    return StepsText(steps) + (steps == 1 ? " step" : " steps");
}

std::string CoverageNote(std::optional<double> coverage)
{
    if (!coverage)
        return "k from each point's effective degrees of freedom, 95.45 %";
    char text[32];
    std::snprintf(text, sizeof text, "k = %.2f", *coverage);
    return text;
}

// The enumerator whose text is `text`, by its index in `texts`.
template <class Enum, size_t N>
std::optional<Enum> FromText(const std::string_view (&texts)[N], std::string_view text)
{
    for (size_t i = 0; i < N; ++i)
        if (text == texts[i])
            return static_cast<Enum>(i);
    return std::nullopt;
}

} // namespace

std::string_view RuleText(Rule rule)
{
    return kRuleTexts[static_cast<size_t>(rule)];
}

platform::Result<Rule> ParseRule(std::string_view text)
{
    if (const auto rule = FromText<Rule>(kRuleTexts, text))
        return *rule;
    return platform::Fail("the decision rule is simple, guarded or non-binary, not \"" +
                          std::string(text) + "\"");
}

std::string_view OutcomeText(Outcome outcome)
{
    return kOutcomeTexts[static_cast<size_t>(outcome)];
}

platform::Result<Outcome> ParseOutcome(std::string_view text)
{
    if (const auto outcome = FromText<Outcome>(kOutcomeTexts, text))
        return *outcome;
    return platform::Fail("an outcome is pass, conditional pass, conditional fail or fail, "
                          "not \"" +
                          std::string(text) + "\"");
}

double GuardBand(Rule rule, double expanded)
{
    return rule == Rule::Simple ? 0 : expanded;
}

Outcome Decide(Rule rule, Judged judged, double error, double tolerance, double expanded)
{
    const double e = std::fabs(error);
    if (judged == Judged::AsFound || rule == Rule::Simple)
        return e <= tolerance ? Outcome::Pass : Outcome::Fail;
    const double w = GuardBand(rule, expanded);
    if (e <= tolerance - w)
        return Outcome::Pass;
    if (rule == Rule::Guarded)
        return Outcome::Fail;
    if (e <= tolerance)
        return Outcome::ConditionalPass;
    if (e <= tolerance + w)
        return Outcome::ConditionalFail;
    return Outcome::Fail;
}

Outcome Worst(std::span<const Outcome> outcomes)
{
    return outcomes.empty() ? Outcome::Pass : *std::max_element(outcomes.begin(), outcomes.end());
}

std::string DecisionRuleText(Rule rule, double toleranceSteps, std::optional<double> coverage)
{
    switch (rule) {
    case Rule::Simple:
        // Word for word the engine's text, "step" after any number included.
        return "pass when every |error| <= " + StepsText(toleranceSteps) +
               " step, simple acceptance (no guard band)";
    case Rule::Guarded:
        return "guarded acceptance (ILAC-G8): pass when every |error| <= " + Steps(toleranceSteps) +
               " less the guard band w = U (" + CoverageNote(coverage) + ")";
    case Rule::NonBinary:
        return "non-binary decision (ILAC-G8): pass when every |error| <= " +
               Steps(toleranceSteps) + " less the guard band w = U; conditional pass up to " +
               Steps(toleranceSteps) + ", conditional fail up to " + Steps(toleranceSteps) +
               " plus w, fail beyond (" + CoverageNote(coverage) + ")";
    }
    return "";
}

platform::Result<TurForecast> ForecastTur(const ForecastInputs &in)
{
    const platform::Result<Accuracy> accuracy =
        AccuracyFor(in.model, in.userFigures, in.range, in.period);
    if (!accuracy)
        return platform::Fail(accuracy.Reason());
    PointInputs point;
    point.readings = {1, in.largestAbsVolts, 0};
    point.accuracy = *accuracy;
    point.range = in.range;
    point.statedAtK2 = in.model && !in.userFigures && in.model->statedAtK2;
    point.resolution = in.resolution;
    if (in.temperature) {
        const RangeRow *range = in.model ? in.model->Range(in.range) : nullptr;
        if (range && range->perDegree)
            point.temperature = TemperatureTerm{*in.temperature, in.model->band, *range->perDegree};
    }
    point.nominal = in.largestAbsVolts;
    point.step = 1;
    const PointUncertainty u = EvaluatePoint(point);
    return TurForecast{in.largestAbsVolts, in.period, u.expanded,
                       TestUncertaintyRatio(in.tolerance, u.expanded), u.dominant};
}

std::string TurRefusal(const TurForecast &forecast, double minimumTur)
{
    char ratio[64];
    std::snprintf(ratio, sizeof ratio, "%.2g, below %g", forecast.tur.value_or(0), minimumTur);
    std::string dominant;
    switch (forecast.dominant) {
    case Component::Accuracy:
        dominant =
            "the meter's " + std::string(PeriodAdjective(forecast.period)) + " accuracy";
        break;
    case Component::Resolution:
        dominant = "the meter's resolution";
        break;
    case Component::Temperature:
        dominant = "the meter's temperature coefficient";
        break;
    case Component::Repeatability:
        dominant = "the repeatability";
        break;
    }
    return "the TUR at " + VoltsText(forecast.voltage) + " would be " + ratio + ": " + dominant +
           " dominates (U = " + VoltsText(forecast.expanded) + ", repeatability not yet known)";
}

} // namespace metrology
