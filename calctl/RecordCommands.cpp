#include "Command.h"

#include "Certificate.h"
#include "Database.h"
#include "RunRecord.h"
#include "Store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace calctl {

const QCommandLineOption DbOption(u"db"_s,
                                  u"Where the records are: an SQLite file (default: "
                                  "records.sqlite in the user's data folder), or "
                                  "postgresql://USER@HOST[:PORT]/DB, the password from "
                                  "PGPASSWORD or ~/.pgpass."_s,
                                  u"DB"_s);

// Reads where --db says the records are. ExitSucceeded, or the status the command ends with,
// already reported (bad input for a malformed name or a kind of database this build has no
// driver for).
int ParseRecords(const QCommandLineParser &parser, Report &report, records::DatabaseTarget &target)
{
    QString error;
    if (!records::ParseDatabase(parser.value(DbOption), target, error))
        return report.Fail(BadInput(S(error)));
    // Records this build cannot reach at all are asked for wrongly, like a malformed name.
    if (const QString missing = records::MissingDriver(target); !missing.isEmpty())
        return report.Fail(BadInput(S(u"records: "_s + missing)));
    return ExitSucceeded;
}

// Opens the records that --db names. ExitSucceeded, or the status the command ends with,
// already reported (as ParseRecords; 1 for records that cannot be opened).
int OpenRecords(const QCommandLineParser &parser, Report &report, records::Store &store,
                records::DatabaseTarget &target)
{
    if (const int status = ParseRecords(parser, report, target); status != ExitSucceeded)
        return status;
    if (QString error; !store.Open(target, error)) {
        report.Error(u"records: " + S(error));
        return ExitFailed;
    }
    return ExitSucceeded;
}

namespace {

const QCommandLineOption kHistoryBoardOption(u"board"_s, u"Only the runs on this board."_s, u"B"_s);
const QCommandLineOption kSinceOption(u"since"_s,
                                      u"Only the runs started at or after this UTC date "
                                      "(YYYY-MM-DD) or time (YYYY-MM-DDTHH:MM[:SS])."_s,
                                      u"WHEN"_s);
const QCommandLineOption kCsvOption(u"csv"_s, u"Comma-separated values, a line a point."_s);
const QCommandLineOption kExportOutputOption({u"o"_s, u"output"_s},
                                             u"The file to write (default: standard output)."_s,
                                             u"FILE"_s);
const QCommandLineOption kReportOutputOption({u"o"_s, u"output"_s},
                                             u"The PDF file to write (required)."_s, u"FILE"_s);

int History(const QCommandLineParser &parser, Report &report)
{
    records::RunFilter filter;
    if (parser.isSet(kHistoryBoardOption)) {
        uint32_t board = 0;
        if (const Outcome o = ParseBoardIndex(S(parser.value(kHistoryBoardOption)), board); !o.Ok())
            return report.Fail(o);
        filter.board = board;
    }
    if (parser.isSet(kSinceOption)) {
        std::string since;
        if (const Outcome o = ParseSince(S(parser.value(kSinceOption)), since); !o.Ok())
            return report.Fail(o);
        filter.since = QString::fromStdString(since);
    }
    records::Store store;
    records::DatabaseTarget target;
    if (const int status = OpenRecords(parser, report, store, target); status != ExitSucceeded)
        return status;
    std::vector<records::RunRecord> runs;
    QString error;
    if (!store.ListRuns(filter, runs, error)) {
        report.Error(u"records: " + S(error));
        return ExitFailed;
    }
    QJsonArray list;
    for (const records::RunRecord &r : runs) {
        // Where the run was made comes last, after the fields the line always had.
        report.Line(Utf8ToString(r.id + "  " + r.start + "  board " + std::to_string(r.boardIndex) +
                                 "  " + r.range + "  " + r.mode + "  " + r.operatorName + "  " +
                                 r.status + "  " + records::BenchText(r)));
        list.append(QJsonObject{{u"id"_s, QString::fromStdString(r.id)},
                                {u"mode"_s, QString::fromStdString(r.mode)},
                                {u"start"_s, QString::fromStdString(r.start)},
                                {u"end"_s, QString::fromStdString(r.end)},
                                {u"board"_s, qint64(r.boardIndex)},
                                {u"range"_s, QString::fromStdString(r.range)},
                                {u"operator"_s, QString::fromStdString(r.operatorName)},
                                {u"status"_s, QString::fromStdString(r.status)},
                                {u"simulatedBench"_s,
                                 r.simulatedBench ? QJsonValue(*r.simulatedBench) : QJsonValue()}});
    }
    report.document = {{u"runs"_s, list}};
    return ExitSucceeded;
}

// Loads run `text` (its id or a unique beginning of it) from the records --db names.
int LoadRun(const QCommandLineParser &parser, Report &report, const QString &text,
            records::RunRecord &run)
{
    records::Store store;
    records::DatabaseTarget target;
    if (const int status = OpenRecords(parser, report, store, target); status != ExitSucceeded)
        return status;
    QString error;
    if (!store.LoadRun(text, run, error)) {
        report.Error(S(error));
        return ExitFailed;
    }
    return ExitSucceeded;
}

int Export(const QCommandLineParser &parser, Report &report)
{
    if (!parser.isSet(kCsvOption))
        return report.Fail(BadInput(u"export takes --csv"));
    records::RunRecord run;
    if (const int status = LoadRun(parser, report, parser.positionalArguments().front(), run);
        status != ExitSucceeded)
        return status;
    const QByteArray csv = records::PointsCsv(run).toUtf8();
    if (!parser.isSet(kExportOutputOption)) {
        std::fwrite(csv.constData(), 1, size_t(csv.size()), stdout);
        std::fflush(stdout);
        return ExitSucceeded;
    }
    QFile file(parser.value(kExportOutputOption));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(csv) != csv.size() ||
        !file.flush()) {
        report.Error(u"cannot write " + S(file.fileName()) + u": " + S(file.errorString()));
        return ExitFailed;
    }
    return ExitSucceeded;
}

int WriteReport(const QCommandLineParser &parser, Report &report)
{
    if (!parser.isSet(kReportOutputOption))
        return report.Fail(BadInput(u"report needs -o FILE.pdf"));
    records::RunRecord run;
    if (const int status = LoadRun(parser, report, parser.positionalArguments().front(), run);
        status != ExitSucceeded)
        return status;
    QString error;
    if (!report::WriteCertificate(run, parser.value(kReportOutputOption), error)) {
        report.Error(S(error));
        return ExitFailed;
    }
    if (records::MeterDueLapsed(run))
        report.Error(Utf8ToString("warning: the meter's calibration was due on " + run.meterDue +
                                  ", before the run"));
    report.Line(u"certificate of run " + Utf8ToString(run.id) + u" written to " +
                S(parser.value(kReportOutputOption)));
    report.document = {{u"run"_s, QString::fromStdString(run.id)},
                       {u"file"_s, parser.value(kReportOutputOption)}};
    return ExitSucceeded;
}

} // namespace

Command HistoryCommand()
{
    return {
        .name = u"history"_s,
        .usage = u"[--board B] [--since WHEN] [--db DB]"_s,
        .summary = u"List the recorded calibration and verification runs."_s,
        .description =
            u"Lists the runs the records hold, newest first, one a line: its id, start\n"
            "(UTC), board, range, mode, operator, status (complete, aborted, failed, or\n"
            "interrupted for a run that never recorded its end) and where it was made\n"
            "(\"simulated bench\" for a rehearsal, \"real board\", or \"bench not\n"
            "recorded\" for a run recorded before the records kept it). Needs no board and\n"
            "no device library."_s,
        .arguments = {},
        .required = 0,
        .needsBoard = false,
        .options = {kHistoryBoardOption, kSinceOption, DbOption},
        .run = History,
    };
}

Command ExportCommand()
{
    return {
        .name = u"export"_s,
        .usage = u"RUN --csv [-o FILE] [--db DB]"_s,
        .summary = u"Write a recorded run's points as CSV."_s,
        .description =
            u"Writes every point of a recorded run (phase, count, raw code, volts, ideal,\n"
            "error in steps, and last whether the run was made on the simulated bench:\n"
            "true, false, or empty when not recorded) as comma-separated values, a line a\n"
            "point."_s,
        .arguments = {{u"RUN"_s,
                       u"The run's id, or a unique beginning of it (8 characters or more)."_s,
                       {}}},
        .required = 1,
        .needsBoard = false,
        .options = {kCsvOption, kExportOutputOption, DbOption},
        .run = Export,
    };
}

Command ReportCommand()
{
    return {
        .name = u"report"_s,
        .usage = u"RUN -o FILE.pdf [--db DB]"_s,
        .summary = u"Write a recorded run's calibration certificate as PDF."_s,
        .description =
            u"Writes the certificate of a recorded run: the run's id and dates, the board\n"
            "and its channels, the range, the reference meter and its due date, the\n"
            "operator, the conditions, the decision rule, each channel's result with a plot\n"
            "of its error against the count, as found and as left."_s,
        .arguments = {{u"RUN"_s,
                       u"The run's id, or a unique beginning of it (8 characters or more)."_s,
                       {}}},
        .required = 1,
        .needsBoard = false,
        .options = {kReportOutputOption, DbOption},
        .run = WriteReport,
    };
}

} // namespace calctl
