// What harlune-calctl decides before and after it talks to a board: the checks of its
// arguments (board, channels, range, counts, table file), the board check made from what the
// device library answers, and the texts of its results. Free of Qt and of the library
// itself, so every case is a row of a table.
#pragma once

#include "BoardFamily.h"
#include "DetectionLines.h"
#include "Procedure.h"
#include "SysUtils.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace calctl {

// Exit statuses. 0 only when everything asked for succeeded.
inline constexpr int ExitSucceeded = 0;
// The device library is missing or incomplete, the board answered with a non-zero result,
// or a file could not be written.
inline constexpr int ExitFailed = 1;
// Bad input: told before anything reaches a board.
inline constexpr int ExitBadInput = 2;

// The outcome of a check: status ExitSucceeded and no message when it passed, otherwise the
// exit status and why (one line, without the program's name).
struct Outcome
{
    int status = ExitSucceeded;
    String message;

    bool Ok() const { return status == ExitSucceeded; }
};
Outcome BadInput(String message);

// A DAC count as the windows show it: hexadecimal, 0 to FFFF, case-insensitive, after an
// optional "$" or "0x". Converted as CalMaker converts its boxes ("$" and the digits, through
// StrToInt), then held to 16 bits.
Outcome ParseCount(const String &text, uint16_t &count);

// A count for the table: what CalMaker takes (any hexadecimal text StrToInt converts after a
// "$", up to eight significant digits, values above 7FFFFFFF wrapping to negative), after an
// optional "$" or "0x". `what` names it in the message ("LOW").
Outcome ParseTableCount(const String &text, const String &what, int32_t &count);

// An output range by its name as the windows show it ("0-5V", "±5V", "0-10V", "±10V"), or
// with "+-" typed for "±": its range index.
Outcome ParseRange(const String &text, uint32_t &rangeIndex);

// A device index: decimal, 0 to 31.
Outcome ParseBoardIndex(const String &text, uint32_t &index);

// The channels a command acts on: "all", or a comma-separated list of channels ("3") and
// inclusive runs ("0-3"), decimal, each below device::MaxChannels.
struct ChannelSelection
{
    bool all = false;
    std::vector<uint32_t> channels; // ascending, each once; empty with `all`
};
Outcome ParseChannels(const String &text, ChannelSelection &selection);

// A board device::CheckBoard refused, as the command ends: bad input when no board is
// attached there or it is not of the compatible family, ExitFailed when its query failed.
Outcome BoardRefused(const device::BoardProblem &problem);

// The channels of `selection` on `board` (device::ChannelCountFor channels): all of them, or
// the listed ones when the board has each.
Outcome ResolveChannels(const ChannelSelection &selection, const device::BoardDetails &board,
                        std::vector<uint32_t> &channels);

// A table file the board can be given: it opens for reading, as the library will open it.
Outcome CheckTableFileReadable(const String &fileName);

// The pause after each channel's action of `write`: decimal milliseconds, 0 to 60000.
Outcome ParsePause(const String &text, uint32_t &milliseconds);

// A meter's resource name (meter::CheckResource).
Outcome CheckResource(const String &text);
// The number of readings asked of the meter: decimal, 1 to 100000.
Outcome ParseReadingCount(const String &text, uint32_t &count);
// The integration time in power-line cycles: a positive number as SCPI writes one (10, 0.2,
// 1E-1), at most 1000.
Outcome ParseNplc(const String &text, double &nplc);
// A scanner channel to close (ROUT:CLOS (@N)): decimal, 0 to 4294967295.
Outcome ParseRoute(const String &text, uint32_t &channel);
// A reading in volts: the shortest decimal text that reads back as the same number.
String ReadingText(double volts);

// --- calibrate and verify ---

// Exit status of a run stopped by Ctrl+C, as a shell reports a program ended by SIGINT.
inline constexpr int ExitInterrupted = 130;

// "multipoint" or "two-point".
Outcome ParseMethod(const String &text, autocal::Method &method);
// The tolerance in steps: a number above 0, at most 1000 (1, 0.5, 2E0).
Outcome ParseTolerance(const String &text, double &steps);
// The points of a sweep: decimal, 2 to 4097.
Outcome ParseSweepPoints(const String &text, uint32_t &points);
// The settle pause after each flash action: seconds, 0 to 60 (1, 0.25).
Outcome ParseSettle(const String &text, std::chrono::milliseconds &pause);
// How long the meter may take to answer, beyond a reading's integration: milliseconds,
// 100 to 600000.
Outcome ParseMeterTimeout(const String &text, std::chrono::milliseconds &timeout);
// The --route value (autocal::ParseRouteSpec), as bad input when it does not parse.
Outcome ParseRouting(const String &text, autocal::RouteSpec &route);

// Who runs the calibration, as the records keep it (records::ParseOperator).
Outcome ParseOperator(const String &text, String &name);
// The ambient temperature in degrees Celsius: a number from -50 to 100 (23, 22.5).
Outcome ParseTemperature(const String &text, double &celsius);
// A calendar date YYYY-MM-DD (the meter's calibration due date), a real day of the
// Gregorian calendar.
Outcome ParseDate(const String &text, std::string &date);
// The start of a period for `history`: a date YYYY-MM-DD or a UTC date and time
// YYYY-MM-DDTHH:MM[:SS], as the records compare it: "2026-12-01", "2026-12-01T08:00:00".
Outcome ParseSince(const String &text, std::string &since);

// The operator's prompt: "Move the meter's probe to channel 3 of board 0, then press Enter
// (q and Enter, or Ctrl+C, stops the run): ".
String OperatorPrompt(uint32_t board, uint32_t channel);

// The live line on a terminal: "[##########..........]  50%  channel 7 of 16, as-left, 0:32
// left", the bar `width` characters wide.
String ProgressBar(const autocal::Progress &progress, size_t width = 24);

// The lines of `boards`: the detection line of every attached index, or of every index 0 to
// 31 with `all`.
std::vector<String> BoardLines(const device::Detection &detection, uint32_t mask, bool all);

// What a channel's action did, on standard output: "Ch 3: 8000", "Ch 3: erased".
String ChannelLine(uint32_t channel, const String &what);
// A channel whose action failed: "Ch 3: Error 7".
String ChannelErrorLine(uint32_t channel, uint32_t result);

// The product ID as the simulator and the lists show it (device::ProductIdText).
String ProductIdText(uint32_t productId);

// What a command that reaches a board tells on standard error, once, when the device library
// it bound (`library`, its file) is the simulated bench (device::BoundToSimulatedBench): "the
// device library is the simulated bench (FILE): a rehearsal, not a calibration of a real
// board".
String SimulatedBenchLine(const String &library);

} // namespace calctl
