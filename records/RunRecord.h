// A calibration run as the records keep it and the certificate shows it: the run, each
// channel's result and every point, in plain types (free of Qt), so that the store, the
// certificate, the command line and the window share one shape.
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// One reading of the run.
struct PointRecord
{
    uint32_t channel = 0;
    std::string phase; // autocal::PhaseName: "probe", "as-found", "characterise", "as-left"
    uint16_t count = 0;
    std::optional<uint16_t> rawCode{};
    double volts = 0;
    double ideal = 0;
    double error = 0; // steps
    // How many readings `volts` is the mean of, and their standard deviation in volts (none
    // for one reading); both none for a point recorded before the records kept them.
    std::optional<uint32_t> readings{};
    std::optional<double> deviation{};
    // The point's expanded uncertainty U in volts and in steps, its coverage factor k and
    // effective degrees of freedom (infinity when no Type A term counts); all none when the
    // uncertainty was not evaluated.
    std::optional<double> u{};
    std::optional<double> uSteps{};
    std::optional<double> k{};
    std::optional<double> dof{};
    // Where its Type A term came from: "repeated" (its own readings), "pooled" (the run's
    // pooled deviation, for a point read once) or "none" (not evaluated); empty without U.
    std::string typeA{};
};

// What a channel came to.
struct ChannelRecord
{
    uint32_t channel = 0;
    std::string state{};   // autocal::TableStateText: "new table, verified", "identity table", ...
    std::string verdict{}; // autocal::VerdictText: "pass", "fail", "not decided"
    std::optional<double> low{};          // the straight line's raw code for the range's minimum
    std::optional<double> high{};         // and for its full scale
    std::string tableSha256{};            // of the table file uploaded; empty when none was
    std::optional<double> worstAsFound{}; // steps, signed
    std::optional<double> worstAsLeft{};
    std::string failure{};             // why it did not pass; empty when it passed
    std::vector<PointRecord> points{}; // in the order they were read
    // The largest U of each sweep, in steps, and the TUR of the deciding sweep (tolerance /
    // its largest U); none when not evaluated.
    std::optional<double> uAsFound{};
    std::optional<double> uAsLeft{};
    std::optional<double> tur{};
};

// The run's status as the records show it: "complete", "aborted", "failed", or "interrupted"
// for a run that has no end record (the program was killed, the machine lost power).
inline constexpr char StatusInterrupted[] = "interrupted";

struct RunRecord
{
    std::string id;      // a UUID the program made, lower case with hyphens
    std::string mode;    // "calibrate" or "verify"
    std::string start;   // UTC, ISO 8601 with milliseconds: "2026-12-16T08:04:22.123Z"
    std::string end;     // the same; empty without an end record
    std::string status;  // see StatusInterrupted
    std::string failure; // why the run could not start or stopped early

    std::string operatorName;
    std::string station;               // the machine's host name
    std::string softwareVersion;       // "harlune-cal 0.1.0"
    std::optional<double> temperature; // ambient, degrees Celsius

    uint32_t boardIndex = 0;
    uint32_t productId = 0;
    std::string boardName;
    std::string range;       // "±5V"
    double rangeMinimum = 0; // volts
    double rangeFullScale = 0;

    std::string meterResource;
    std::string meterMaker;
    std::string meterModel;
    std::string meterSerial;
    std::string meterFirmware;
    std::string meterDue; // the meter's calibration due date, YYYY-MM-DD; empty when not given

    std::string routing;      // as given: "scanner", "command:...", "ask"
    std::string method;       // "multipoint", "two-point"; empty for a verification
    double tolerance = 1.0;   // steps
    std::string decisionRule; // autocal::DecisionRule
    double nplc = 1.0;
    double settleSeconds = 1.0;
    std::vector<uint32_t> channelsAsked;

    // The reference meter's published figures as the run used them: the fixed range it read on
    // (none before the records kept it), its figures in words ("±(0.0035 % of reading +
    // 0.0005 % of range), 1-year"; empty when the uncertainty was not evaluated), whose they
    // are ("the table's keysight 34461A row", "the user's figures") or why there are none, the
    // period they were taken for ("1y"), and the meter's calibration date (YYYY-MM-DD, empty
    // when not given). All empty for a run recorded before the records kept them.
    std::optional<double> meterRange{};
    std::string meterFigures{};
    std::string meterFiguresSource{};
    std::string meterPeriod{};
    std::string meterCalibrated{};
    // The decision rule by name ("simple", "guarded", "non-binary") and its guard band ("w =
    // U", "w = 0"); empty for a run recorded before the records kept them (simple acceptance).
    std::string decision{};
    std::string guardBand{};
    // The meter's profile, the commands it was driven in ("Keysight 34461A", "generic SCPI"),
    // and what its choice warned of (a model of no profile, an integration time the model
    // does not have), one line each; empty for a run recorded before the records kept them.
    std::string meterProfile{};
    std::vector<std::string> meterNotes{};

    // True when the run was made on the simulated bench (a rehearsal, not a calibration),
    // false when through the board maker's library; none for a run recorded before the records
    // kept it, which may have been either.
    std::optional<bool> simulatedBench;

    std::vector<ChannelRecord> channels; // the channels finished, in order
};

// The meter's due date has passed on the day of `start` (both as above).
bool MeterDueLapsed(const RunRecord &run);

// Where the run was made, as the history lists it: "simulated bench", "real board", or
// "bench not recorded" for a run recorded before the records kept it.
const char *BenchText(const RunRecord &run);

// The run's decision rule by name, as the history lists it: "simple" for a run recorded before
// the records kept it.
std::string DecisionText(const RunRecord &run);

// Guarded or non-binary acceptance: the as-left points pass within ±(T - U).
bool GuardBanded(const RunRecord &run);

// The uncertainty of the run's points was evaluated (the meter's figures were known).
bool UncertaintyEvaluated(const RunRecord &run);

// Who runs the calibration, as the records keep it (UTF-8): one line of at most 100
// characters (UTF-16 code units, as the windows count them), not empty, no control characters.
// Refused: "operator 'NAME' is not a name of 1 to 100 characters on one line".
platform::Result<std::string> ParseOperator(std::string_view text);

} // namespace records
