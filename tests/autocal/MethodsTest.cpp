// The arithmetic of a calibration, on made-up readings whose true transfer is known.
#include "caltable/CalTable.h"
#include "autocal/Methods.h"
#include "autocal/Sha256.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using autocal::CodeReadings;
using autocal::Span;

// Readings of a channel whose output at `code` is `volts(code)`, `perCode` readings at each
// of `codes`, each with Gaussian noise of `noise` volts rms.
template <class Volts>
std::vector<CodeReadings> ReadingsOf(const std::vector<uint16_t> &codes, Volts volts,
                                     double noise = 0, uint32_t perCode = 2, unsigned seed = 7)
{
    // A fixed seed makes the noisy readings the same on every run, so the thresholds asserted
    // below stay stable.
    std::mt19937 random(seed);
    // A normal distribution needs a positive spread, so zero noise builds it with 1.0; no draw is
    // taken from it in that case.
    std::normal_distribution<double> gauss(0.0, noise > 0 ? noise : 1.0);
    std::vector<CodeReadings> out;
    for (uint16_t code : codes) {
        CodeReadings r{code, {}};
        for (uint32_t i = 0; i < perCode; ++i)
            r.volts.push_back(volts(code) + (noise > 0 ? gauss(random) : 0.0));
        out.push_back(r);
    }
    return out;
}

// A straight transfer that reaches the span's two ends at raw codes `low` and `high`.
auto Line(const Span &span, double low, double high)
{
    // The span is captured by copy. At code == low this returns span.minimum, and at code == high
    // it returns minimum + (fullScale - minimum), which is fullScale.
    return [=](double code) {
        return span.minimum + (code - low) * (span.fullScale - span.minimum) / (high - low);
    };
}

TEST(Counts, SweepAndCharacterisationCodes)
{
    // Seventeen counts are 4096 apart, but the last is held at 65535 because 16 × 4096 = 65536
    // does not fit a uint16_t.
    EXPECT_EQ(autocal::SweepCounts(17),
              (std::vector<uint16_t>{0, 4096, 8192, 12288, 16384, 20480, 24576, 28672, 32768,
                                     36864, 40960, 45056, 49152, 53248, 57344, 61440, 65535}));
    EXPECT_EQ(autocal::SweepCounts(2), (std::vector<uint16_t>{0, 65535}));
    // Nine codes come back as ten: the middle place holds both sides of the mid-scale carry,
    // 0x7FFF and 0x8000.
    EXPECT_EQ(autocal::CharacterisationCodes(9),
              (std::vector<uint16_t>{0x051F, 0x23D7, 0x428F, 0x6147, 0x7FFF, 0x8000, 0x9EB8,
                                     0xBD70, 0xDC28, 0xFAE0}));
    // An even count has no middle code: both sides of the carry are added.
    const std::vector<uint16_t> four = autocal::CharacterisationCodes(4);
    EXPECT_EQ(four.size(), 6u);
    EXPECT_TRUE(std::is_sorted(four.begin(), four.end()));
    // Too few points throw rather than return a short list.
    EXPECT_THROW(autocal::SweepCounts(1), std::invalid_argument);
    EXPECT_THROW(autocal::CharacterisationCodes(2), std::invalid_argument);
}

TEST(TwoPoint, WholeEndsGiveTheTableMakersTableBitForBit)
{
    const Span span = autocal::SpanOf(1);
    // Besides ordinary ends, 0..65536 puts the top end one past the last uint16_t count, and
    // 100..200 is a very narrow line.
    for (const auto &[low, high] : {std::pair{0x07F6, 0xF80B}, std::pair{0x0808, 0xF7F9},
                                    std::pair{0, 65536}, std::pair{100, 200}}) {
        SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
        // Exact readings on the line: the fit finds the two whole codes again.
        const auto readings =
            ReadingsOf(autocal::CharacterisationCodes(9), Line(span, low, high));
        // The ends are rounded before the table is built because MakeCalTable takes whole codes,
        // so only whole ends can match it bit for bit.
        const autocal::Ends ends = autocal::EndsOf(autocal::FitLine(readings), span);
        const autocal::Entries entries = autocal::TwoPointEntries({std::round(ends.low),
                                                                   std::round(ends.high)});
        EXPECT_NEAR(ends.low, low, 1e-6);
        EXPECT_NEAR(ends.high, high, 1e-6);
        std::vector<uint16_t> table(entries.begin(), entries.end());
        EXPECT_EQ(autocal::CheckEntries(entries, 0, span), "");
        // The fitted table must equal the reference builder's own table for the same ends.
        EXPECT_EQ(MakeCalTableOf(table.data()), MakeCalTable(low, high));
    }
}

TEST(Multipoint, AStraightNoisyTransferGetsAStraightModel)
{
    const Span span = autocal::SpanOf(1);
    const auto readings =
        ReadingsOf(autocal::CharacterisationCodes(9), Line(span, 2046.3, 63489.8), 10e-6);
    const autocal::Transfer model = autocal::FitMultipoint(readings);
    // Noise on a straight transfer must not leave any corrections in the model.
    EXPECT_TRUE(model.corrections.empty());
    // So the table is the two-point table, but for the fraction of the ends.
    const autocal::Entries multi = autocal::MultipointEntries(model, span);
    const autocal::Entries two =
        autocal::TwoPointEntries(autocal::EndsOf(autocal::FitLine(readings), span));
    int differ = 0;
    for (size_t i = 0; i < multi.size(); ++i) {
        // Both tables come from the same line, so no entry may be more than one code apart.
        ASSERT_LE(std::abs(multi[i] - two[i]), 1) << i;
        differ += multi[i] != two[i];
    }
    EXPECT_LT(differ, 100); // only where the ideal falls half-way between two codes
}

TEST(Multipoint, FollowsABowAndTheCarryStepThatALineMisses)
{
    const Span span = autocal::SpanOf(2);
    const auto straight = Line(span, 2046.0, 63490.0);
    const double step = span.Step();
    // A bow of 2 steps at mid-scale and a carry step of -1 step.
    const auto bent = [&](double code) {
        const double x = code / 65535.0;
        return straight(code) + (2.0 * 4 * x * (1 - x) - (code >= 0x8000 ? 1.0 : 0.0)) * step;
    };
    const auto readings = ReadingsOf(autocal::CharacterisationCodes(9), bent, 10e-6);
    const autocal::Transfer model = autocal::FitMultipoint(readings);
    ASSERT_FALSE(model.corrections.empty());
    const autocal::Entries entries = autocal::MultipointEntries(model, span);
    const autocal::Entries line =
        autocal::TwoPointEntries(autocal::EndsOf(autocal::FitLine(readings), span));
    ASSERT_EQ(autocal::CheckEntries(entries, 0, span), "");
    double worstMulti = 0, worstLine = 0;
    // Every 97th count is sampled, 676 counts from 0 to 65475, which keeps the loop short while
    // still spanning the range.
    for (int count = 0; count < 65536; count += 97) {
        // Each sampled entry is driven through the bent transfer, and the result is measured in
        // output steps from the ideal value for that count.
        worstMulti = std::max(worstMulti, std::fabs(span.ErrorSteps(count, bent(entries[count]))));
        worstLine = std::max(worstLine, std::fabs(span.ErrorSteps(count, bent(line[count]))));
    }
    EXPECT_LT(worstMulti, 0.65);
    // A straight line cannot follow both the bow and the step, so its worst error must exceed one
    // step.
    EXPECT_GT(worstLine, 1.0);
}

TEST(Checks, ATableMustBeReachableAndRising)
{
    const Span span = autocal::SpanOf(2);
    struct Case
    {
        const char *name;
        autocal::Ends ends;
        const char *reason;
    };
    for (const Case &c : {Case{"within", {2046, 63490}, ""},
                          Case{"below the first code", {-3.2, 60000}, "channel 4 cannot reach 0 V"},
                          Case{"beyond the last code", {2046, 68000},
                               "channel 4 cannot reach 10 V"},
                          Case{"falling", {63490, 2046},
                               "channel 4: the table would fall from count 0 to count 1"}}) {
        SCOPED_TRACE(c.name);
        // The channel number is used only in the message text.
        EXPECT_EQ(autocal::CheckEntries(autocal::TwoPointEntries(c.ends), 4, span), c.reason);
    }
    // A multipoint model that tops out below the full scale cannot reach it either.
    const auto readings =
        ReadingsOf(autocal::CharacterisationCodes(9), Line(span, 2046, 68000), 10e-6);
    EXPECT_EQ(autocal::CheckEntries(
                  autocal::MultipointEntries(autocal::FitMultipoint(readings), span), 7, span),
              "channel 7 cannot reach 10 V");
    uint16_t fallsAt = 0;
    EXPECT_TRUE(autocal::Rises(readings, fallsAt));
    std::vector<CodeReadings> falling = readings;
    // Index 5 is code 0x8000 in the nine-code order. Zero volts there drops below the readings of
    // code 0x7FFF, so Rises fails and reports that code.
    falling[5].volts = {0, 0};
    EXPECT_FALSE(autocal::Rises(falling, fallsAt));
    EXPECT_EQ(fallsAt, 0x8000);
}

TEST(Sha256, KnownDigests)
{
    // Each expected value is a known SHA-256 digest for its message.
    EXPECT_EQ(autocal::Sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(autocal::Sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the last block.
    EXPECT_EQ(autocal::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes run through many blocks before the padding.
    EXPECT_EQ(autocal::Sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Texts, VoltsAsMessagesShowThem)
{
    EXPECT_EQ(autocal::VoltsText(10), "10 V");
    EXPECT_EQ(autocal::VoltsText(-5), "-5 V");
    // Output keeps six significant digits.
    EXPECT_EQ(autocal::VoltsText(4.9123456), "4.91235 V");
    // Values this small are shown in millivolts.
    EXPECT_EQ(autocal::VoltsText(0.00021), "0.21 mV");
    EXPECT_EQ(autocal::VoltsText(0), "0 V");
}

} // namespace
