// A command of harlune-calctl as its table lists it (Commands.cpp), and what the commands share:
// the arguments and options of more than one command, the device library bound and a board's
// channels checked (BoardCommands.cpp), the records found and opened (RecordCommands.cpp).
// Each command group's file builds its commands' entries, each command's options beside it.
#pragma once

#include "CtlLogic.h"
#include "Output.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

namespace records {
struct DatabaseTarget;
class Store;
} // namespace records

namespace calctl {

struct Argument
{
    QString name;
    QString description;
    QString syntax; // in the usage line, when it differs from the name
};

struct Command
{
    QString name;
    QString usage;       // after "harlune-calctl NAME"
    QString summary;     // one line of the program's help
    QString description; // the command's help
    QList<Argument> arguments;
    int required; // positional arguments that must be given; the others are optional
    bool needsBoard;
    QList<QCommandLineOption> options;
    int (*run)(const QCommandLineParser &, Report &);
};

// The arguments and options more than one command takes.
extern const Argument BoardArgument;
extern const Argument ChannelsArgument;
// --nplc, of meter and of the runs.
extern const QCommandLineOption NplcOption;
// --db, of the runs and of the commands that read the records.
extern const QCommandLineOption DbOption;

// Binds the device library beside the program; without it (or with one that lacks an
// operation) the reason goes to standard error and the command ends with ExitFailed.
bool BindLibrary(Report &report);
// Binds the library, then asks for the board at `index` and the channels `selection` names
// on it. ExitSucceeded with `channels` filled, or the status the command ends with, already
// reported.
int OpenChannels(Report &report, uint32_t index, const ChannelSelection &selection,
                 std::vector<uint32_t> &channels);

// Reads where --db says the records are. ExitSucceeded, or the status the command ends with,
// already reported (bad input for a malformed name or a kind of database this build has no
// driver for).
int ParseRecords(const QCommandLineParser &parser, Report &report, records::DatabaseTarget &target);
// Opens the records that --db names. ExitSucceeded, or the status the command ends with,
// already reported (as ParseRecords; 1 for records that cannot be opened).
int OpenRecords(const QCommandLineParser &parser, Report &report, records::Store &store,
                records::DatabaseTarget &target);

// The commands, each with its options (BoardCommands.cpp, TableCommand.cpp,
// MeterCommand.cpp, RunCommands.cpp, RecordCommands.cpp).
Command BoardsCommand();
Command RangeCommand();
Command SetCommand();
Command WriteCommand();
Command TableCommand();
Command MeterCommand();
Command CalibrateCommand();
Command VerifyCommand();
Command HistoryCommand();
Command ExportCommand();
Command ReportCommand();

} // namespace calctl
