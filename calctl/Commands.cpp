/*
 * Runs the command line. Run parses only the program's own --help, --json and --version, and
 * leaves everything from the command's name on as positional arguments. It then finds the command
 * in a table built once from each group's entry and its help file, and hands it to RunCommand.
 * RunCommand parses again with that command's options and arguments, shows help or checks the
 * count of arguments, then runs the command under a Report. Usage errors end with ExitBadInput and
 * a hint; any std::exception, such as a missing help file, ends with ExitFailed.
 */
#include "calctl/Commands.h"

#include "calctl/Command.h"
#include "device/DeviceLibrary.h"

#include <QCommandLineParser>
#include <QFile>

#include <exception>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace calctl {

// Three initializers leave `optional` false and `syntax` empty, so the usage line shows the name
// itself.
const Argument BoardArgument{
    u"BOARD"_s, u"The board's device index, 0 to 31 (see \"boards\")."_s, {}};
const Argument ChannelsArgument{
    u"CHANNELS"_s, u"\"all\", a channel (3), or channels and runs (0,2,5 or 0-3)."_s, {}};

namespace {

// Fills in the command's help texts from its help file (Command.h says its layout).
Command WithHelp(Command command)
{
    // Read from Qt's resources. A missing file throws logic_error, which Run catches and turns
    // into ExitFailed.
    QFile file(u":/calctl/help/%1.txt"_s.arg(command.name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("no help for the command " + command.name.toStdString());
    const QString text = QString::fromUtf8(file.readAll());
    // For "BOARD\nLists.\n\nLong text\n": usageEnd is 5 and summaryEnd is 12, so usage is "BOARD",
    // summary is "Lists." and the description starts at 14.
    const qsizetype usageEnd = text.indexOf(u'\n');
    const qsizetype summaryEnd = text.indexOf(u'\n', usageEnd + 1);
    // The final line break is required so that chopped(1) below removes a line break and not text.
    // The blank line is not checked: the character after summaryEnd is skipped as if it were one.
    if (usageEnd < 0 || summaryEnd < 0 || !text.endsWith(u'\n'))
        throw std::logic_error("malformed help of the command " + command.name.toStdString());
    command.usage = text.left(usageEnd);
    command.summary = text.mid(usageEnd + 1, summaryEnd - usageEnd - 1);
    // After the blank line, to the end without the file's last line break.
    command.description = text.mid(summaryEnd + 2).chopped(1);
    return command;
}

// A static local, so the help files are read on the first call. If an initializer throws, the next
// call tries again. This order is the order ProgramHelp lists the commands in.
const QList<Command> &Commands()
{
    static const QList<Command> commands = [] {
        QList<Command> list;
        for (Command (*entry)() :
             {BoardsCommand, RangeCommand, SetCommand, TableCommand, WriteCommand, MeterCommand,
              CalibrateCommand, VerifyCommand, HistoryCommand, ExportCommand, ReportCommand})
            list.append(WithHelp(entry()));
        return list;
    }();
    return commands;
}

// An exact, case-sensitive match. The pointer stays valid for the program's life because the list
// is a never-changed static.
const Command *FindCommand(const QString &name)
{
    for (const Command &c : Commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

// Both parsers add these, so --help and --json work before the command's name as well as after it.
const QCommandLineOption kHelpOption({u"h"_s, u"help"_s}, u"Show this help."_s);
const QCommandLineOption kVersionOption(u"version"_s, u"Show the version."_s);
const QCommandLineOption
    kJsonOption(u"json"_s, u"Tell the results as one JSON document on standard output."_s);

// The paragraph about the device library comes only for commands that reach a board. The paragraph
// on exit status always comes.
QString Notes(bool needsBoard)
{
    const QString library = QString::fromStdString(device::DeviceLibraryFileName());
    QString text;
    if (needsBoard)
        text += u"\nThe boards are reached through the device library %1 beside the\n"
                "program. When it is missing, or lacks an operation, the reason goes to\n"
                "standard error and the exit status is 1.\n"_s.arg(library);
    text += u"\nExit status: 0 when everything asked for succeeded; 1 when the device\n"
            "library is missing or incomplete, a board answered with an error (\"Error N\"\n"
            "on standard error), the meter failed, a channel did not pass or a file could\n"
            "not be written; 2 for bad input, told before anything reaches a board or a\n"
            "meter; 130 when Ctrl+C stopped a calibration or verification.\n"_s;
    return text;
}

QString ProgramHelp()
{
    QString text = u"Usage: harlune-calctl [--json] COMMAND [ARGUMENTS]\n"
                   "The command line over Harlune-Q boards: calibrate and verify their channels\n"
                   "against a bench multimeter, keeping records and writing certificates; list\n"
                   "the boards, set their range, drive channels, make calibration table files\n"
                   "and write them to flash, and read a bench multimeter.\n\n"
                   "Commands:\n"_s;
    // Each command appears as its name and usage line, then its summary indented below.
    for (const Command &c : Commands())
        text += u"  %1 %2\n      %3\n"_s.arg(c.name, c.usage, c.summary);
    text += u"\nOptions:\n"
            "  -h, --help  Show this help; \"harlune-calctl COMMAND --help\" tells about a\n"
            "              command.\n"
            "  --json      Tell the results as one JSON document on standard output.\n"
            "  --version   Show the version.\n\n"
            "BOARD is a device index, 0 to 31. CHANNELS is \"all\" or a list such as 3,\n"
            "0,2,5 or 0-3. Counts are hexadecimal as the windows show them (8000 is 32768);\n"
            "a leading $ or 0x is accepted. RANGE is 0-5V, \u00B15V, 0-10V or \u00B110V; +-5V\n"
            "and +-10V may be typed for \u00B15V and \u00B110V.\n"_s;
    return text + Notes(true);
}

// The command's help: QCommandLineParser's text of options and arguments, under our usage
// line (its own names the program by the path it was started with).
QString CommandHelp(const QCommandLineParser &parser, const Command &command)
{
    // helpText's first line is its own "Usage:" with the started path. Everything up to and
    // including the first line break is dropped and replaced by the line below.
    QString text = parser.helpText();
    text.remove(0, text.indexOf(u'\n') + 1);
    return u"Usage: harlune-calctl %1 [options] %2\n"_s.arg(command.name, command.usage) + text +
           Notes(command.needsBoard);
}

// An empty `helpFor` gives "Try "harlune-calctl --help"."; a name gives "harlune-calctl NAME
// --help". The result is always ExitBadInput.
int BadUsage(const QString &message, const QString &helpFor)
{
    WriteText(stderr, ProgramName + u": "_s + message + u"\nTry \"harlune-calctl "_s + helpFor +
                          (helpFor.isEmpty() ? u""_s : u" "_s) + u"--help\".\n"_s);
    return ExitBadInput;
}

// `help` and `json` carry the options given before the command's name.
int RunCommand(const Command &command, const QStringList &arguments, bool json, bool help)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(command.description);
    parser.addOption(kHelpOption);
    parser.addOption(kJsonOption);
    parser.addOptions(command.options);
    for (const Argument &a : command.arguments)
        parser.addPositionalArgument(a.name, a.description, a.syntax);
    // `arguments` starts with the command's name, which parse() skips as a program's name.
    if (!parser.parse(arguments))
        return BadUsage(parser.errorText(), command.name);
    // Help is checked before the count of arguments, so "COMMAND --help" works without the
    // arguments the command requires.
    if (help || parser.isSet(kHelpOption)) {
        WriteText(stdout, CommandHelp(parser, command));
        return ExitSucceeded;
    }
    // With two arguments of which the second is optional, Required() is 1. Then 1 or 2 pass, while
    // 0 or 3 are refused.
    const qsizetype given = parser.positionalArguments().size();
    if (given < command.Required() || given > command.arguments.size())
        return BadUsage(u"wrong number of arguments; usage: harlune-calctl %1 %2"_s.arg(
                            command.name, command.usage),
                        command.name);
    Report report(json || parser.isSet(kJsonOption));
    // The run's status goes through report.Finish, whose result is the exit status.
    return report.Finish(command.run(parser, report));
}

} // namespace

int Run(const QStringList &arguments)
{
    try {
        QCommandLineParser parser;
        // Everything from the command's name on is the command's own.
        parser.setOptionsAfterPositionalArgumentsMode(
            QCommandLineParser::ParseAsPositionalArguments);
        parser.addOption(kHelpOption);
        parser.addOption(kJsonOption);
        parser.addOption(kVersionOption);
        if (!parser.parse(arguments))
            return BadUsage(parser.errorText(), {});
        const QStringList rest = parser.positionalArguments();
        // --version is answered only with no command; before a command it is ignored and the
        // command runs.
        if (parser.isSet(kVersionOption) && rest.isEmpty()) {
            WriteText(stdout, u"harlune-calctl (harlune-cal) " HARLUNE_VERSION "\n"_s);
            return ExitSucceeded;
        }
        // With no command, --help shows the program's help and anything else is bad usage.
        if (rest.isEmpty()) {
            if (!parser.isSet(kHelpOption))
                return BadUsage(u"no command given"_s, {});
            WriteText(stdout, ProgramHelp());
            return ExitSucceeded;
        }
        const Command *command = FindCommand(rest.front());
        if (!command)
            return BadUsage(u"unknown command \"%1\""_s.arg(rest.front()), {});
        // `rest` is passed whole, the command's name included, because the command's parser skips
        // its first item.
        return RunCommand(*command, rest, parser.isSet(kJsonOption), parser.isSet(kHelpOption));
    } catch (const std::exception &e) {
        WriteText(stderr, ProgramName + u": "_s + QString::fromUtf8(e.what()) + u'\n');
        return ExitFailed;
    }
}

} // namespace calctl
