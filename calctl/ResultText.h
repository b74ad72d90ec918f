// The texts harlune-calctl tells of what it did: a channel's action, the boards found, a
// meter's reading, the run's live bar and the operator's prompt. UTF-8; free of Qt and of the
// device library, so every text is a row of a table.
#pragma once

#include "device/DetectionLines.h"
#include "autocal/Calibration.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calctl {

// A reading in volts: the shortest decimal text that reads back as the same number.
std::string ReadingText(double volts);

// The operator's prompt: "Move the meter's probe to channel 3 of board 0, then press Enter
// (q and Enter, or Ctrl+C, stops the run): ".
std::string OperatorPrompt(uint32_t board, uint32_t channel);

// The live line on a terminal: "[##########..........]  50%  channel 7 (8 of 16), as-left,
// 0:32 left", the bar `width` characters wide.
std::string ProgressBar(const autocal::Progress &progress, size_t width = 24);

// The lines of `boards`: the detection line of every attached index, or of every index 0 to
// 31 with `all`.
std::vector<std::string> BoardLines(const device::Detection &detection, uint32_t mask, bool all);

// What a channel's action did, on standard output: "Ch 3: 8000", "Ch 3: erased".
std::string ChannelLine(uint32_t channel, std::string_view what);
// A channel whose action failed: "Ch 3: Error 7".
std::string ChannelErrorLine(uint32_t channel, uint32_t result);

// What a command that reaches a board tells on standard error, once, when the device library
// it bound (`library`, its file) is the simulated bench (device::BoundToSimulatedBench): "the
// device library is the simulated bench (FILE): a rehearsal, not a calibration of a real
// board".
std::string SimulatedBenchLine(std::string_view library);

} // namespace calctl
