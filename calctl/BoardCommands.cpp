/*
 * Runs the board commands boards, range, set and write. Each checks all of its arguments and
 * options as bad input first. Only then does it bind the device library, open the board with a
 * query and, last of all, act on the board's outputs or flash. Every outcome goes two ways through
 * the Report: a text or error line per board or channel, and a JSON document filled in as the
 * command runs. A command returns ExitFailed when any board or channel answered with a non-zero
 * result. BindLibrary and OpenChannels sit outside the anonymous namespace, so other files can
 * reach the board the same way.
 */
#include "calctl/Command.h"

#include "device/BoardFamily.h"
#include "dacdirect/DACChanges.h"
#include "device/DetectionLines.h"
#include "device/DeviceLibrary.h"
#include "device/OutputRanges.h"
#include "device/Pellux.h"
#include "platform/Platform.h"
#include "platform/Unicode.h"

#include <QJsonArray>
#include <QJsonObject>

#include <array>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace calctl {

namespace {

// Asks the library about the board at `index`: attached, answering, of the family. Only
// queries: nothing reaches the board's outputs or flash.
Checked<device::BoardDetails> OpenBoard(uint32_t index)
{
    // A failed open becomes the refusal BoardRefused picks: ExitFailed for no answer, bad input
    // otherwise.
    const device::BoardCheck found = device::OpenBoard(index);
    if (!found)
        return platform::Fail(BoardRefused(found.Error()));
    return *found;
}

QJsonObject ResultObject(uint32_t result)
{
    // The result always goes in as a number. An "error" caption is added only when the result is
    // non-zero.
    QJsonObject o{{u"result"_s, qint64(result)}};
    if (result != 0)
        o.insert(u"error"_s, QString::fromStdString(device::ErrorCaption(result)));
    return o;
}

QJsonObject ChannelObject(uint32_t channel, uint32_t result)
{
    QJsonObject o = ResultObject(result);
    o.insert(u"channel"_s, qint64(channel));
    return o;
}

const QCommandLineOption kAllOption(u"all"_s, u"List every device index, 0 to 31."_s);
const QCommandLineOption kIdentityOption(u"identity"_s,
                                         u"Load the identity (\"1-to-1\") table: entry i is i."_s);
const QCommandLineOption kEraseOption(u"erase"_s,
                                      u"Erase the channel's table (its two flash sectors)."_s);
// The default text "1000" is parsed by ParsePause exactly as a typed value would be.
const QCommandLineOption kPauseOption(u"pause"_s,
                                      u"Pause after each channel's action, in milliseconds, 0 to "
                                      "60000 (default: 1000, as Calibrate board pauses)."_s,
                                      u"MS"_s, u"1000"_s);

const Argument kRangeArgument{
    u"RANGE"_s,
    u"0-5V, \u00B15V, 0-10V or \u00B110V; +-5V and +-10V may be typed for \u00B15V and \u00B110V."_s,
    {}};
const Argument kCountArgument{u"COUNT"_s,
                              u"The count in hexadecimal as DAC Direct shows it, 0 to FFFF (8000 "
                              "is 32768); a leading $ or 0x is accepted."_s,
                              {}};
// Write takes a third positional argument, when one is present, as the file to upload.
const Argument kFileArgument{u"FILE"_s, u"A table file to upload, as \"table\" makes it."_s,
                             u"[FILE]"_s, true};

int Boards(const QCommandLineParser &parser, Report &report)
{
    // This command has no arguments to check, so binding the library is its first step.
    if (const Check bound = BindLibrary(report); !bound)
        return report.Fail(bound.Error());
    const bool all = parser.isSet(kAllOption);
    // One zero-filled slot per detectable index, so an index the callback never sees keeps a zero
    // answer.
    std::array<device::DeviceAnswer, device::DetectedIndices> answers{};
    const uint32_t mask = pellux::GetDevices();
    const device::Detection detection =
        device::Detect(mask, [&answers](uint32_t index, device::DeviceAnswer &answer) {
            answer.Result = pellux::QueryDeviceInfo(index, &answer.ProductID, &answer.NameSize,
                                                    answer.Name.data(), nullptr, nullptr);
            answers[index] = answer;
        });

    for (const std::string &line : BoardLines(detection, mask, all))
        report.Line(line);

    int status = ExitSucceeded;
    QJsonArray boards;
    for (uint32_t i = 0; i < device::DetectedIndices; ++i) {
        // Bit i of the mask marks index i as attached. For example, mask 5 (binary 101) means
        // indices 0 and 2.
        const bool attached = (mask & (uint32_t(1) << i)) != 0;
        if (!attached && !all)
            continue;
        const device::DeviceAnswer &a = answers[i];
        // An unattached index listed with --all gets only its index, `attached` false and its
        // detection line.
        QJsonObject board = attached ? ResultObject(a.Result) : QJsonObject();
        board.insert(u"index"_s, qint64(i));
        board.insert(u"attached"_s, attached);
        board.insert(u"line"_s, QString::fromStdU16String(detection.Lines[i]));
        // A board that failed its query marks the run failed, but the loop goes on so the
        // remaining boards are still listed.
        if (attached && a.Result != 0) {
            report.Error("board " + std::to_string(i) +
                         " did not answer: " + device::ErrorCaption(a.Result));
            status = ExitFailed;
        } else if (attached) {
            board.insert(u"productId"_s, QString::fromStdString(device::ProductIdText(a.ProductID)));
            board.insert(u"name"_s, QString::fromStdU16String(device::AnswerName(a)));
            board.insert(u"compatible"_s, detection.Compatible[i]);
            board.insert(u"channels"_s, qint64(device::ChannelCountFor(a.ProductID)));
        }
        boards.append(board);
    }
    report.document.insert(u"boards"_s, boards);
    return status;
}

int Range(const QCommandLineParser &parser, Report &report)
{
    const QStringList args = parser.positionalArguments();
    // Both arguments are checked before the library is bound, so a mistyped range is refused
    // without loading the library.
    const Checked<uint32_t> index = ParseBoardIndex(args[0].toStdString());
    if (!index)
        return report.Fail(index.Error());
    const Checked<uint32_t> range = ParseRange(args[1].toStdString());
    if (!range)
        return report.Fail(range.Error());
    if (const Check bound = BindLibrary(report); !bound)
        return report.Fail(bound.Error());
    // Opening the board first refuses an absent or incompatible board before any range is set.
    if (const Checked<device::BoardDetails> found = OpenBoard(*index); !found)
        return report.Fail(found.Error());

    const uint32_t result = pellux::DACSetBoardRange(*index, *range);
    // The document is replaced by the result object, then board and range are added to it.
    report.document = ResultObject(result);
    report.document.insert(u"board"_s, qint64(*index));
    report.document.insert(u"range"_s, QString::fromStdString(device::RangeName(*range)));
    const std::string board = "board " + std::to_string(*index);
    if (result != 0) {
        report.Error(board + ": " + device::ErrorCaption(result));
        return ExitFailed;
    }
    report.Line(board + ": " + device::RangeName(*range));
    return ExitSucceeded;
}

// The BOARD and CHANNELS arguments of set and write, checked in that order.
struct BoardChannels
{
    uint32_t board = 0;
    ChannelSelection selection;
};
Checked<BoardChannels> ParseBoardChannels(const QStringList &args)
{
    // The board is checked first, so when both arguments are wrong it is the board's refusal that
    // gets reported.
    const Checked<uint32_t> board = ParseBoardIndex(args[0].toStdString());
    if (!board)
        return platform::Fail(board.Error());
    Checked<ChannelSelection> selection = ParseChannels(args[1].toStdString());
    if (!selection)
        return platform::Fail(selection.Error());
    return BoardChannels{*board, std::move(*selection)};
}

int Set(const QCommandLineParser &parser, Report &report)
{
    const QStringList args = parser.positionalArguments();
    const Checked<BoardChannels> asked = ParseBoardChannels(args);
    if (!asked)
        return report.Fail(asked.Error());
    const Checked<uint16_t> count = ParseCount(args[2].toStdString());
    if (!count)
        return report.Fail(count.Error());
    const uint32_t index = asked->board;
    // Binds the library, opens the board and checks every listed channel against the board's
    // channel count.
    const Checked<std::vector<uint32_t>> channels = OpenChannels(report, index, asked->selection);
    if (!channels)
        return report.Fail(channels.Error());

    // One channel is one DACDirect; several go together in one DACMultiDirect.
    uint32_t result = 0;
    // A single channel goes through DACDirect. Several channels go together in one DACMultiDirect
    // call with one change per channel, each carrying the same count.
    if (channels->size() == 1) {
        result = pellux::DACDirect(index, channels->front(), *count);
    } else {
        std::vector<TDACChange> changes;
        for (uint32_t c : *channels)
            changes.push_back({static_cast<uint16_t>(c), *count});
        result =
            pellux::DACMultiDirect(index, changes.data(), static_cast<uint32_t>(changes.size()));
    }

    const std::string caption = platform::Utf8FromUtf16(CountCaption(*count));
    QJsonArray results;
    // There is only one result, and it is reported for every channel. With DACMultiDirect, one
    // failure marks all the listed channels as failed.
    for (uint32_t c : *channels) {
        results.append(ChannelObject(c, result));
        if (result != 0)
            report.Error(ChannelErrorLine(c, result));
        else
            report.Line(ChannelLine(c, caption));
    }
    report.document = {{u"board"_s, qint64(index)},
                       {u"count"_s, QString::fromStdString(caption)},
                       {u"channels"_s, results}};
    return result == 0 ? ExitSucceeded : ExitFailed;
}

int Write(const QCommandLineParser &parser, Report &report)
{
    const QStringList args = parser.positionalArguments();
    const Checked<BoardChannels> asked = ParseBoardChannels(args);
    if (!asked)
        return report.Fail(asked.Error());
    const bool identity = parser.isSet(kIdentityOption);
    const bool erase = parser.isSet(kEraseOption);
    const bool upload = args.size() > 2;
    // For example, --identity together with a FILE sums to 2, and --erase alone sums to 1. Giving
    // none at all sums to 0 and is refused too.
    if (int(identity) + int(erase) + int(upload) != 1)
        return report.Fail(BadInput("write takes exactly one of --identity, --erase or FILE"));
    const std::string file = upload ? args[2].toStdString() : std::string();
    // The file is checked before the pause and before the library is bound, so an unreadable file
    // ends as bad input without touching the board.
    if (upload)
        if (const Check readable = CheckTableFileReadable(file); !readable)
            return report.Fail(readable.Error());
    const Checked<uint32_t> pause = ParsePause(parser.value(kPauseOption).toStdString());
    if (!pause)
        return report.Fail(pause.Error());
    const uint32_t index = asked->board;
    const Checked<std::vector<uint32_t>> channels = OpenChannels(report, index, asked->selection);
    if (!channels)
        return report.Fail(channels.Error());

    // The library takes the file name in the system's 8-bit code page, as the writer gives it.
    const std::string fileName = platform::ToAnsiCodePage(platform::Utf16FromUtf8(file));
    const std::string done = erase      ? std::string("erased")
                             : identity ? std::string("identity table loaded")
                                        : "table " + file + " uploaded";
    int status = ExitSucceeded;
    QJsonArray results;
    // Channel by channel as the writer goes: a channel that fails does not stop the others.
    for (uint32_t c : *channels) {
        uint32_t result = 0;
        if (erase) {
            // The second sector is erased only if the first succeeded, so a failing first sector's
            // result becomes the channel's result.
            result = pellux::PELLUX_FlashEraseSector(index, device::FirstSectorOf(c));
            if (result == 0)
                result = pellux::PELLUX_FlashEraseSector(index, device::SecondSectorOf(c));
        } else {
            // For --identity, the library receives IdentityTableKeyword in place of a file name.
            result = pellux::DACSetChannelCal(index, c,
                                              identity ? IdentityTableKeyword : fileName.c_str());
        }
        results.append(ChannelObject(c, result));
        if (result != 0) {
            report.Error(ChannelErrorLine(c, result));
            status = ExitFailed;
        } else {
            report.Line(ChannelLine(c, done));
        }
        // The pause follows every channel, including the last one and any that failed.
        platform::SleepMs(*pause);
    }
    report.document = {{u"board"_s, qint64(index)},
                       {u"action"_s, erase      ? u"erase"_s
                                     : identity ? u"identity"_s
                                                : u"file"_s},
                       {u"channels"_s, results}};
    // The "file" member appears only for an upload, next to action "file".
    if (upload)
        report.document.insert(u"file"_s, QString::fromStdString(file));
    return status;
}

} // namespace

// The device library beside the program; without it (or with one that lacks an operation)
// the command ends with ExitFailed and why. Every command that reaches a board binds it first,
// so a command on the simulated bench says so before it acts.
Check BindLibrary(Report &report)
{
    // A missing library or missing operation ends with ExitFailed, not bad input, because the
    // command line itself was fine.
    if (const platform::Result<void> bound = device::BindProgramDeviceLibrary(); !bound)
        return platform::Fail(Refusal{ExitFailed, bound.Reason()});
    // A simulated bench is reported as an error line, but the command still goes on.
    if (device::BoundToSimulatedBench())
        report.Error(SimulatedBenchLine(device::BoundLibrary().path));
    return {};
}

Checked<std::vector<uint32_t>> OpenChannels(Report &report, uint32_t index,
                                            const ChannelSelection &selection)
{
    // Binding comes first so the board query has a library to go through. A bind failure keeps its
    // ExitFailed status.
    if (const Check bound = BindLibrary(report); !bound)
        return platform::Fail(bound.Error());
    const Checked<device::BoardDetails> board = OpenBoard(index);
    if (!board)
        return platform::Fail(board.Error());
    // The board's details, such as its channel count, decide which channels of the selection are
    // valid.
    return ResolveChannels(selection, *board);
}

Command BoardsCommand()
{
    // Every board command sets needsBoard. The arguments are listed in the order the run functions
    // read them as positional arguments 0, 1 and 2.
    return {
        .name = u"boards"_s,
        .needsBoard = true,
        .options = {kAllOption},
        .run = Boards,
    };
}

Command RangeCommand()
{
    return {
        .name = u"range"_s,
        .arguments = {BoardArgument, kRangeArgument},
        .needsBoard = true,
        .run = Range,
    };
}

Command SetCommand()
{
    return {
        .name = u"set"_s,
        .arguments = {BoardArgument, ChannelsArgument, kCountArgument},
        .needsBoard = true,
        .run = Set,
    };
}

Command WriteCommand()
{
    return {
        .name = u"write"_s,
        .arguments = {BoardArgument, ChannelsArgument, kFileArgument},
        .needsBoard = true,
        .options = {kIdentityOption, kEraseOption, kPauseOption},
        .run = Write,
    };
}

} // namespace calctl
