// The records of a run as the engine runs it: an observer of autocal::Calibration that writes
// the run's start when it starts, each channel with its points when the channel finishes, and
// the run's end when it ends, so that a run cut short (the program killed, the power lost)
// still shows every channel it finished, and shows as interrupted.
#pragma once

#include "records/RunRecord.h"
#include "records/Store.h"

#include "autocal/Calibration.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace records {

// A point of the engine as the records keep it, its uncertainty included.
PointRecord RecordOf(const autocal::Point &point);

class Recorder : public autocal::Observer
{
public:
    // `store` is open and outlives the recorder, and is used on the run's thread. `run` holds
    // what the engine does not know: operatorName, station, softwareVersion, temperature,
    // meterDue, routing and meterResource (the settings' when empty). `onFailure` is called
    // once, on the run's thread, with the reason when a write fails; the caller then aborts
    // the run. After a failed write nothing more of the run is written, so the records show
    // it interrupted.
    Recorder(Store &store, RunRecord run, std::function<void(const QString &)> onFailure);

    // The run's id once it started; empty before (and for a run that could not start, which
    // leaves no record).
    const std::string &RunId() const { return fRun.id; }
    // A write failed.
    bool Failed() const { return fFailed; }

    void RunStarted(const autocal::RunInfo &info) override;
    void PointMeasured(const autocal::Point &point) override;
    void ChannelFinished(const autocal::ChannelResult &result) override;
    void RunFinished(const autocal::RunResult &result) override;

private:
    void Fail(const QString &error);

    Store &fStore;
    RunRecord fRun;
    std::function<void(const QString &)> fOnFailure;
    bool fStarted = false;
    bool fFailed = false;
    // The points of the channels not yet finished.
    std::map<uint32_t, std::vector<PointRecord>> fPending;
};

} // namespace records
