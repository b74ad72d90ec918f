// The records of calibration runs in a database (Database.h): each run's start, each channel's
// result with every point read, and the run's end, kept in four tables:
//
//   runs             one row a run, written when it starts
//   channel_results  one row a channel, written when it finishes, together with its points
//   points           every reading, in the order read
//   run_ends         one row a run, written when it ends; a run without one was interrupted
//
// The records are only ever added to: nothing here changes or removes a row once written, so a
// record can be trusted to say what happened at the time. Keys are UUIDs made by the program,
// so that several stations can write to one PostgreSQL database at once.
//
// A Store is one connection, used on the thread that opened it.
#pragma once

#include "records/Database.h"
#include "records/RunRecord.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace records {

// The records' schema version this program writes. The table schema_info has a row for each
// version the records went through; the highest is theirs.
inline constexpr int SchemaVersion = 4;

// A new run id: a random UUID, lower case with hyphens.
std::string NewRunId();

// The runs ListRuns shows.
struct RunFilter
{
    std::optional<uint32_t> board; // only this board index
    QString since; // only runs started at or after this UTC date (2026-12-16) or date-time
};

class Store
{
public:
    Store();
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Connects, makes the tables in an empty database and brings older records up to this
    // program's schema. Refuses (and changes nothing in) a file that is not a database, a
    // database holding other tables, and records of a newer schema.
    bool Open(const DatabaseTarget &target, QString &error);
    bool IsOpen() const;
    const DatabaseTarget &Target() const { return fTarget; }

    // The run's start: every field of `run` but its end, status, failure and channels. The id
    // must be set (NewRunId()).
    bool InsertRun(const RunRecord &run, QString &error);
    // A finished channel and all its points, in one transaction.
    bool InsertChannel(const std::string &runId, const ChannelRecord &channel, QString &error);
    // The run's end: when (ISO 8601 UTC), its status ("complete", "aborted", "failed") and why
    // it stopped.
    bool InsertRunEnd(const std::string &runId, const std::string &end, const std::string &status,
                      const std::string &failure, QString &error);

    // The runs that pass `filter`, newest first, without their channels.
    bool ListRuns(const RunFilter &filter, std::vector<RunRecord> &runs, QString &error);
    // One run in full, by its id or a prefix of it that is unique and 8 characters or more.
    bool LoadRun(const QString &idOrPrefix, RunRecord &run, QString &error);

private:
    bool Fail(QString &error, const QString &what, const QString &why);
    bool SetUpSchema(QString &error);
    bool Begin(QString &error);
    bool Commit(QString &error);
    void Rollback();
    void Close();

    DatabaseTarget fTarget;
    QString fConnection; // the QSqlDatabase connection's name; empty when closed
};

// Every point of `run` as CSV: the header
// run,channel,phase,count,raw_code,volts,ideal,error,simulated_bench,readings,deviation,
// u_volts,u_steps,k,dof,type_a, then one line a point in the run's order. Readings and ideal
// voltages in the shortest form that reads back to the same double, errors and U in steps to
// a thousandth, raw_code empty when the run did not know it, simulated_bench the run's ("true"
// for a rehearsal on the simulated bench, "false", empty when not recorded). The uncertainty
// follows, after the columns older readers know: how many readings the volts are the mean
// of, their deviation and U in volts to three significant digits, k to a hundredth, the
// effective degrees of freedom to a tenth (empty when infinite), and where Type A came from;
// each empty where the point has none. Fields quoted as RFC 4180 asks, lines ended by LF.
QString PointsCsv(const RunRecord &run);

} // namespace records
