#include "calctl/Command.h"

#include "records/Database.h"
#include "records/RunRecord.h"
#include "records/Store.h"
#include "report/Certificate.h"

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

Checked<records::DatabaseTarget> ParseRecords(const QCommandLineParser &parser)
{
    records::DatabaseTarget target;
    if (QString error; !records::ParseDatabase(parser.value(DbOption), target, error))
        return platform::Fail(BadInput(error.toStdString()));
    // Records this build cannot reach at all are asked for wrongly, like a malformed name.
    if (const QString missing = records::MissingDriver(target); !missing.isEmpty())
        return platform::Fail(BadInput("records: " + missing.toStdString()));
    return target;
}

Checked<records::DatabaseTarget> OpenRecords(const QCommandLineParser &parser,
                                             records::Store &store)
{
    Checked<records::DatabaseTarget> target = ParseRecords(parser);
    if (!target)
        return target;
    if (QString error; !store.Open(*target, error))
        return platform::Fail(Refusal{ExitFailed, "records: " + error.toStdString()});
    return target;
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
        const Checked<uint32_t> board =
            ParseBoardIndex(parser.value(kHistoryBoardOption).toStdString());
        if (!board)
            return report.Fail(board.Error());
        filter.board = *board;
    }
    if (parser.isSet(kSinceOption)) {
        const Checked<std::string> since = ParseSince(parser.value(kSinceOption).toStdString());
        if (!since)
            return report.Fail(since.Error());
        filter.since = QString::fromStdString(*since);
    }
    records::Store store;
    if (const Checked<records::DatabaseTarget> opened = OpenRecords(parser, store); !opened)
        return report.Fail(opened.Error());
    std::vector<records::RunRecord> runs;
    if (QString error; !store.ListRuns(filter, runs, error)) {
        report.Error("records: " + error.toStdString());
        return ExitFailed;
    }
    QJsonArray list;
    for (const records::RunRecord &r : runs) {
        // Where the run was made and its decision rule come last, after the fields the line
        // always had.
        report.Line(r.id + "  " + r.start + "  board " + std::to_string(r.boardIndex) + "  " +
                    r.range + "  " + r.mode + "  " + r.operatorName + "  " + r.status + "  " +
                    records::BenchText(r) + "  " + records::DecisionText(r));
        list.append(QJsonObject{{u"id"_s, QString::fromStdString(r.id)},
                                {u"mode"_s, QString::fromStdString(r.mode)},
                                {u"start"_s, QString::fromStdString(r.start)},
                                {u"end"_s, QString::fromStdString(r.end)},
                                {u"board"_s, qint64(r.boardIndex)},
                                {u"range"_s, QString::fromStdString(r.range)},
                                {u"operator"_s, QString::fromStdString(r.operatorName)},
                                {u"status"_s, QString::fromStdString(r.status)},
                                {u"decision"_s, QString::fromStdString(records::DecisionText(r))},
                                {u"simulatedBench"_s,
                                 r.simulatedBench ? QJsonValue(*r.simulatedBench) : QJsonValue()}});
    }
    report.document = {{u"runs"_s, list}};
    return ExitSucceeded;
}

// The run the command's argument names (its id or a unique beginning of it) from the records
// --db names, once the option the command needs is given (`missing` says so when it is not).
Checked<records::RunRecord> LoadRun(const QCommandLineParser &parser,
                                    const QCommandLineOption &needed, const char *missing)
{
    if (!parser.isSet(needed))
        return platform::Fail(BadInput(missing));
    const QString text = parser.positionalArguments().front();
    records::Store store;
    if (const Checked<records::DatabaseTarget> opened = OpenRecords(parser, store); !opened)
        return platform::Fail(opened.Error());
    records::RunRecord run;
    if (QString error; !store.LoadRun(text, run, error))
        return platform::Fail(Refusal{ExitFailed, error.toStdString()});
    return run;
}

int Export(const QCommandLineParser &parser, Report &report)
{
    const Checked<records::RunRecord> run = LoadRun(parser, kCsvOption, "export takes --csv");
    if (!run)
        return report.Fail(run.Error());
    const QByteArray csv = records::PointsCsv(*run).toUtf8();
    if (!parser.isSet(kExportOutputOption)) {
        std::fwrite(csv.constData(), 1, size_t(csv.size()), stdout);
        std::fflush(stdout);
        return ExitSucceeded;
    }
    QFile file(parser.value(kExportOutputOption));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(csv) != csv.size() ||
        !file.flush()) {
        report.Error("cannot write " + file.fileName().toStdString() + ": " +
                     file.errorString().toStdString());
        return ExitFailed;
    }
    return ExitSucceeded;
}

int WriteReport(const QCommandLineParser &parser, Report &report)
{
    const Checked<records::RunRecord> run =
        LoadRun(parser, kReportOutputOption, "report needs -o FILE.pdf");
    if (!run)
        return report.Fail(run.Error());
    if (QString error; !report::WriteCertificate(*run, parser.value(kReportOutputOption), error)) {
        report.Error(error.toStdString());
        return ExitFailed;
    }
    if (records::MeterDueLapsed(*run))
        report.Error("warning: the meter's calibration was due on " + run->meterDue +
                     ", before the run");
    report.Line("certificate of run " + run->id + " written to " +
                parser.value(kReportOutputOption).toStdString());
    report.document = {{u"run"_s, QString::fromStdString(run->id)},
                       {u"file"_s, parser.value(kReportOutputOption)}};
    return ExitSucceeded;
}

// RUN, of export and report.
const Argument kRunArgument{
    u"RUN"_s, u"The run's id, or a unique beginning of it (8 characters or more)."_s, {}};

} // namespace

Command HistoryCommand()
{
    return {
        .name = u"history"_s,
        .options = {kHistoryBoardOption, kSinceOption, DbOption},
        .run = History,
    };
}

Command ExportCommand()
{
    return {
        .name = u"export"_s,
        .arguments = {kRunArgument},
        .options = {kCsvOption, kExportOutputOption, DbOption},
        .run = Export,
    };
}

Command ReportCommand()
{
    return {
        .name = u"report"_s,
        .arguments = {kRunArgument},
        .options = {kReportOutputOption, DbOption},
        .run = WriteReport,
    };
}

} // namespace calctl
