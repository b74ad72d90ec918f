// The output ranges a board can be configured for, in the order of their output range
// index, the number the device library takes: the name the windows show, and the range's
// ends in volts. Free of Qt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace device {

struct OutputRange
{
    uint32_t index = 0;
    std::string_view name; // UTF-8, as the windows show it
    double minimum = 0;    // volts at count 0
    double fullScale = 0;  // volts at count 65536 (one step beyond the last count)
};

inline constexpr std::array<OutputRange, 4> OutputRanges = {{
    {0, "0-5V", 0, 5},
    {1, "\u00B15V", -5, 5},
    {2, "0-10V", 0, 10},
    {3, "\u00B110V", -10, 10},
}};

// Range `index`, or null when the boards have no such range.
constexpr const OutputRange *FindOutputRange(uint32_t index)
{
    return index < OutputRanges.size() ? &OutputRanges[index] : nullptr;
}

// The range named `name` exactly as the windows show it ("0-5V", "±5V", ...), if any.
constexpr const OutputRange *OutputRangeNamed(std::string_view name)
{
    for (const OutputRange &range : OutputRanges)
        if (range.name == name)
            return &range;
    return nullptr;
}

// The name of range `index`; "range N" for an index no board has.
inline std::string RangeName(uint32_t index)
{
    if (const OutputRange *range = FindOutputRange(index))
        return std::string(range->name);
    return "range " + std::to_string(index);
}

} // namespace device
