// The measurement uncertainty of one DC point read by a bench multimeter on a fixed range.
//
// Type A, the repeatability: u_A = s / sqrt(n) with n - 1 degrees of freedom; a point read
// once takes the run's pooled deviation on that range instead (s_p / sqrt(1), with the pooled
// degrees of freedom), and without one Type A is not evaluated (said by a flag, not a zero).
// Type B, the meter's published accuracy: the half-width a = (% rdg × |x| + % rng × R) / 100, plus
// the temperature coefficient × |T - Tcal| when the temperature lies outside the band;
// u_B = a / sqrt(3), or a / 2 where the maker states its figures at k = 2. The resolution:
// u_res = d / (2 sqrt(3)) for one display count d. Type B terms have infinite degrees of
// freedom. Combined root-sum-square; effective degrees of freedom by Welch-Satterthwaite;
// k = Student's t at 95.45 % (k = 2 for infinite degrees of freedom); U = k × u_c, never less
// than the repeatability's own expanded uncertainty t(nu_A) × u_A (with few readings
// Welch-Satterthwaite would otherwise let a larger Type B term lower U).
//
// Free of Qt and of the system.
#pragma once

#include "metrology/MeterTable.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace metrology {

// n readings summarised: their mean and sample standard deviation (n - 1 in the divisor; 0
// for fewer than two readings).
struct Readings
{
    size_t count = 0;
    double mean = 0;
    double deviation = 0;
};
Readings Summarise(std::span<const double> readings);

// A standard deviation pooled over groups of repeated readings, with its degrees of freedom.
struct Pooled
{
    double deviation = 0;
    double dof = 0;
};

// Pools the run's repeated readings on one range: each group of n >= 2 readings adds its
// squared deviations about its own mean and n - 1 degrees of freedom; a group of fewer adds
// nothing.
class PooledDeviation
{
public:
    void Add(std::span<const double> group);
    // s_p = sqrt(sum of squared deviations / sum of dof), or none before a group of two.
    std::optional<Pooled> Value() const;

private:
    double fSumSquares = 0;
    double fDof = 0;
};

// The temperature term: the ambient temperature, the band the figures hold in, and the
// coefficient per °C outside it.
struct TemperatureTerm
{
    double temperature = 23;
    TemperatureBand band;
    Accuracy perDegree;
};

struct PointInputs
{
    Readings readings{};
    // Used only when the point was read once.
    std::optional<Pooled> pooled{};
    Accuracy accuracy{};
    double range = 10;       // the range's full scale, volts
    bool statedAtK2 = false; // the maker states the figures at k = 2
    double resolution = 0;   // one display count d, volts
    // None when the temperature is not known: no temperature term.
    std::optional<TemperatureTerm> temperature{};
    double nominal = 0; // the point's nominal voltage
    double step = 0;    // one step of the board's span, volts (span / 65536)
};

// The components, by the names a certificate and a refusal give them.
enum class Component
{
    Accuracy,
    Repeatability,
    Resolution,
    Temperature
};
// "meter accuracy", "repeatability", "resolution", "temperature".
std::string_view ComponentName(Component component);

struct PointUncertainty
{
    double mean = 0;
    double error = 0;      // E = mean - nominal, volts
    double errorSteps = 0; // E in steps
    bool typeAEvaluated = false;
    bool pooledUsed = false;  // Type A came from the pooled deviation
    double typeA = 0;         // u_A (0 when not evaluated)
    double typeADof = 0;      // nu_A (0 when not evaluated)
    double halfWidth = 0;     // a, the temperature term included
    double accuracyTerm = 0;  // the published accuracy's share of u_B, without the temperature term
    double temperature = 0;   // the temperature term's share of u_B
    double typeB = 0;         // u_B = accuracyTerm + temperature
    double resolution = 0;    // u_res
    double combined = 0;      // u_c
    double effectiveDof = 0;  // nu_eff (infinity when no Type A term counts)
    double coverage = 0;      // k = U / u_c
    double expanded = 0;      // U, volts
    double expandedSteps = 0; // U in steps
    Component dominant = Component::Accuracy;
};

PointUncertainty EvaluatePoint(const PointInputs &inputs);

// Where a point's Type A came from, as the records and documents say it: "repeated" (its own
// readings), "pooled" (the run's repeated readings on the range) or "none" (not evaluated).
std::string_view TypeASource(const PointUncertainty &u);

// Student's t for a coverage probability of 95.45 % at nu degrees of freedom (GUM, JCGM
// 100:2008, table G.2), interpolated linearly in 1 / nu between the table's rows; 2 for
// infinite nu. Below 1 degree of freedom it is taken at 1.
double CoverageFactor(double dof);

// TUR = T / U for a tolerance of ±T in the unit of U; none when U is 0 or not a number.
std::optional<double> TestUncertaintyRatio(double tolerance, double expanded);

} // namespace metrology
