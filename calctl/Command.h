// A command of harlune-calctl as its table lists it (Commands.cpp), and what the commands share:
// the arguments and options of more than one command, the device library bound and a board's
// channels checked (BoardCommands.cpp), the records found and opened (RecordCommands.cpp).
// Each command group's file builds its commands' entries, each command's options beside it.
#pragma once

#include "calctl/Arguments.h"
#include "records/Database.h"
#include "calctl/Output.h"
#include "calctl/ResultText.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

#include <algorithm>

namespace records {
class Store;
} // namespace records

namespace calctl {

struct Argument
{
    QString name;
    QString description;
    QString syntax;        // in the usage line, when it differs from the name
    bool optional = false; // may be left out; only after every argument that may not
};

// An entry says what the command takes and runs; its help texts are the command's help file,
// calctl/help/NAME.txt, which the command table reads into the last three fields: the usage
// line, the summary line, a blank line, then the description to the end of the file.
struct Command
{
    QString name;
    QList<Argument> arguments{};
    bool needsBoard = false;
    QList<QCommandLineOption> options{};
    int (*run)(const QCommandLineParser &, Report &) = nullptr;
    QString usage{};       // after "harlune-calctl NAME"
    QString summary{};     // one line of the program's help
    QString description{}; // the command's help

    // The positional arguments that must be given.
    qsizetype Required() const
    {
        return std::count_if(arguments.begin(), arguments.end(),
                             [](const Argument &a) { return !a.optional; });
    }
};

// The arguments and options more than one command takes.
extern const Argument BoardArgument;
extern const Argument ChannelsArgument;
// --nplc, of meter and of the runs.
extern const QCommandLineOption NplcOption;
// --meter-model MODEL: the meter's profile by model, whatever its *IDN? says.
extern const QCommandLineOption MeterModelOption;
// --gpib ADAPTER: the Prologix adapter a GPIB meter is reached through.
extern const QCommandLineOption GpibOption;
// The --gpib value of `parser` checked for the meter `resource` (CheckGpibAdapter).
Checked<std::string> GpibAdapterOf(const QCommandLineParser &parser, const std::string &resource);
// --visa: the meter through the installed VISA library, whatever its resource.
extern const QCommandLineOption VisaOption;
// --db, of the runs and of the commands that read the records.
extern const QCommandLineOption DbOption;

// Binds the device library beside the program, or refuses with ExitFailed and why (a missing
// library, or one that lacks an operation).
Check BindLibrary(Report &report);
// Binds the library, then asks for the board at `index`: the channels `selection` names on
// it, or the refusal the command ends with.
Checked<std::vector<uint32_t>> OpenChannels(Report &report, uint32_t index,
                                            const ChannelSelection &selection);

// Where --db says the records are, or bad input for a malformed name or a kind of database
// this build has no driver for.
Checked<records::DatabaseTarget> ParseRecords(const QCommandLineParser &parser);
// Opens the records that --db names into `store`: where they are, or the refusal (as
// ParseRecords; ExitFailed for records that cannot be opened).
Checked<records::DatabaseTarget> OpenRecords(const QCommandLineParser &parser,
                                             records::Store &store);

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
