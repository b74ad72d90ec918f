#include "simulator/AnalogModel.h"

#include "simulator/ListText.h"

#include <cstring>

namespace sim {

namespace {

constexpr OutputRange kRanges[RangeCount] = {
    {"0-5V", 0.0, 5.0},
    {"\xC2\xB1"
     "5V",
     -5.0, 5.0},
    {"0-10V", 0.0, 10.0},
    {"\xC2\xB1"
     "10V",
     -10.0, 10.0},
};

uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

const OutputRange &RangeAt(uint32_t rangeIndex)
{
    return kRanges[rangeIndex < RangeCount ? rangeIndex : 0];
}

bool ParseAnalogKind(const char *value, AnalogKind &kind)
{
    if (!value || !*value || std::strcmp(value, "linear") == 0) {
        kind = AnalogKind::Linear;
        return true;
    }
    if (std::strcmp(value, "realistic") == 0) {
        kind = AnalogKind::Realistic;
        return true;
    }
    return false;
}

ChannelErrors ErrorsFor(uint32_t boardIndex, uint32_t channel, AnalogKind kind)
{
    const uint64_t h = Mix(uint64_t(boardIndex) << 8 | channel);
    // Offset: 8 to 13 counts either way; gain: the span 0 to 3 counts wider or narrower at
    // each end; and a fraction of at most a tenth of a count at each end.
    const double offset = double(8 + h % 6) * ((h >> 8 & 1) ? 1.0 : -1.0);
    const double gain = double(int(h >> 12 & 0xFF) % 7 - 3);
    const double fracLow = double(int(h >> 20 & 0xFF) % 21 - 10) / 100.0;
    const double fracHigh = double(int(h >> 28 & 0xFF) % 21 - 10) / 100.0;
    ChannelErrors errors{0x07FE + offset - gain + fracLow, 0xF801 + offset + gain + fracHigh};
    if (kind == AnalogKind::Realistic) {
        // From another draw, so that the line stays exactly the linear model's.
        const uint64_t n = Mix(h ^ 0x5EEDu);
        errors.bowSteps = double(50 + n % 151) / 100.0 * ((n >> 8 & 1) ? 1.0 : -1.0);
        errors.carrySteps = double(25 + (n >> 16) % 76) / 100.0 * ((n >> 24 & 1) ? 1.0 : -1.0);
    }
    return errors;
}

platform::Result<std::vector<ChannelKey>> ParseWeakChannels(std::string_view text)
{
    const auto number = [](std::string_view digits, uint32_t limit, uint32_t &value) {
        if (digits.empty() || digits.size() > 2)
            return false;
        value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + uint32_t(c - '0');
        }
        return value < limit;
    };
    const std::vector<std::string_view> entries = CommaEntries(text);
    std::vector<ChannelKey> keys;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string_view entry = entries[i];
        if (entry.empty() && i > 0 && i + 1 == entries.size())
            return platform::Fail("an empty entry at the end");
        const size_t slash = entry.find('/');
        ChannelKey key;
        if (slash == std::string_view::npos || !number(entry.substr(0, slash), 32, key.board) ||
            !number(entry.substr(slash + 1), 16, key.channel))
            return platform::Fail("\"" + std::string(entry) +
                                  "\" is not BOARD/CHANNEL (board 0 to 31, channel 0 to 15)");
        keys.push_back(key);
    }
    return keys;
}

ChannelErrors Weakened(ChannelErrors errors)
{
    errors.fullScaleCode =
        errors.minimumCode + (errors.fullScaleCode - errors.minimumCode) / 0.95;
    return errors;
}

double OutputVolts(const OutputRange &range, const ChannelErrors &errors, uint16_t code)
{
    const double span = range.fullScale - range.minimum;
    double volts = range.minimum + span * (double(code) - errors.minimumCode) /
                                       (errors.fullScaleCode - errors.minimumCode);
    if (errors.bowSteps != 0 || errors.carrySteps != 0) {
        const double x = double(code) / 65535.0;
        const double steps =
            errors.bowSteps * 4.0 * x * (1.0 - x) + (code >= 0x8000 ? errors.carrySteps : 0.0);
        volts += steps * span / 65536.0;
    }
    return volts;
}

} // namespace sim
