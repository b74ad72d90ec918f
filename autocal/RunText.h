// The texts of a run, as the command line prints them and the window, the records and the
// certificate show them: errors in steps, durations, a channel's and the run's summary lines,
// a channel's progress line and the time of day the records keep. Free of Qt, UTF-8.
#pragma once

#include "autocal/Calibration.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace autocal {

// An error in steps as the summary shows it: signed, two decimals ("+0.41", "-7.93"), or "-"
// when not measured.
std::string StepsText(const std::optional<double> &steps);
// Steps with their sign and two decimals, always: "+0.41", "-1873.20".
std::string SignedStepsText(double steps);
// A number of steps as a limit or a tolerance is written: `digits` significant digits, no
// trailing zeros, no sign when positive ("1", "0.5", "1.25e+03").
std::string StepsNumberText(double steps, int digits = 3);

// A duration as minutes and seconds: "0:05", "12:30", "1:02:03".
std::string DurationText(std::chrono::milliseconds duration);

// A test uncertainty ratio to the tenth below 10, whole above: "3.2", "0.8", "12".
std::string TurText(double tur);

// A channel's line of the summary, with the deciding sweep's largest U and the TUR when the
// uncertainty was evaluated:
// "Ch 3: pass, as-found -7.93, as-left +0.41 steps (U 0.31, TUR 3.2), new table, verified"
// "Ch 1: fail, as-found -9.40, as-left - steps, identity table: channel 1 cannot reach 10 V"
std::string ChannelSummaryLine(const ChannelResult &result);
// The run's closing line: "complete: 15 of 16 channels passed", "aborted: 3 of 16 channels
// passed, 12 not started", "failed: the meter was lost: ...".
std::string RunSummaryLine(const RunResult &result, size_t channelsAsked);

// A channel done: "channel 3 (4 of 16): pass, about 0:38 left".
std::string ProgressLine(const ChannelResult &result, size_t index, size_t count,
                         std::chrono::milliseconds left);

// UTC, ISO 8601 with milliseconds, as the records keep a time: "2026-12-16T08:04:22.123Z".
std::string IsoUtcText(std::chrono::system_clock::time_point time);

} // namespace autocal
