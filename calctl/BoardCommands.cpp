#include "Command.h"

#include "BoardFamily.h"
#include "DACChanges.h"
#include "DetectionLines.h"
#include "DeviceLibrary.h"
#include "OutputRanges.h"
#include "Pellux.h"
#include "Platform.h"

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
Outcome OpenBoard(uint32_t index, device::BoardDetails &board)
{
    const device::BoardCheck found = device::OpenBoard(index);
    if (!found)
        return BoardRefused(found.Error());
    board = *found;
    return {};
}

QJsonObject ResultObject(uint32_t result)
{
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
const QCommandLineOption kPauseOption(u"pause"_s,
                                      u"Pause after each channel's action, in milliseconds, 0 to "
                                      "60000 (default: 1000, as Calibrate board pauses)."_s,
                                      u"MS"_s, u"1000"_s);

int Boards(const QCommandLineParser &parser, Report &report)
{
    if (!BindLibrary(report))
        return ExitFailed;
    const bool all = parser.isSet(kAllOption);
    std::array<device::DeviceAnswer, device::DetectedIndices> answers{};
    const uint32_t mask = pellux::GetDevices();
    const device::Detection detection =
        device::Detect(mask, [&answers](uint32_t index, device::DeviceAnswer &answer) {
            answer.Result = pellux::QueryDeviceInfo(index, &answer.ProductID, &answer.NameSize,
                                                    answer.Name.data(), nullptr, nullptr);
            answers[index] = answer;
        });

    for (const String &line : BoardLines(detection, mask, all))
        report.Line(line);

    int status = ExitSucceeded;
    QJsonArray boards;
    for (uint32_t i = 0; i < device::DetectedIndices; ++i) {
        const bool attached = (mask & (uint32_t(1) << i)) != 0;
        if (!attached && !all)
            continue;
        const device::DeviceAnswer &a = answers[i];
        QJsonObject board = attached ? ResultObject(a.Result) : QJsonObject();
        board.insert(u"index"_s, qint64(i));
        board.insert(u"attached"_s, attached);
        board.insert(u"line"_s, Q(detection.Lines[i]));
        if (attached && a.Result != 0) {
            report.Error(u"board " + device::Decimal(i) + u" did not answer: " +
                         Utf8ToString(device::ErrorCaption(a.Result)));
            status = ExitFailed;
        } else if (attached) {
            board.insert(u"productId"_s, Q(ProductIdText(a.ProductID)));
            board.insert(u"name"_s, Q(device::AnswerName(a)));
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
    uint32_t index = 0, range = 0;
    for (const Outcome &o : {ParseBoardIndex(S(args[0]), index), ParseRange(S(args[1]), range)})
        if (!o.Ok())
            return report.Fail(o);
    if (!BindLibrary(report))
        return ExitFailed;
    device::BoardDetails found;
    if (const Outcome o = OpenBoard(index, found); !o.Ok())
        return report.Fail(o);

    const uint32_t result = pellux::DACSetBoardRange(index, range);
    report.document = ResultObject(result);
    report.document.insert(u"board"_s, qint64(index));
    report.document.insert(u"range"_s, QString::fromStdString(device::RangeName(range)));
    const String board = u"board " + device::Decimal(index);
    if (result != 0) {
        report.Error(board + u": " + Utf8ToString(device::ErrorCaption(result)));
        return ExitFailed;
    }
    report.Line(board + u": " + Utf8ToString(device::RangeName(range)));
    return ExitSucceeded;
}

int Set(const QCommandLineParser &parser, Report &report)
{
    const QStringList args = parser.positionalArguments();
    uint32_t index = 0;
    ChannelSelection selection;
    uint16_t count = 0;
    for (const Outcome &o : {ParseBoardIndex(S(args[0]), index),
                             ParseChannels(S(args[1]), selection), ParseCount(S(args[2]), count)})
        if (!o.Ok())
            return report.Fail(o);
    std::vector<uint32_t> channels;
    if (const int status = OpenChannels(report, index, selection, channels);
        status != ExitSucceeded)
        return status;

    // One channel is one DACDirect; several go together in one DACMultiDirect.
    uint32_t result = 0;
    if (channels.size() == 1) {
        result = pellux::DACDirect(index, channels.front(), count);
    } else {
        std::vector<TDACChange> changes;
        for (uint32_t c : channels)
            changes.push_back({static_cast<uint16_t>(c), count});
        result =
            pellux::DACMultiDirect(index, changes.data(), static_cast<uint32_t>(changes.size()));
    }

    QJsonArray results;
    for (uint32_t c : channels) {
        results.append(ChannelObject(c, result));
        if (result != 0)
            report.Error(ChannelErrorLine(c, result));
        else
            report.Line(ChannelLine(c, CountCaption(count)));
    }
    report.document = {{u"board"_s, qint64(index)},
                       {u"count"_s, Q(CountCaption(count))},
                       {u"channels"_s, results}};
    return result == 0 ? ExitSucceeded : ExitFailed;
}

int Write(const QCommandLineParser &parser, Report &report)
{
    const QStringList args = parser.positionalArguments();
    uint32_t index = 0;
    ChannelSelection selection;
    for (const Outcome &o :
         {ParseBoardIndex(S(args[0]), index), ParseChannels(S(args[1]), selection)})
        if (!o.Ok())
            return report.Fail(o);
    const bool identity = parser.isSet(kIdentityOption);
    const bool erase = parser.isSet(kEraseOption);
    const bool upload = args.size() > 2;
    if (int(identity) + int(erase) + int(upload) != 1)
        return report.Fail(BadInput(u"write takes exactly one of --identity, --erase or FILE"));
    const String file = upload ? S(args[2]) : String();
    if (upload)
        if (const Outcome o = CheckTableFileReadable(file); !o.Ok())
            return report.Fail(o);
    uint32_t pause = 0;
    if (const Outcome o = ParsePause(S(parser.value(kPauseOption)), pause); !o.Ok())
        return report.Fail(o);
    std::vector<uint32_t> channels;
    if (const int status = OpenChannels(report, index, selection, channels);
        status != ExitSucceeded)
        return status;

    // The library takes the file name in the system's 8-bit code page, as the writer gives it.
    const std::string fileName = platform::ToAnsiCodePage(file);
    const String done = erase      ? String(u"erased")
                        : identity ? String(u"identity table loaded")
                                   : u"table " + file + u" uploaded";
    int status = ExitSucceeded;
    QJsonArray results;
    // Channel by channel as the writer goes: a channel that fails does not stop the others.
    for (uint32_t c : channels) {
        uint32_t result = 0;
        if (erase) {
            result = pellux::PELLUX_FlashEraseSector(index, device::FirstSectorOf(c));
            if (result == 0)
                result = pellux::PELLUX_FlashEraseSector(index, device::SecondSectorOf(c));
        } else {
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
        platform::SleepMs(pause);
    }
    report.document = {{u"board"_s, qint64(index)},
                       {u"action"_s, erase      ? u"erase"_s
                                     : identity ? u"identity"_s
                                                : u"file"_s},
                       {u"channels"_s, results}};
    if (upload)
        report.document.insert(u"file"_s, Q(file));
    return status;
}

} // namespace

// The device library beside the program; without it (or with one that lacks an operation)
// the reason goes to standard error and the command ends with ExitFailed. Every command that
// reaches a board binds it first, so a command on the simulated bench says so before it acts.
bool BindLibrary(Report &report)
{
    std::string error;
    if (!device::BindProgramDeviceLibrary(error)) {
        report.Error(Utf8ToString(error));
        return false;
    }
    if (device::BoundToSimulatedBench())
        report.Error(SimulatedBenchLine(Utf8ToString(device::BoundLibrary().path)));
    return true;
}

// Binds the library, then asks for the board at `index` and the channels `selection` names
// on it. ExitSucceeded with `channels` filled, or the status the command ends with, already
// reported.
int OpenChannels(Report &report, uint32_t index, const ChannelSelection &selection,
                 std::vector<uint32_t> &channels)
{
    if (!BindLibrary(report))
        return ExitFailed;
    device::BoardDetails board;
    if (const Outcome o = OpenBoard(index, board); !o.Ok())
        return report.Fail(o);
    if (const Outcome o = ResolveChannels(selection, board, channels); !o.Ok())
        return report.Fail(o);
    return ExitSucceeded;
}

Command BoardsCommand()
{
    return {
        .name = u"boards"_s,
        .usage = u"[--all]"_s,
        .summary = u"The attached boards, one detection line each."_s,
        .description =
            u"Lists the attached boards as the device selection dialog shows them:\n"
            "\"INDEX: NAME\", \"<not for this sample>\" after a board of another family,\n"
            "\"<board did not answer, error N>\" for a board whose query failed (then the\n"
            "exit status is 1)."_s,
        .arguments = {},
        .required = 0,
        .needsBoard = true,
        .options = {kAllOption},
        .run = Boards,
    };
}

Command RangeCommand()
{
    return {
        .name = u"range"_s,
        .usage = u"BOARD RANGE"_s,
        .summary = u"Set a board's output range."_s,
        .description = u"Sets the output range of a board, as \"Confirm Selection\" does."_s,
        .arguments =
            {BoardArgument,
             {u"RANGE"_s,
              u"0-5V, \u00B15V, 0-10V or \u00B110V; +-5V and +-10V may be typed for \u00B15V and "
              "\u00B110V."_s,
              {}}},
        .required = 2,
        .needsBoard = true,
        .options = {},
        .run = Range,
    };
}

Command SetCommand()
{
    return {
        .name = u"set"_s,
        .usage = u"BOARD CHANNELS COUNT"_s,
        .summary = u"Drive channels to a count, as DAC Direct's sliders do."_s,
        .description = u"Drives the channels to a DAC count: one channel with DACDirect, several\n"
                       "together with one DACMultiDirect."_s,
        .arguments =
            {BoardArgument,
             ChannelsArgument,
             {u"COUNT"_s,
              u"The count in hexadecimal as DAC Direct shows it, 0 to FFFF (8000 is 32768); a "
              "leading $ or 0x is accepted."_s,
              {}}},
        .required = 3,
        .needsBoard = true,
        .options = {},
        .run = Set,
    };
}

Command WriteCommand()
{
    return {
        .name = u"write"_s,
        .usage = u"BOARD CHANNELS (--identity | --erase | FILE)"_s,
        .summary = u"Rewrite channels' calibration tables in flash."_s,
        .description =
            u"Rewrites the calibration table of each channel in flash, channel by channel\n"
            "as Calibrate board does: loads the identity table, erases it, or uploads a\n"
            "table file. Every channel is tried; a channel that fails says \"Error N\"."_s,
        .arguments = {BoardArgument,
                      ChannelsArgument,
                      {u"FILE"_s, u"A table file to upload, as \"table\" makes it."_s,
                       u"[FILE]"_s}},
        .required = 2,
        .needsBoard = true,
        .options = {kIdentityOption, kEraseOption, kPauseOption},
        .run = Write,
    };
}

} // namespace calctl
