// The output ranges a board can be configured for, in the order of their output range
// index, the number the device library takes.
#pragma once

#include <array>
#include <string_view>

inline constexpr std::array<std::u16string_view, 4> OutputRangeNames = {u"0-5V", u"\u00B15V",
                                                                         u"0-10V", u"\u00B110V"};
