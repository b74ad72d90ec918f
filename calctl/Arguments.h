// What harlune-calctl checks before it talks to a board, and the exit status of a board that
// device::CheckBoard refused: each check gives its value, or the refusal the command ends with.
// Texts are UTF-8. Free of Qt and of the library itself, so every case is a row of a table.
#pragma once

#include "autocal/Calibration.h"
#include "device/BoardFamily.h"
#include "platform/Result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calctl {

// Exit statuses. 0 only when everything asked for succeeded.
inline constexpr int ExitSucceeded = 0;
// The device library is missing or incomplete, the board answered with a non-zero result,
// or a file could not be written.
inline constexpr int ExitFailed = 1;
// Bad input: told before anything reaches a board.
inline constexpr int ExitBadInput = 2;
// Exit status of a run stopped by Ctrl+C, as a shell reports a program ended by SIGINT.
inline constexpr int ExitInterrupted = 130;

// Why a command stops: the exit status it ends with and why (one line, without the program's
// name).
struct Refusal
{
    int status = ExitFailed;
    std::string message;
};
// A refusal of bad input (ExitBadInput), for platform::Fail.
Refusal BadInput(std::string message);

// A checked value, or the refusal.
template <class T> using Checked = platform::Result<T, Refusal>;
// A check that gives nothing back.
using Check = platform::Result<void, Refusal>;

// A DAC count as the windows show it: hexadecimal, 0 to FFFF, case-insensitive, after an
// optional "$" or "0x". Converted as CalMaker converts its boxes ("$" and the digits, through
// StrToInt), then held to 16 bits.
Checked<uint16_t> ParseCount(std::string_view text);

// A count for the table: what CalMaker takes (any hexadecimal text StrToInt converts after a
// "$", up to eight significant digits, values above 7FFFFFFF wrapping to negative), after an
// optional "$" or "0x". `what` names it in the message ("LOW").
Checked<int32_t> ParseTableCount(std::string_view text, std::string_view what);
// A table count as CalMaker shows it: at least four upper-case hexadecimal digits, a negative
// count as its 32 bits ("07FE", "FFFFFFFF").
std::string TableCountText(int32_t count);

// An output range by its name as the windows show it ("0-5V", "±5V", "0-10V", "±10V"), or
// with "+-" typed for "±": its range index.
Checked<uint32_t> ParseRange(std::string_view text);

// A device index: decimal, 0 to 31.
Checked<uint32_t> ParseBoardIndex(std::string_view text);

// The channels a command acts on: "all", or a comma-separated list of channels ("3") and
// inclusive runs ("0-3"), decimal, each below device::MaxChannels.
struct ChannelSelection
{
    bool all = false;
    std::vector<uint32_t> channels; // ascending, each once; empty with `all`
};
Checked<ChannelSelection> ParseChannels(std::string_view text);

// A board device::CheckBoard refused, as the command ends: bad input when no board is
// attached there or it is not of the compatible family, ExitFailed when its query failed.
Refusal BoardRefused(const device::BoardProblem &problem);

// The channels of `selection` on `board` (device::ChannelCountFor channels): all of them, or
// the listed ones when the board has each.
Checked<std::vector<uint32_t>> ResolveChannels(const ChannelSelection &selection,
                                               const device::BoardDetails &board);

// A table file the board can be given: it opens for reading, as the library will open it.
Check CheckTableFileReadable(const std::string &fileName);

// The pause after each channel's action of `write`: decimal milliseconds, 0 to 60000.
Checked<uint32_t> ParsePause(std::string_view text);

// A meter's resource name (meter::CheckMeterResource): one of our forms, or any the installed
// VISA library is to judge (every one with `visa`, --visa).
Check CheckResource(const std::string &text, bool visa = false);
// The GPIB adapter of --gpib (`adapter`; none when the option is not given) for the meter
// `resource`: the adapter's text, empty when there is none. Bad input: an adapter that
// meter::ParseGpibAdapter refuses, and a GPIB resource without an adapter that no VISA library
// is to reach (`visa`, --visa, or one installed).
Checked<std::string> CheckGpibAdapter(const std::string &resource,
                                      const std::optional<std::string> &adapter, bool visa = false);
// The number of readings asked of the meter: decimal, 1 to 100000.
Checked<uint32_t> ParseReadingCount(std::string_view text);
// The integration time in power-line cycles: a positive number as SCPI writes one (10, 0.2,
// 1E-1), at most 1000.
Checked<double> ParseNplc(const std::string &text);
// A scanner channel to close (ROUT:CLOS (@N)): decimal, 0 to 4294967295.
Checked<uint32_t> ParseRoute(std::string_view text);

// --- calibrate and verify ---

// "multipoint" or "two-point".
Checked<autocal::Method> ParseMethod(std::string_view text);
// The tolerance in steps: a number above 0, at most 1000 (1, 0.5, 2E0).
Checked<double> ParseTolerance(const std::string &text);
// The points of a sweep: decimal, 2 to 4097.
Checked<uint32_t> ParseSweepPoints(std::string_view text);
// The settle pause after each flash action: seconds, 0 to 60 (1, 0.25).
Checked<std::chrono::milliseconds> ParseSettle(const std::string &text);
// How long the meter may take to answer, beyond a reading's integration: milliseconds,
// 100 to 600000.
Checked<std::chrono::milliseconds> ParseMeterTimeout(std::string_view text);
// The --route value (autocal::ParseRouteSpec), as bad input when it does not parse.
Checked<autocal::RouteSpec> ParseRouting(const std::string &text);

// How the points are judged: the period the meter's figures are taken for ("24h", "90d", "1y",
// "2y"), the user's own figures ("PCT_RDG+PCT_RNG", 0.0035+0.0005), the decision rule
// ("simple", "guarded", "non-binary") and the least TUR a run starts with (above 0, at most
// 1000). Each refusal names its option.
Checked<metrology::Period> ParseMeterPeriod(std::string_view text);
Checked<metrology::Accuracy> ParseMeterAccuracy(std::string_view text);
Checked<metrology::Rule> ParseDecision(std::string_view text);
Checked<double> ParseMinimumTur(const std::string &text);

// Who runs the calibration, as the records keep it (records::ParseOperator).
Checked<std::string> ParseOperator(const std::string &text);
// The ambient temperature in degrees Celsius: a number from -50 to 100 (23, 22.5).
Checked<double> ParseTemperature(const std::string &text);
// A calendar date YYYY-MM-DD (the meter's calibration due date), a real day of the
// Gregorian calendar.
Checked<std::string> ParseDate(const std::string &text);
// The start of a period for `history`: a date YYYY-MM-DD or a UTC date and time
// YYYY-MM-DDTHH:MM[:SS], as the records compare it: "2026-12-01", "2026-12-01T08:00:00".
Checked<std::string> ParseSince(const std::string &text);

} // namespace calctl
