#include "metrology/Uncertainty.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace metrology {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Student's t for 95.45 % coverage (GUM, JCGM 100:2008, table G.2): degrees of freedom and t.
constexpr struct
{
    double dof;
    double t;
} kStudent[] = {{1, 13.97}, {2, 4.53},  {3, 3.31},  {4, 2.87},  {5, 2.65},  {6, 2.52},   {7, 2.43},
                {8, 2.37},  {9, 2.32},  {10, 2.28}, {11, 2.25}, {12, 2.23}, {13, 2.21},  {14, 2.20},
                {15, 2.18}, {16, 2.17}, {17, 2.16}, {18, 2.15}, {19, 2.14}, {20, 2.13},  {25, 2.11},
                {30, 2.09}, {35, 2.07}, {40, 2.06}, {45, 2.06}, {50, 2.05}, {100, 2.025}};
constexpr double kStudentInfinite = 2.0;

// The sum of squared deviations about the mean, and the mean.
std::pair<double, double> SquaresAndMean(std::span<const double> values)
{
    double mean = 0;
    for (double v : values)
        mean += v;
    mean /= static_cast<double>(values.size());
    double squares = 0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    return {squares, mean};
}

} // namespace

Readings Summarise(std::span<const double> readings)
{
    if (readings.empty())
        return {};
    const auto [squares, mean] = SquaresAndMean(readings);
    const size_t n = readings.size();
    return {n, mean, n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0};
}

void PooledDeviation::Add(std::span<const double> group)
{
    if (group.size() < 2)
        return;
    fSumSquares += SquaresAndMean(group).first;
    fDof += static_cast<double>(group.size() - 1);
}

std::optional<Pooled> PooledDeviation::Value() const
{
    if (fDof <= 0)
        return std::nullopt;
    return Pooled{std::sqrt(fSumSquares / fDof), fDof};
}

std::string_view ComponentName(Component component)
{
    switch (component) {
    case Component::Accuracy:
        return "meter accuracy";
    case Component::Repeatability:
        return "repeatability";
    case Component::Resolution:
        return "resolution";
    case Component::Temperature:
        return "temperature";
    }
    return "";
}

double CoverageFactor(double dof)
{
    if (!(dof > kStudent[0].dof))
        return kStudent[0].t;
    const auto &last = kStudent[std::size(kStudent) - 1];
    // Linear in 1 / nu between rows; beyond the last row towards 1 / nu = 0.
    double loDof = last.dof, loT = last.t, hiInverse = 0, hiT = kStudentInfinite;
    for (size_t i = 1; i < std::size(kStudent); ++i)
        if (dof <= kStudent[i].dof) {
            loDof = kStudent[i - 1].dof;
            loT = kStudent[i - 1].t;
            hiInverse = 1 / kStudent[i].dof;
            hiT = kStudent[i].t;
            break;
        }
    if (std::isinf(dof))
        return kStudentInfinite;
    const double loInverse = 1 / loDof;
    return hiT + (loT - hiT) * (1 / dof - hiInverse) / (loInverse - hiInverse);
}

std::string_view TypeASource(const PointUncertainty &u)
{
    return !u.typeAEvaluated ? "none" : u.pooledUsed ? "pooled" : "repeated";
}

PointUncertainty EvaluatePoint(const PointInputs &in)
{
    PointUncertainty out;
    out.mean = in.readings.mean;
    out.error = out.mean - in.nominal;

    if (in.readings.count >= 2) {
        out.typeAEvaluated = true;
        out.typeA = in.readings.deviation / std::sqrt(static_cast<double>(in.readings.count));
        out.typeADof = static_cast<double>(in.readings.count - 1);
    } else if (in.readings.count == 1 && in.pooled && in.pooled->dof > 0) {
        out.typeAEvaluated = true;
        out.pooledUsed = true;
        out.typeA = in.pooled->deviation;
        out.typeADof = in.pooled->dof;
    }

    const double divisor = in.statedAtK2 ? 2 : std::sqrt(3.0);
    const double accuracyHalfWidth = in.accuracy.HalfWidth(out.mean, in.range);
    double temperatureHalfWidth = 0;
    if (in.temperature && !in.temperature->band.Holds(in.temperature->temperature))
        temperatureHalfWidth =
            in.temperature->perDegree.HalfWidth(out.mean, in.range) *
            std::fabs(in.temperature->temperature - in.temperature->band.calibration);
    out.halfWidth = accuracyHalfWidth + temperatureHalfWidth;
    out.accuracyTerm = accuracyHalfWidth / divisor;
    out.temperature = temperatureHalfWidth / divisor;
    out.typeB = out.halfWidth / divisor;
    out.resolution = in.resolution / (2 * std::sqrt(3.0));

    out.combined =
        std::sqrt(out.typeA * out.typeA + out.typeB * out.typeB + out.resolution * out.resolution);
    const bool typeACounts = out.typeAEvaluated && out.typeA > 0;
    out.effectiveDof =
        typeACounts ? std::pow(out.combined / out.typeA, 4) * out.typeADof : kInfinity;
    out.expanded = CoverageFactor(out.effectiveDof) * out.combined;
    if (typeACounts)
        out.expanded = std::max(out.expanded, CoverageFactor(out.typeADof) * out.typeA);
    out.coverage = out.combined > 0 ? out.expanded / out.combined : kStudentInfinite;

    out.errorSteps = out.error / in.step;
    out.expandedSteps = out.expanded / in.step;

    const struct
    {
        Component component;
        double value;
    } shares[] = {{Component::Accuracy, out.accuracyTerm},
                  {Component::Repeatability, out.typeA},
                  {Component::Resolution, out.resolution},
                  {Component::Temperature, out.temperature}};
    double largest = -1;
    for (const auto &share : shares)
        if (share.value > largest) {
            largest = share.value;
            out.dominant = share.component;
        }
    return out;
}

std::optional<double> TestUncertaintyRatio(double tolerance, double expanded)
{
    if (!(expanded > 0) || !std::isfinite(expanded))
        return std::nullopt;
    return tolerance / expanded;
}

} // namespace metrology
