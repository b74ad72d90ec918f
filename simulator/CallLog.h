// The call log of PELLUX_SIM_LOG: one line per call, e.g.
//   DACDirect 4294967293 3 4096 -> 0
//   QueryDeviceInfo 0 -> 0 pid=0x8070
#pragma once

#include "device/Pellux.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// "NAME ARG ARG -> RESULT", with " pid=0x" and at least four upper-case hexadecimal digits
// when `productId` is given. `arguments` is already formatted, without the leading blank.
std::string FormatLogLine(std::string_view operation, std::string_view arguments, uint32_t result,
                          std::optional<uint32_t> productId = std::nullopt);

// An 8-bit text in double quotes, control bytes written as \xHH so a line stays one line;
// NULL (without quotes) for a null pointer.
std::string QuoteText(const char *text);

// DACMultiDirect's records as "CHANNEL:COUNT" separated by blanks.
std::string FormatChanges(const TDACChange *changes, uint32_t count);

// Appends `line` and a line feed to the file `path` with one write, so lines of processes
// sharing the file do not mix. Failures are ignored: the log never changes a result.
void AppendLogLine(const std::string &path, const std::string &line);

} // namespace sim
