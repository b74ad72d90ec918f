#include "Commands.h"

#include "BoardFamily.h"
#include "CalTable.h"
#include "Certificate.h"
#include "Console.h"
#include "CtlLogic.h"
#include "DACChanges.h"
#include "DetectionLines.h"
#include "DeviceLibrary.h"
#include "Meter.h"
#include "OutputRanges.h"
#include "Pellux.h"
#include "Database.h"
#include "Platform.h"
#include "Procedure.h"
#include "RunRecord.h"
#include "RunSession.h"
#include "RunText.h"
#include "Store.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace calctl {

namespace {

const QString kProgram = u"harlune-calctl"_s;

QString Q(const String &s)
{
    return QString::fromStdU16String(s);
}

String S(const QString &s)
{
    return s.toStdU16String();
}

void WriteText(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// What a command tells while it runs: its result lines on standard output, or with --json
// one document there once it is done; its errors on standard error, prefixed with the
// program's name. The document is written only when the command got as far as acting (it
// has content): bad input and a missing library leave standard output empty.
class Report
{
public:
    explicit Report(bool json) : fJson(json) {}

    void Line(const String &line)
    {
        if (!fJson)
            WriteText(stdout, Q(line) + u'\n');
    }
    void Error(const String &message)
    {
        WriteText(stderr, kProgram + u": "_s + Q(message) + u'\n');
    }
    // What the command is doing, on standard error, so that standard output holds results.
    void Progress(const String &line) { WriteText(stderr, Q(line) + u'\n'); }

    // Reports a failed check and returns its exit status.
    int Fail(const Outcome &outcome)
    {
        Error(outcome.message);
        return outcome.status;
    }

    QJsonObject document;

    int Finish(int status)
    {
        if (fJson && !document.isEmpty())
            WriteText(stdout, QString::fromUtf8(QJsonDocument(document).toJson()));
        return status;
    }

private:
    bool fJson;
};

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

// --- the commands --------------------------------------------------------------------------

const QCommandLineOption kAllOption(u"all"_s, u"List every device index, 0 to 31."_s);
const QCommandLineOption kOutputOption({u"o"_s, u"output"_s},
                                       u"The table file to make (default: Cal.txt in the current "
                                       "directory, as CalMaker makes it)."_s,
                                       u"FILE"_s, u"Cal.txt"_s);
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

int Table(const QCommandLineParser &parser, Report &report)
{
    const QStringList args = parser.positionalArguments();
    int32_t low = 0, high = 0;
    for (const Outcome &o :
         {ParseTableCount(S(args[0]), u"LOW", low), ParseTableCount(S(args[1]), u"HIGH", high)})
        if (!o.Ok())
            return report.Fail(o);
    const String file = S(parser.value(kOutputOption));
    report.document = {{u"file"_s, Q(file)},
                       {u"low"_s, Q(IntToHex(static_cast<uint32_t>(low), 4))},
                       {u"high"_s, Q(IntToHex(static_cast<uint32_t>(high), 4))}};
    try {
        WriteCalTableFile(file, MakeCalTable(low, high));
    } catch (const Exception &e) {
        report.document.insert(u"error"_s, Q(e.Message()));
        report.Error(e.Message());
        return ExitFailed;
    }
    report.document.insert(u"bytes"_s, kCalFileBytes);
    report.Line(u"Calibration Table File created as " + file);
    return ExitSucceeded;
}

const QCommandLineOption kReadOption(u"read"_s, u"Take N readings, one a line (default: 1)."_s,
                                     u"N"_s, u"1"_s);
const QCommandLineOption kNplcOption(u"nplc"_s,
                                     u"Integrate each reading over N power-line cycles "
                                     "(default: 1)."_s,
                                     u"N"_s, u"1"_s);
const QCommandLineOption kRouteOption(u"route"_s,
                                      u"Close the scanner's channel N first (ROUT:CLOS (@N)), "
                                      "as the meter numbers it: 101 is the first channel of "
                                      "the card in slot 1."_s,
                                      u"N"_s);

int MeterCommand(const QCommandLineParser &parser, Report &report)
{
    const String resource = S(parser.positionalArguments().front());
    const bool routed = parser.isSet(kRouteOption);
    uint32_t readings = 0, route = 0;
    double nplc = 0;
    for (const Outcome &o :
         {CheckResource(resource), ParseReadingCount(S(parser.value(kReadOption)), readings),
          ParseNplc(S(parser.value(kNplcOption)), nplc),
          routed ? ParseRoute(S(parser.value(kRouteOption)), route) : Outcome()})
        if (!o.Ok())
            return report.Fail(o);

    report.document = {{u"resource"_s, Q(resource)}, {u"nplc"_s, nplc}};
    if (routed)
        report.document.insert(u"route"_s, qint64(route));
    QJsonArray values;
    const meter::Options options;
    meter::Meter meter;
    try {
        meter.Open(StringToUtf8(resource), options);
        const meter::Identity id = meter.Identify();
        report.document.insert(u"identity"_s,
                               QJsonObject{{u"maker"_s, QString::fromStdString(id.maker)},
                                           {u"model"_s, QString::fromStdString(id.model)},
                                           {u"serial"_s, QString::fromStdString(id.serial)},
                                           {u"firmware"_s, QString::fromStdString(id.firmware)}});
        report.Progress(Utf8ToString("meter: " + session::MeterIdentityText(id)));
        meter.Reset();
        meter.ConfigureDcVolts(meter::AutoRange, nplc);
        if (routed)
            meter.Route(route);
        const std::chrono::milliseconds timeout = meter::ReadTimeout(nplc, options.timeout);
        for (uint32_t i = 0; i < readings; ++i) {
            const double volts = meter.Read(timeout);
            values.append(volts);
            report.Line(ReadingText(volts));
        }
    } catch (const meter::Error &e) {
        report.document.insert(u"readings"_s, values);
        report.document.insert(u"error"_s, QString::fromUtf8(e.what()));
        report.Error(Utf8ToString(e.what()));
        return ExitFailed;
    }
    report.document.insert(u"readings"_s, values);
    return ExitSucceeded;
}

// --- calibrate and verify ---------------------------------------------------------------------

const QCommandLineOption kBoardOption(u"board"_s, u"The board's device index, 0 to 31 (required)."_s,
                                      u"B"_s);
const QCommandLineOption kRangeOption(u"range"_s,
                                      u"The output range: 0-5V, \u00B15V, 0-10V or \u00B110V "
                                      "(+-5V, +-10V) (required)."_s,
                                      u"R"_s);
const QCommandLineOption kMeterOption(u"meter"_s,
                                      u"The meter, in VISA syntax: TCPIP::HOST::PORT::SOCKET, "
                                      "ASRL<device>::INSTR or USB::VID::PID::SERIAL::INSTR "
                                      "(required)."_s,
                                      u"RESOURCE"_s);
const QCommandLineOption kChannelsOption(u"channels"_s,
                                         u"The channels: \"all\" (default: every channel the "
                                         "board has), 3, 0,2,5 or 0-3."_s,
                                         u"LIST"_s, u"all"_s);
const QCommandLineOption kRoutingOption(
    u"route"_s,
    u"How the meter's probe reaches a channel: scanner (ROUT:CLOS (@101) for channel 0, "
    "(@102) for channel 1, ...), scanner:MAP (the scanner channels of channels 0, 1, ..., "
    "comma-separated), command:TEMPLATE (a program run without a shell, {board} and "
    "{channel} filled in; it must end with status 0), or ask (the operator moves the probe "
    "and presses Enter). Default: scanner."_s,
    u"HOW"_s, u"scanner"_s);
const QCommandLineOption kMethodOption(u"method"_s,
                                       u"multipoint (default: corrects the nonlinearity between "
                                       "the measured codes) or two-point (a straight line)."_s,
                                       u"M"_s, u"multipoint"_s);
const QCommandLineOption kToleranceOption(u"tolerance"_s,
                                          u"A channel passes when every error of its sweep is "
                                          "at most this many steps (default: 1)."_s,
                                          u"STEPS"_s, u"1"_s);
const QCommandLineOption kPointsOption(u"points"_s,
                                       u"The counts of each sweep, evenly spread from 0 to FFFF "
                                       "(default: 17)."_s,
                                       u"K"_s, u"17"_s);
const QCommandLineOption kRunNplcOption(u"nplc"_s,
                                        u"Integrate each reading over N power-line cycles "
                                        "(default: 1)."_s,
                                        u"N"_s, u"1"_s);
const QCommandLineOption kSettleOption(u"settle"_s,
                                       u"The pause after each table written to flash, in "
                                       "seconds, 0 to 60 (default: 1, as Calibrate board "
                                       "pauses)."_s,
                                       u"S"_s, u"1"_s);
const QCommandLineOption kTimeoutOption(u"timeout"_s,
                                        u"How long the meter may take to answer, beyond a "
                                        "reading's integration time, in milliseconds "
                                        "(default: 2000)."_s,
                                        u"MS"_s, u"2000"_s);

const QCommandLineOption kOperatorOption(u"operator"_s,
                                         u"Who runs it, as the records keep it (default: the "
                                         "login name)."_s,
                                         u"NAME"_s);
const QCommandLineOption kTemperatureOption(u"temperature"_s,
                                            u"The ambient temperature in degrees Celsius, for the "
                                            "records and the certificate."_s,
                                            u"C"_s);
const QCommandLineOption kMeterDueOption(u"meter-due"_s,
                                         u"The meter's calibration due date, YYYY-MM-DD; a date "
                                         "that has passed is warned of on the run and on the "
                                         "certificate."_s,
                                         u"DATE"_s);
const QCommandLineOption kDbOption(u"db"_s,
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
    if (!records::ParseDatabase(parser.value(kDbOption), target, error))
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

QJsonValue Steps(const std::optional<double> &steps)
{
    return steps ? QJsonValue(*steps) : QJsonValue();
}

// What the run tells as it goes: a line per channel on standard error (a live bar when that
// is a terminal), and every point kept for the JSON document.
class RunTeller : public autocal::Observer
{
public:
    RunTeller(Report &report, bool terminal) : fReport(report), fTerminal(terminal) {}

    void RunStarted(const autocal::RunInfo &info) override
    {
        fCount = info.channels.size();
        const autocal::Settings &s = *info.settings;
        const String name = Utf8ToString(info.board.name);
        fReport.Progress(u"board " + device::Decimal(info.board.index) +
                         (name.empty() ? String() : u": " + name) + u" (" +
                         ProductIdText(info.board.productId) + u", " +
                         UIntToStr(info.board.channelCount) + u" channels), range " +
                         Utf8ToString(device::RangeName(s.range)));
        fReport.Progress(Utf8ToString("meter: " + session::MeterIdentityText(info.meter)));
    }

    void PointMeasured(const autocal::Point &p) override
    {
        QJsonObject point{{u"phase"_s, QString::fromUtf8(autocal::PhaseName(p.phase))},
                          {u"count"_s, p.count},
                          {u"volts"_s, p.volts},
                          {u"ideal"_s, p.ideal},
                          {u"error"_s, p.error}};
        if (p.rawCode)
            point.insert(u"rawCode"_s, *p.rawCode);
        fPoints[p.channel].append(point);
    }

    void ProgressMade(const autocal::Progress &p) override
    {
        fLeft = p.left;
        if (!fTerminal)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - fLastBar < std::chrono::milliseconds(100) && p.fraction < 1.0)
            return;
        fLastBar = now;
        WriteText(stderr, u"\r"_s + Q(ProgressBar(p)) + u"\x1b[K"_s);
        fBarShown = true;
    }

    void ChannelFinished(const autocal::ChannelResult &result) override
    {
        ClearBar();
        fReport.Progress(Utf8ToString(autocal::ProgressLine(result, fIndex++, fCount, fLeft)));
    }

    void RunFinished(const autocal::RunResult &) override { ClearBar(); }

    QJsonArray PointsOf(uint32_t channel) const { return fPoints.value(channel); }

private:
    void ClearBar()
    {
        if (fBarShown)
            WriteText(stderr, u"\r\x1b[K"_s);
        fBarShown = false;
    }

    Report &fReport;
    bool fTerminal;
    bool fBarShown = false;
    size_t fCount = 0;
    size_t fIndex = 0;
    std::chrono::milliseconds fLeft{0};
    std::chrono::steady_clock::time_point fLastBar{};
    QHash<uint32_t, QJsonArray> fPoints;
};

// The run's document: what was asked, what was found, and every point.
QJsonObject RunDocument(const autocal::Settings &s, const autocal::RunResult &result,
                        const RunTeller &teller, const QString &routeText)
{
    QJsonArray channels;
    for (const autocal::ChannelResult &c : result.channels) {
        QJsonObject o{{u"channel"_s, qint64(c.channel)},
                      {u"verdict"_s, QString::fromUtf8(autocal::VerdictText(c.verdict))},
                      {u"state"_s, QString::fromUtf8(autocal::TableStateText(c.state))},
                      {u"worstAsFound"_s, Steps(c.worstAsFound)},
                      {u"worstAsLeft"_s, Steps(c.worstAsLeft)},
                      {u"points"_s, teller.PointsOf(c.channel)}};
        if (c.ends) {
            o.insert(u"low"_s, c.ends->low);
            o.insert(u"high"_s, c.ends->high);
        }
        if (!c.tableSha256.empty())
            o.insert(u"tableSha256"_s, QString::fromStdString(c.tableSha256));
        if (!c.failure.empty())
            o.insert(u"failure"_s, QString::fromUtf8(c.failure));
        channels.append(o);
    }
    QJsonArray notStarted;
    for (uint32_t c : result.notStarted)
        notStarted.append(qint64(c));
    QJsonObject doc{{u"mode"_s, s.mode == autocal::Mode::Verify ? u"verify"_s : u"calibrate"_s},
                    {u"status"_s, QString::fromUtf8(autocal::RunStatusText(result.status))},
                    {u"passed"_s, result.AllPassed()},
                    {u"start"_s, QString::fromStdString(autocal::IsoUtcText(result.start))},
                    {u"end"_s, QString::fromStdString(autocal::IsoUtcText(result.end))},
                    {u"board"_s, qint64(s.board)},
                    {u"range"_s, QString::fromStdString(device::RangeName(s.range))},
                    {u"meter"_s, QString::fromStdString(s.meterResource)},
                    {u"route"_s, routeText},
                    {u"tolerance"_s, s.tolerance},
                    {u"decisionRule"_s, QString::fromStdString(autocal::DecisionRule(s.tolerance))},
                    {u"nplc"_s, s.nplc},
                    {u"channels"_s, channels},
                    {u"notStarted"_s, notStarted},
                    {u"simulatedBench"_s, device::BoundToSimulatedBench()}};
    if (s.mode == autocal::Mode::Calibrate)
        doc.insert(u"method"_s, QString::fromUtf8(autocal::MethodName(s.method)));
    if (!result.failure.empty())
        doc.insert(u"failure"_s, QString::fromUtf8(result.failure));
    return doc;
}

int RunLoop(const QCommandLineParser &parser, Report &report, autocal::Mode mode)
{
    for (const QCommandLineOption &required : {kBoardOption, kRangeOption, kMeterOption})
        if (!parser.isSet(required))
            return report.Fail(BadInput(u"--" + S(required.names().front()) + u" is required"));
    autocal::Settings s;
    s.mode = mode;
    ChannelSelection selection;
    uint32_t sweepPoints = 0;
    for (const Outcome &o :
         {ParseBoardIndex(S(parser.value(kBoardOption)), s.board),
          ParseRange(S(parser.value(kRangeOption)), s.range),
          CheckResource(S(parser.value(kMeterOption))),
          ParseChannels(S(parser.value(kChannelsOption)), selection),
          ParseRouting(S(parser.value(kRoutingOption)), s.route),
          ParseTolerance(S(parser.value(kToleranceOption)), s.tolerance),
          ParseSweepPoints(S(parser.value(kPointsOption)), sweepPoints),
          ParseNplc(S(parser.value(kRunNplcOption)), s.nplc),
          ParseMeterTimeout(S(parser.value(kTimeoutOption)), s.meterOptions.timeout)})
        if (!o.Ok())
            return report.Fail(o);
    // What only a calibration writes.
    if (mode == autocal::Mode::Calibrate)
        for (const Outcome &o : {ParseMethod(S(parser.value(kMethodOption)), s.method),
                                 ParseSettle(S(parser.value(kSettleOption)), s.settle)})
            if (!o.Ok())
                return report.Fail(o);
    s.sweepPoints = sweepPoints;
    s.meterResource = StringToUtf8(S(parser.value(kMeterOption)));

    // What the records keep beside what the run finds.
    records::RunRecord known;
    String operatorName;
    double temperature = 0;
    for (const Outcome &o :
         {ParseOperator(S(parser.isSet(kOperatorOption) ? parser.value(kOperatorOption)
                                                          : QString::fromStdString(session::LoginName())),
                        operatorName),
          parser.isSet(kTemperatureOption)
              ? ParseTemperature(S(parser.value(kTemperatureOption)), temperature)
              : Outcome(),
          parser.isSet(kMeterDueOption) ? ParseDate(S(parser.value(kMeterDueOption)), known.meterDue)
                                        : Outcome()})
        if (!o.Ok())
            return report.Fail(o);
    known.operatorName = StringToUtf8(operatorName);
    if (parser.isSet(kTemperatureOption))
        known.temperature = temperature;
    known.routing = parser.value(kRoutingOption).toStdString();

    // The board and its channels are checked as every command checks them, and the records
    // opened, before the meter is opened and anything reaches the board.
    if (const int status = OpenChannels(report, s.board, selection, s.channels);
        status != ExitSucceeded)
        return status;
    std::string mapError;
    if (!autocal::ScannerMapCovers(s.route, s.channels, mapError))
        return report.Fail(BadInput(Utf8ToString(mapError)));
    records::DatabaseTarget target;
    if (const int status = ParseRecords(parser, report, target); status != ExitSucceeded)
        return status;

    RunTeller teller(report, IsTerminal(stderr));
    session::Hooks hooks;
    hooks.observer = &teller;
    hooks.ask = [](uint32_t board, uint32_t channel, const std::atomic<bool> &abort) {
        WriteText(stderr, Q(OperatorPrompt(board, channel)));
        std::string line;
        const LineWait wait = WaitForLine(abort, line);
        return wait == LineWait::Line && line != "q" && line != "Q";
    };
    hooks.warn = [&report](const std::string &warning) { report.Error(Utf8ToString(warning)); };
    bool interrupted = false;
    hooks.run = [&interrupted](autocal::Calibration &calibration) {
        InterruptWatch watch([&calibration] { calibration.Abort(); });
        autocal::RunResult r = calibration.Run();
        interrupted = watch.Interrupted();
        return r;
    };
    const platform::Result<session::Outcome> outcome =
        session::Run({s, known, target}, hooks);
    if (!outcome) {
        report.Error(Utf8ToString(outcome.Reason()));
        return ExitFailed;
    }
    const autocal::RunResult &result = outcome->result;
    if (interrupted)
        report.Error(u"interrupted");

    for (const autocal::ChannelResult &c : result.channels)
        report.Line(Utf8ToString(autocal::ChannelSummaryLine(c)));
    const size_t asked = result.channels.size() + result.notStarted.size();
    const String summary = Utf8ToString(autocal::RunSummaryLine(result, asked));
    if (result.channels.empty() && !result.failure.empty())
        report.Error(Utf8ToString(result.failure));
    else
        report.Line(summary);
    report.document = RunDocument(s, result, teller, parser.value(kRoutingOption));
    if (!outcome->runId.empty()) {
        report.document.insert(u"run"_s, QString::fromStdString(outcome->runId));
        report.Progress(u"record: run " + Utf8ToString(outcome->runId) + u" in " +
                        S(records::DescribeDatabase(target)));
    }
    if (!outcome->recordFailure.empty()) {
        report.Error(Utf8ToString(outcome->recordFailure));
        return ExitFailed;
    }
    if (result.AllPassed())
        return ExitSucceeded;
    return interrupted && result.status == autocal::RunStatus::Aborted ? ExitInterrupted
                                                                         : ExitFailed;
}

int Calibrate(const QCommandLineParser &parser, Report &report)
{
    return RunLoop(parser, report, autocal::Mode::Calibrate);
}

int Verify(const QCommandLineParser &parser, Report &report)
{
    return RunLoop(parser, report, autocal::Mode::Verify);
}

// --- history, export, report -----------------------------------------------------------------

const QCommandLineOption kHistoryBoardOption(u"board"_s, u"Only the runs on this board."_s,
                                             u"B"_s);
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

int ReportCommand(const QCommandLineParser &parser, Report &report)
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

// --- the command table and the help texts ---------------------------------------------------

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

const Argument kBoard{u"BOARD"_s, u"The board's device index, 0 to 31 (see \"boards\")."_s, {}};
const Argument kChannels{
    u"CHANNELS"_s, u"\"all\", a channel (3), or channels and runs (0,2,5 or 0-3)."_s, {}};

const QList<Command> &Commands()
{
    static const QList<Command> commands = {
        {u"boards"_s,
         u"[--all]"_s,
         u"The attached boards, one detection line each."_s,
         u"Lists the attached boards as the device selection dialog shows them:\n"
         "\"INDEX: NAME\", \"<not for this sample>\" after a board of another family,\n"
         "\"<board did not answer, error N>\" for a board whose query failed (then the\n"
         "exit status is 1)."_s,
         {},
         0,
         true,
         {kAllOption},
         Boards},
        {u"range"_s,
         u"BOARD RANGE"_s,
         u"Set a board's output range."_s,
         u"Sets the output range of a board, as \"Confirm Selection\" does."_s,
         {kBoard,
          {u"RANGE"_s,
           u"0-5V, \u00B15V, 0-10V or \u00B110V; +-5V and +-10V may be typed for \u00B15V and "
           "\u00B110V."_s,
           {}}},
         2,
         true,
         {},
         Range},
        {u"set"_s,
         u"BOARD CHANNELS COUNT"_s,
         u"Drive channels to a count, as DAC Direct's sliders do."_s,
         u"Drives the channels to a DAC count: one channel with DACDirect, several\n"
         "together with one DACMultiDirect."_s,
         {kBoard,
          kChannels,
          {u"COUNT"_s,
           u"The count in hexadecimal as DAC Direct shows it, 0 to FFFF (8000 is 32768); a "
           "leading $ or 0x is accepted."_s,
           {}}},
         3,
         true,
         {},
         Set},
        {u"table"_s,
         u"LOW HIGH [-o FILE]"_s,
         u"Make a calibration table file, as CalMaker does."_s,
         u"Makes the calibration table file that CalMaker makes from the same two\n"
         "counts, byte for byte. Needs no board and no device library."_s,
         {{u"LOW"_s,
           u"The count that gives the range's minimum, hexadecimal as in CalMaker's boxes; a "
           "leading $ or 0x is accepted."_s,
           {}},
          {u"HIGH"_s, u"The count that gives the range's full scale, the same way."_s, {}}},
         2,
         false,
         {kOutputOption},
         Table},
        {u"write"_s,
         u"BOARD CHANNELS (--identity | --erase | FILE)"_s,
         u"Rewrite channels' calibration tables in flash."_s,
         u"Rewrites the calibration table of each channel in flash, channel by channel\n"
         "as Calibrate board does: loads the identity table, erases it, or uploads a\n"
         "table file. Every channel is tried; a channel that fails says \"Error N\"."_s,
         {kBoard,
          kChannels,
          {u"FILE"_s, u"A table file to upload, as \"table\" makes it."_s, u"[FILE]"_s}},
         2,
         true,
         {kIdentityOption, kEraseOption, kPauseOption},
         Write},
        {u"meter"_s,
         u"RESOURCE [--read N] [--nplc N] [--route N]"_s,
         u"Read DC volts from a bench multimeter."_s,
         u"Reads DC volts from a SCPI multimeter: identifies it (the identity goes to\n"
         "standard error), resets it, sets DC volts with autoranging and the\n"
         "integration time, closes a scanner channel when asked, then takes the\n"
         "readings, one a line on standard output. Needs no board and no device\n"
         "library. A meter that does not answer, refuses a command or reads an\n"
         "overload ends the command with status 1."_s,
         {{u"RESOURCE"_s,
           u"The meter, in VISA syntax: TCPIP::HOST::PORT::SOCKET, ASRL<device>::INSTR "
           "(ASRL/dev/ttyUSB0::INSTR) or USB::VID::PID::SERIAL::INSTR."_s,
           {}}},
         1,
         false,
         {kReadOption, kNplcOption, kRouteOption},
         MeterCommand},
        {u"calibrate"_s,
         u"--board B --range R --meter RESOURCE [--channels LIST] [--route HOW] "
         "[--method M] [--tolerance STEPS] [--points K] [--nplc N] [--settle S]"_s,
         u"Calibrate channels against a bench multimeter and verify them."_s,
         u"Calibrates each channel in a closed loop: brings the meter's probe to it and\n"
         "checks that the reading follows the channel, sweeps it as found, loads the\n"
         "identity table, measures its raw transfer, computes the table, uploads it and\n"
         "sweeps it as left. Flash is written only after the probe check and the\n"
         "as-found sweep of that channel succeeded. A channel passes when every error of\n"
         "its as-left sweep is at most the tolerance (simple acceptance, no guard band).\n"
         "Progress goes to standard error, one line a channel (a bar on a terminal); the\n"
         "summary to standard output, one line a channel with what its flash holds\n"
         "(\"table unchanged\", \"identity table\", \"new table, not verified\", \"new\n"
         "table, verified\"). Ctrl+C stops cleanly between two readings, reports, and\n"
         "ends with status 130.\n"
         "A channel whose table is erased (every count gives the same output) fails\n"
         "the probe check: load the identity table first (write B N --identity)."_s,
         {},
         0,
         true,
         {kBoardOption, kRangeOption, kMeterOption, kChannelsOption, kRoutingOption,
          kMethodOption, kToleranceOption, kPointsOption, kRunNplcOption, kSettleOption,
          kTimeoutOption, kOperatorOption, kTemperatureOption, kMeterDueOption, kDbOption},
         Calibrate},
        {u"verify"_s,
         u"--board B --range R --meter RESOURCE [--channels LIST] [--route HOW] "
         "[--tolerance STEPS] [--points K] [--nplc N]"_s,
         u"Sweep channels as found against a bench multimeter; nothing is written."_s,
         u"Checks each channel as it is: brings the meter's probe to it, checks that the\n"
         "reading follows the channel, and sweeps it through the table in flash. A\n"
         "channel passes when every error of the sweep is at most the tolerance. Nothing\n"
         "is written to flash. Ctrl+C stops cleanly and ends with status 130."_s,
         {},
         0,
         true,
         {kBoardOption, kRangeOption, kMeterOption, kChannelsOption, kRoutingOption,
          kToleranceOption, kPointsOption, kRunNplcOption, kTimeoutOption, kOperatorOption,
          kTemperatureOption, kMeterDueOption, kDbOption},
         Verify},
        {u"history"_s,
         u"[--board B] [--since WHEN] [--db DB]"_s,
         u"List the recorded calibration and verification runs."_s,
         u"Lists the runs the records hold, newest first, one a line: its id, start\n"
         "(UTC), board, range, mode, operator, status (complete, aborted, failed, or\n"
         "interrupted for a run that never recorded its end) and where it was made\n"
         "(\"simulated bench\" for a rehearsal, \"real board\", or \"bench not\n"
         "recorded\" for a run recorded before the records kept it). Needs no board and\n"
         "no device library."_s,
         {},
         0,
         false,
         {kHistoryBoardOption, kSinceOption, kDbOption},
         History},
        {u"export"_s,
         u"RUN --csv [-o FILE] [--db DB]"_s,
         u"Write a recorded run's points as CSV."_s,
         u"Writes every point of a recorded run (phase, count, raw code, volts, ideal,\n"
         "error in steps, and last whether the run was made on the simulated bench:\n"
         "true, false, or empty when not recorded) as comma-separated values, a line a\n"
         "point."_s,
         {{u"RUN"_s, u"The run's id, or a unique beginning of it (8 characters or more)."_s, {}}},
         1,
         false,
         {kCsvOption, kExportOutputOption, kDbOption},
         Export},
        {u"report"_s,
         u"RUN -o FILE.pdf [--db DB]"_s,
         u"Write a recorded run's calibration certificate as PDF."_s,
         u"Writes the certificate of a recorded run: the run's id and dates, the board\n"
         "and its channels, the range, the reference meter and its due date, the\n"
         "operator, the conditions, the decision rule, each channel's result with a plot\n"
         "of its error against the count, as found and as left."_s,
         {{u"RUN"_s, u"The run's id, or a unique beginning of it (8 characters or more)."_s, {}}},
         1,
         false,
         {kReportOutputOption, kDbOption},
         ReportCommand},
    };
    return commands;
}

const Command *FindCommand(const QString &name)
{
    for (const Command &c : Commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

const QCommandLineOption kHelpOption({u"h"_s, u"help"_s}, u"Show this help."_s);
const QCommandLineOption kVersionOption(u"version"_s, u"Show the version."_s);
const QCommandLineOption
    kJsonOption(u"json"_s, u"Tell the results as one JSON document on standard output."_s);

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
                   "The command line over Harlune-Q boards: list them, set their range, drive\n"
                   "channels, make calibration table files and write them to flash, and read\n"
                   "a bench multimeter.\n\n"
                   "Commands:\n"_s;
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
    QString text = parser.helpText();
    text.remove(0, text.indexOf(u'\n') + 1);
    return u"Usage: harlune-calctl %1 [options] %2\n"_s.arg(command.name, command.usage) + text +
           Notes(command.needsBoard);
}

int BadUsage(const QString &message, const QString &helpFor)
{
    WriteText(stderr, kProgram + u": "_s + message + u"\nTry \"harlune-calctl "_s + helpFor +
                          (helpFor.isEmpty() ? u""_s : u" "_s) + u"--help\".\n"_s);
    return ExitBadInput;
}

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
    if (help || parser.isSet(kHelpOption)) {
        WriteText(stdout, CommandHelp(parser, command));
        return ExitSucceeded;
    }
    const qsizetype given = parser.positionalArguments().size();
    if (given < command.required || given > command.arguments.size())
        return BadUsage(u"wrong number of arguments; usage: harlune-calctl %1 %2"_s.arg(
                            command.name, command.usage),
                        command.name);
    Report report(json || parser.isSet(kJsonOption));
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
        if (parser.isSet(kVersionOption) && rest.isEmpty()) {
            WriteText(stdout, u"harlune-calctl (harlune-cal) " HARLUNE_VERSION "\n"_s);
            return ExitSucceeded;
        }
        if (rest.isEmpty()) {
            if (!parser.isSet(kHelpOption))
                return BadUsage(u"no command given"_s, {});
            WriteText(stdout, ProgramHelp());
            return ExitSucceeded;
        }
        const Command *command = FindCommand(rest.front());
        if (!command)
            return BadUsage(u"unknown command \"%1\""_s.arg(rest.front()), {});
        return RunCommand(*command, rest, parser.isSet(kJsonOption), parser.isSet(kHelpOption));
    } catch (const std::exception &e) {
        WriteText(stderr, kProgram + u": "_s + QString::fromUtf8(e.what()) + u'\n');
        return ExitFailed;
    }
}

} // namespace calctl
