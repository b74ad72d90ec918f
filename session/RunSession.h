// One calibration or verification run as every front end makes it: the records opened first
// (a run that cannot be recorded does not touch the board), a folder for the table files that
// only this user can open and that goes with the run, a recorder whose failed write stops the
// run (a calibration must leave its record), then the caller's observers and the engine on
// the calling thread. A front end keeps only what is its own: reading its options or its form
// before, telling the run as it goes and after.
#pragma once

#include "records/Database.h"
#include "meter/Meter.h"
#include "autocal/Calibration.h"
#include "records/RunRecord.h"

#include "platform/Result.h"

#include <functional>
#include <string>
#include <vector>

namespace session {

// The software as the records and certificates name it: "harlune-cal VERSION".
std::string Software();
// The login name, the operator when none is given ("unknown" when the environment has none).
std::string LoginName();
// The station as the records name it: this computer's host name.
std::string Station();
// The meter as a run tells it: "MAKER MODEL, serial SERIAL, firmware FIRMWARE".
std::string MeterIdentityText(const meter::Identity &identity);

// What a run started on `today` (YYYY-MM-DD) is warned of before it starts: a meter whose
// calibration due date (`known.meterDue`) has passed, "warning: the meter's calibration was
// due on DATE, before today".
std::vector<std::string> Warnings(const records::RunRecord &known, const std::string &today);

struct Request
{
    // The engine's settings; the session sets tableFolder.
    autocal::Settings settings;
    // What the records keep beside what the run finds: operatorName, temperature, meterDue and
    // routing (the route as it was given) from the caller; station and softwareVersion are
    // the session's when left empty, meterResource the recorder's (the settings' resource).
    records::RunRecord known;
    // Where the records are, as the front end parsed it.
    records::DatabaseTarget database;
};

struct Hooks
{
    // The caller's observer (autocal::Observers for several), told every step after the
    // recorder has written it. May be null.
    autocal::Observer *observer = nullptr;
    // The operator's answer when the probe is moved by hand (autocal::AskOperator).
    autocal::AskOperator ask;
    // Told each warning once the records are open, before the run starts.
    std::function<void(const std::string &)> warn;
    // Runs the calibration and returns its result, so the caller can let an abort from
    // elsewhere (Ctrl+C, a window's button) reach it while it runs. Empty: calibration.Run().
    std::function<autocal::RunResult(autocal::Calibration &)> run;
};

struct Outcome
{
    autocal::RunResult result;
    // The run's id in the records; empty when the run never started (nothing recorded).
    std::string runId;
    // "records: WHY" when a record could not be written, which stopped the run; else empty.
    std::string recordFailure;
    // What `warn` was told.
    std::vector<std::string> warnings;
};

// Runs `request` on the calling thread. Refused, with nothing reaching the board, when the
// records cannot be opened ("records: WHY") or the table folder cannot be made ("cannot make
// a folder for the table files: WHY"). An exception of the engine passes through; the table
// folder is gone either way once this returns.
platform::Result<Outcome> Run(Request request, const Hooks &hooks);

} // namespace session
