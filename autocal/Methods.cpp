/*
 * Works out the arithmetic of a channel's calibration: the counts a sweep reads, the raw codes the
 * transfer is measured at, a least-squares line through the readings (with residual corrections
 * when they stand above the pooled noise), and a 65536-entry table built from that transfer. Data
 * runs from readings through FitLine or FitMultipoint, then through EndsOf and TwoPointEntries or
 * through MultipointEntries, and CheckEntries judges the result. Every function is pure and shares
 * no state.
 */
#include "autocal/Methods.h"

#include "device/OutputRanges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace autocal {

namespace {

// Both the table's length and the divisor of a step, so count 65535 lands one step below the full
// scale.
constexpr int kEntries = 65536;

// The least-squares line through (code, volts) pairs.
Transfer LeastSquares(const std::vector<CodeReadings> &readings)
{
    // n counts readings, not codes, so a code read R times weighs R times in the line.
    double n = 0, sumX = 0, sumY = 0;
    for (const CodeReadings &r : readings)
        for (double v : r.volts) {
            n += 1;
            sumX += r.code;
            sumY += v;
        }
    if (n < 2)
        throw std::invalid_argument("a line needs two readings or more");
    const double meanX = sumX / n, meanY = sumY / n;
    double sxx = 0, sxy = 0;
    for (const CodeReadings &r : readings)
        for (double v : r.volts) {
            sxx += (r.code - meanX) * (r.code - meanX);
            sxy += (r.code - meanX) * (v - meanY);
        }
    // sxx is zero only when every reading sits at one code, which leaves the slope undefined.
    if (sxx == 0)
        throw std::invalid_argument("a line needs readings at two codes or more");
    Transfer t;
    t.slope = sxy / sxx;
    t.offset = meanY - t.slope * meanX;
    return t;
}

} // namespace

Span SpanOf(uint32_t rangeIndex)
{
    const device::OutputRange *range = device::FindOutputRange(rangeIndex);
    if (!range)
        throw std::out_of_range("no output range " + std::to_string(rangeIndex));
    return {range->minimum, range->fullScale};
}

std::vector<uint16_t> SweepCounts(uint32_t points)
{
    if (points < 2)
        throw std::invalid_argument("a sweep needs two points or more");
    std::vector<uint16_t> counts;
    for (uint32_t i = 0; i < points; ++i) {
        // With 17 points, i * 65536 / 16 gives 0, 4096, and so on; i = 16 gives 65536, which is
        // clamped to 65535.
        const double count = std::round(double(i) * kEntries / double(points - 1));
        counts.push_back(static_cast<uint16_t>(std::min(count, 65535.0)));
    }
    // The counts are already ascending, so unique only drops the repeats that rounding makes when
    // there are very many points.
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

std::vector<uint16_t> CharacterisationCodes(uint32_t points)
{
    if (points < 3)
        throw std::invalid_argument("the transfer needs three codes or more");
    // round(1310.7) = 1311 (0x051F) and round(64224.3) = 64224 (0xFAE0).
    const double low = std::round(0.02 * 65535), high = std::round(0.98 * 65535);
    std::vector<uint16_t> codes = {0x7FFF, 0x8000};
    for (uint32_t i = 0; i < points; ++i)
        codes.push_back(static_cast<uint16_t>(
            std::lround(low + double(i) * (high - low) / double(points - 1))));
    // A spread code may equal a carry code: with 3 points the middle one is lround(32767.5) =
    // 32768 = 0x8000, and unique drops the duplicate.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

double CodeReadings::Mean() const
{
    double sum = 0;
    for (double v : volts)
        sum += v;
    // An empty set gives 0 rather than dividing by zero.
    return volts.empty() ? 0.0 : sum / double(volts.size());
}

double CodeReadings::Spread() const
{
    if (volts.empty())
        return 0;
    const auto [lo, hi] = std::minmax_element(volts.begin(), volts.end());
    return *hi - *lo;
}

double Transfer::Volts(double code) const
{
    double volts = offset + slope * code;
    if (corrections.empty())
        return volts;
    if (code <= corrections.front().code)
        return volts + corrections.front().volts;
    if (code >= corrections.back().code)
        return volts + corrections.back().volts;
    // Both ends were handled above, so the code lies strictly between the outer corrections; after
    // is neither the first nor the end, and after - 1 is valid.
    const auto after =
        std::upper_bound(corrections.begin(), corrections.end(), code,
                         [](double c, const Correction &k) { return c < k.code; });
    const Correction &b = *after, &a = *(after - 1);
    const double t = (code - a.code) / (b.code - a.code);
    return volts + a.volts + t * (b.volts - a.volts);
}

Transfer FitLine(const std::vector<CodeReadings> &readings)
{
    return LeastSquares(readings);
}

Transfer FitMultipoint(const std::vector<CodeReadings> &readings, double noiseFactor)
{
    Transfer t = LeastSquares(readings);
    // The noise of one reading, pooled over every code, and from it that of a code's mean.
    double squares = 0, freedom = 0, perCode = 0;
    for (const CodeReadings &r : readings) {
        if (r.volts.size() < 2)
            throw std::invalid_argument("the noise needs two readings at every code");
        const double mean = r.Mean();
        for (double v : r.volts)
            squares += (v - mean) * (v - mean);
        freedom += double(r.volts.size() - 1);
        perCode += double(r.volts.size());
    }
    perCode /= double(readings.size());
    // The pooled standard deviation of one reading is divided by the square root of the mean
    // readings per code; with R = 2 everywhere, that is sigma / 1.414.
    const double meanNoise = std::sqrt(squares / freedom) / std::sqrt(perCode);
    const double bound = noiseFactor * meanNoise;

    // One residual beyond the noise shows the transfer is not straight: then every measured
    // code corrects the line, or the model would jump where a smaller residual was left out.
    bool bent = false;
    // Every residual is recorded, but they survive only if at least one exceeds the bound.
    for (const CodeReadings &r : readings) {
        const double residual = r.Mean() - (t.offset + t.slope * r.code);
        bent = bent || std::fabs(residual) > bound;
        t.corrections.push_back({double(r.code), residual});
    }
    // Volts' binary search needs ascending codes, and the readings may arrive in any order.
    std::sort(t.corrections.begin(), t.corrections.end(),
              [](const Transfer::Correction &a, const Transfer::Correction &b) {
                  return a.code < b.code;
              });
    if (!bent)
        t.corrections.clear();
    return t;
}

Ends EndsOf(const Transfer &line, const Span &span)
{
    // Only a zero slope is refused here; it would divide by zero below.
    if (!(line.slope != 0))
        throw std::invalid_argument("a flat line reaches no end");
    return {(span.minimum - line.offset) / line.slope, (span.fullScale - line.offset) / line.slope};
}

Entries TwoPointEntries(const Ends &ends)
{
    Entries entries(kEntries);
    const double width = ends.high - ends.low;
    for (int i = 0; i < kEntries; ++i)
        // nearbyint rounds ties to even in the default rounding mode, as the table maker does.
        entries[size_t(i)] = static_cast<int64_t>(std::nearbyint(ends.low + i * width / kEntries));
    return entries;
}

Entries MultipointEntries(const Transfer &transfer, const Span &span)
{
    std::vector<double> out(kEntries);
    for (int c = 0; c < kEntries; ++c)
        out[size_t(c)] = transfer.Volts(c);
    // Half a code's worth of output beyond either end still rounds to that end.
    const double lowEdge = out[0] - (out[1] - out[0]) / 2;
    const double highEdge = out[kEntries - 1] + (out[kEntries - 1] - out[kEntries - 2]) / 2;

    Entries entries(kEntries);
    // Kept across counts, so the scan over all 65536 counts is linear; this relies on span.Ideal
    // rising with i.
    size_t code = 0; // the last code whose output is at most the target, or 0
    for (int i = 0; i < kEntries; ++i) {
        const double target = span.Ideal(i);
        if (target < lowEdge) {
            entries[size_t(i)] = -1;
            continue;
        }
        if (target > highEdge) {
            entries[size_t(i)] = kEntries;
            continue;
        }
        // Targets rise with i, so the search only moves on.
        while (code + 1 < out.size() && out[code + 1] <= target)
            ++code;
        size_t best = code;
        // Picks the nearer of the two neighbours; an exact tie keeps the lower code because the
        // test is strict.
        if (code + 1 < out.size() &&
            std::fabs(out[code + 1] - target) < std::fabs(out[code] - target))
            best = code + 1;
        entries[size_t(i)] = int64_t(best);
    }
    return entries;
}

bool Rises(const std::vector<CodeReadings> &readings, uint16_t &fallsAt)
{
    for (size_t i = 1; i < readings.size(); ++i)
        if (!(readings[i].Mean() > readings[i - 1].Mean())) {
            fallsAt = readings[i].code;
            return false;
        }
    return true;
}

std::string CheckEntries(const Entries &entries, uint32_t channel, const Span &span)
{
    const std::string name = "channel " + std::to_string(channel);
    // The size is checked first, so the loops below can trust the count indices.
    if (entries.size() != size_t(kEntries))
        return name + ": the table has " + std::to_string(entries.size()) + " entries";
    for (int64_t e : entries) {
        if (e < 0)
            return name + " cannot reach " + VoltsText(span.minimum);
        if (e > 65535)
            return name + " cannot reach " + VoltsText(span.fullScale);
    }
    // Equal neighbours pass; only a strict drop is refused.
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i] < entries[i - 1])
            return name + ": the table would fall from count " + std::to_string(i - 1) +
                   " to count " + std::to_string(i);
    return {};
}

std::string VoltsText(double volts)
{
    char text[64];
    // 0.00021 gives "0.21 mV" and 10 gives "10 V"; zero skips the mV branch and shows "0 V".
    if (volts != 0 && std::fabs(volts) < 0.1)
        std::snprintf(text, sizeof text, "%.3g mV", volts * 1e3);
    else
        std::snprintf(text, sizeof text, "%.6g V", volts);
    return text;
}

} // namespace autocal
