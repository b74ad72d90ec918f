// The analog side of a simulated board: the output ranges and each channel's DAC with its
// own fixed offset and gain error.
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr uint32_t RangeCount = 4;

struct OutputRange
{
    const char *name; // as the program lists it, UTF-8
    double minimum;   // volts at the bottom of the range
    double fullScale; // volts at the top
};

// Range index 0 "0-5V", 1 "±5V", 2 "0-10V", 3 "±10V". One step is (fullScale - minimum) / 65536.
const OutputRange &RangeAt(uint32_t rangeIndex);

// A channel's DAC errors, as the codes at which its output reaches the range's minimum and
// its full scale. An ideal DAC has 0 and 65536; a simulated channel has them a few counts
// from 0x07FE and 0xF801, so an uncalibrated channel is visibly off at every count.
//
// With the realistic model a channel also has integral nonlinearity, in steps of the range,
// added to that straight line: a bow, bowSteps * 4x(1 - x) at x = code / 65535 (zero at both
// ends, largest at mid-scale), and carrySteps added to every code from 0x8000 up (the step at
// the mid-scale carry, 0x7FFF -> 0x8000). The linear model has both at 0.
struct ChannelErrors
{
    double minimumCode;
    double fullScaleCode;
    double bowSteps = 0;
    double carrySteps = 0;
};

// PELLUX_SIM_ANALOG: unset or empty "linear" (the straight line above, what every figure of
// the linear model holds for), or "realistic" (the line with each channel's nonlinearity).
enum class AnalogKind
{
    Linear,
    Realistic
};

// The model a value of PELLUX_SIM_ANALOG names (null: unset); false for any other text.
bool ParseAnalogKind(const char *value, AnalogKind &kind);

// The fixed errors of channel `channel` of the board at device index `boardIndex`. They
// depend on nothing else, so every process sees the same board.
//
// The codes are kept within a tenth of a count of an integer: a two-point calibration then
// ends within 0.6 counts (0.64 steps) of the ideal line, where half a count of rounding in
// each measured count and half a count in the table entry could otherwise add up to more
// than one step. The offset is at least 8 counts, so an uncalibrated channel is off by more
// than 7 steps at mid-scale too.
//
// Realistic: the same line, and a bow of 0.5 to 2 steps and a carry step of 0.25 to 1 step,
// each of either sign, also fixed per channel.
ChannelErrors ErrorsFor(uint32_t boardIndex, uint32_t channel,
                        AnalogKind kind = AnalogKind::Linear);

// A weak channel (PELLUX_SIM_WEAK): its output stage falls 5 % short, so that even code
// 0xFFFF stays below the range's full scale. No table can calibrate it.
struct ChannelKey
{
    uint32_t board = 0;
    uint32_t channel = 0;
};
// Parses PELLUX_SIM_WEAK: comma-separated BOARD/CHANNEL pairs in decimal ("0/3,2/0"); the
// empty text lists none. A refusal says what is wrong.
platform::Result<std::vector<ChannelKey>> ParseWeakChannels(std::string_view text);
// The errors of a weak channel made from its normal ones: the full-scale code moved beyond
// the last code.
ChannelErrors Weakened(ChannelErrors errors);

// The output in volts of a channel whose DAC receives `code` (the flash table's entry for
// the channel's current count): the range's transfer function with the channel's errors,
// its nonlinearity included.
// Not clamped: a DAC code below minimumCode drives the output below the range's minimum.
double OutputVolts(const OutputRange &range, const ChannelErrors &errors, uint16_t code);

} // namespace sim
