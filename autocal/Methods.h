// The arithmetic of a calibration: which counts are measured, the error of a reading in
// steps, the channel's transfer fitted to its readings, and the table computed from it by
// either method, with the checks a table must pass before it is uploaded. Pure functions.
//
// Terms: a count is what a program requests; the table's entry for it is the raw code the
// DAC receives. The ideal output of count c is minimum + c * step, one step being
// (fullScale - minimum) / 65536 of the range, so count 65535 ideally gives the full scale
// less one step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace autocal {

// An output range by its two ends, in volts.
struct Span
{
    double minimum = 0;
    double fullScale = 0;

    double Step() const { return (fullScale - minimum) / 65536.0; }
    double Ideal(double count) const { return minimum + count * Step(); }
    // The error of `volts` read at count `count`, in steps, signed.
    double ErrorSteps(double count, double volts) const
    {
        return (volts - Ideal(count)) / Step();
    }
};

// The ends of range `rangeIndex` as device/OutputRanges.h gives them (0 "0-5V", 1 "±5V",
// 2 "0-10V", 3 "±10V"); std::out_of_range for an index no board has.
Span SpanOf(uint32_t rangeIndex);

// The counts of a sweep of `points` (2 or more): evenly spread from 0 to 65535, each a
// multiple of 65536 / (points - 1) where that is whole. 17 points: 0, 4096, ..., 61440, 65535.
std::vector<uint16_t> SweepCounts(uint32_t points);

// The raw codes the transfer is measured at: `points` (3 or more) evenly spread from about
// 2 % to 98 % of the codes, away from the rails, and both sides of the mid-scale carry
// (0x7FFF and 0x8000), where a DAC's transfer may step, always among them. Ascending.
// 9 points give ten codes: 0x051F ... 0x7FFF, 0x8000, ... 0xFAE0.
std::vector<uint16_t> CharacterisationCodes(uint32_t points);

// The readings taken at one raw code.
struct CodeReadings
{
    uint16_t code = 0;
    std::vector<double> volts;

    double Mean() const;
    // The largest difference between two of the readings.
    double Spread() const;
};

// A channel's raw transfer: volts = offset + slope * code, plus corrections at measured
// codes, interpolated linearly between them and held flat beyond the outermost ones. The
// line alone (no corrections) is the two-point model.
struct Transfer
{
    double offset = 0;
    double slope = 0;
    struct Correction
    {
        double code;
        double volts;
    };
    std::vector<Correction> corrections; // ascending codes; empty for a straight line

    double Volts(double code) const;
};

// The least-squares line through every reading.
Transfer FitLine(const std::vector<CodeReadings> &readings);

// The line, corrected at each measured code by its residual (the code's mean less the line)
// when the residuals are more than noise: when one of them is larger than `noiseFactor` times
// the standard error of a code's mean, estimated from the spread of the readings at every code
// (pooled). Otherwise the transfer counts as straight and gets the line alone, so noise is not
// written into the table. Needs two or more readings at each code.
Transfer FitMultipoint(const std::vector<CodeReadings> &readings, double noiseFactor = 4.0);

// The raw codes, fractions kept, at which the straight `line` gives the span's two ends.
struct Ends
{
    double low = 0;
    double high = 0;
};
Ends EndsOf(const Transfer &line, const Span &span);

// A table as computed, before its checks: entry i for count i, not yet held to 16 bits, so
// that an entry the DAC cannot give shows as one below 0 or above 65535.
using Entries = std::vector<int64_t>;

// Two-point: entry i = low + i * (high - low) / 65536, rounded to nearest with ties to even.
// With whole `low` and `high` this is the table maker's table for those two counts.
Entries TwoPointEntries(const Ends &ends);

// Multipoint: entry i is the raw code whose output, as `transfer` models it, is nearest to
// the ideal output of count i. An ideal output beyond the model's reach at either end by more
// than half a code gives -1 or 65536 there. `transfer` must rise with the code.
Entries MultipointEntries(const Transfer &transfer, const Span &span);

// Whether the modelled output rises with the code over the measured codes, and if not the
// first code at which it falls.
bool Rises(const std::vector<CodeReadings> &readings, uint16_t &fallsAt);

// Why `entries` cannot be uploaded, or empty when they can: every entry in 0..65535 and
// never falling from one count to the next. The reason names the channel and the end it
// cannot reach: "channel 3 cannot reach 10 V".
std::string CheckEntries(const Entries &entries, uint32_t channel, const Span &span);

// Volts as messages show them: "10 V", "-5 V", "4.99 V", "0.21 mV".
std::string VoltsText(double volts);

} // namespace autocal
