/*
 * Implements the calibrate and verify commands. Options are parsed into autocal::Settings and a
 * records::RunRecord through a Checks chain that keeps only the first refusal. The board's
 * channels are then opened, and the scanner map and records target are checked, before
 * session::Run drives the calibration. A RunTeller observer, hooked in beside the operator prompt,
 * warnings and an interrupt watch, reports progress on standard error and keeps the meter figures,
 * profile and notes that RunDocument folds into the JSON report. RunLoop then prints channel and
 * summary lines and picks the exit code from the record outcome, the pass state and any
 * interruption.
 */
#include "calctl/Command.h"

#include "autocal/Calibration.h"
#include "autocal/RunText.h"
#include "calctl/Console.h"
#include "device/DeviceLibrary.h"
#include "device/OutputRanges.h"
#include "session/RunSession.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace calctl {

namespace {

// These options are shared by both commands, except method and settle, which only CalibrateCommand
// lists and only a calibration parses.
const QCommandLineOption kBoardOption(u"board"_s,
                                      u"The board's device index, 0 to 31 (required)."_s, u"B"_s);
const QCommandLineOption kRangeOption(u"range"_s,
                                      u"The output range: 0-5V, \u00B15V, 0-10V or \u00B110V "
                                      "(+-5V, +-10V) (required)."_s,
                                      u"R"_s);
const QCommandLineOption kMeterOption(u"meter"_s,
                                      u"The meter, in VISA syntax: TCPIP::HOST::PORT::SOCKET, "
                                      "ASRL<device>::INSTR, USB::VID::PID::SERIAL::INSTR or "
                                      "GPIB::PRIMARY::INSTR (with --gpib) (required)."_s,
                                      u"RESOURCE"_s);
// "all" is the default text, so ParseChannels always receives a value even when the option is
// absent.
const QCommandLineOption kChannelsOption(u"channels"_s,
                                         u"The channels: \"all\" (default: every channel the "
                                         "board has), 3, 0,2,5 or 0-3."_s,
                                         u"LIST"_s, u"all"_s);
// The routing text is both parsed into Settings and kept verbatim for the records and the JSON
// document.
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
const QCommandLineOption kMeterPeriodOption(
    u"meter-period"_s,
    u"The period since the meter's calibration its published figures are taken for: 24h, "
    "90d, 1y or 2y (default: 1y)."_s,
    u"PERIOD"_s, u"1y"_s);
const QCommandLineOption kMeterAccuracyOption(
    u"meter-accuracy"_s,
    u"The meter's DC-volt accuracy as PCT_RDG+PCT_RNG (0.0035+0.0005: ±(0.0035 % of "
    "reading + 0.0005 % of range)): for a meter the program has no figures of, or in place of "
    "its figures (from the meter's own calibration report). Without figures the run "
    "calibrates but evaluates no uncertainty."_s,
    u"FIGURES"_s);
const QCommandLineOption kMeterCalibratedOption(
    u"meter-calibrated"_s,
    u"The date of the meter's last calibration, YYYY-MM-DD: a run later than this date and "
    "the period of --meter-period is refused."_s,
    u"DATE"_s);
// Guarded and non-binary rules depend on an evaluated uncertainty U, which in turn depends on the
// meter's figures.
const QCommandLineOption kDecisionOption(
    u"decision"_s,
    u"How a channel is decided against the tolerance T and the expanded uncertainty U of its "
    "points (ILAC-G8): simple (pass when every |error| <= T; default), guarded (pass when "
    "every |error| <= T - U) or non-binary (pass, conditional pass, conditional fail, fail). "
    "Guarded and non-binary need the meter's figures."_s,
    u"RULE"_s, u"simple"_s);
const QCommandLineOption kMinimumTurOption(
    u"min-tur"_s,
    u"Refuse to start when the test uncertainty ratio (T / U) foreseen at the span's end is "
    "below R, saying which term of U dominates."_s,
    u"R"_s);
const QCommandLineOption kMeterDueOption(u"meter-due"_s,
                                         u"The meter's calibration due date, YYYY-MM-DD; a date "
                                         "that has passed is warned of on the run and on the "
                                         "certificate."_s,
                                         u"DATE"_s);
// An empty optional becomes JSON null, so each channel object keeps every one of these keys
// whether or not it has a value.
QJsonValue Steps(const std::optional<double> &steps)
{
    return steps ? QJsonValue(*steps) : QJsonValue();
}

// What the run tells as it goes: a line per channel on standard error (a live bar when that
// is a terminal), and every point kept for the JSON document.
class RunTeller : public autocal::Observer
{
public:
    // `terminal` decides whether ProgressMade draws the live bar at all; channel lines go to the
    // report in either case.
    RunTeller(Report &report, bool terminal) : fReport(report), fTerminal(terminal) {}

    void RunStarted(const autocal::RunInfo &info) override
    {
        // The channel count is kept for the "i of n" part of each line ChannelFinished writes.
        fCount = info.channels.size();
        const autocal::Settings &s = *info.settings;
        const std::string &name = info.board.name;
        fReport.Progress("board " + std::to_string(info.board.index) +
                         (name.empty() ? std::string() : ": " + name) + " (" +
                         device::ProductIdText(info.board.productId) + ", " +
                         std::to_string(info.board.channelCount) + " channels), range " +
                         device::RangeName(s.range));
        fReport.Progress("meter: " + session::MeterIdentityText(info.meter));
        for (const std::string &note : info.meterNotes)
            fReport.Progress("warning: " + note);
        if (info.meterProfile)
            fMeterProfile = info.meterProfile->name;
        // The notes and figures are kept so RunDocument can write them after the run has ended.
        fMeterNotes = info.meterNotes;
        fFigures = info.figures;
        // When no uncertainty will be evaluated, the figures' source text is shown as the reason.
        if (!info.figures.Evaluated())
            fReport.Progress("uncertainty not evaluated: " + info.figures.source);
    }

    void ProgressMade(const autocal::Progress &p) override
    {
        // The time left is stored even when no bar is drawn, because ChannelFinished puts it in
        // every channel line.
        fLeft = p.left;
        if (!fTerminal)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws are limited to one per 100 ms, but a fraction of 1.0 is always drawn so the bar
        // ends full. For example, updates 30 ms apart draw roughly every fourth one.
        if (now - fLastBar < std::chrono::milliseconds(100) && p.fraction < 1.0)
            return;
        fLastBar = now;
        // "\r" returns to the start of the line and "\x1b[K" erases what is left of it, so a
        // shorter bar leaves no stale characters.
        WriteText(stderr, "\r" + ProgressBar(p) + "\x1b[K");
        fBarShown = true;
    }

    void ChannelFinished(const autocal::ChannelResult &result) override
    {
        // The bar is erased first so that the channel line starts at column zero instead of after
        // the bar text.
        ClearBar();
        // fIndex starts at zero and rises by one per finished channel, giving ProgressLine the
        // position of this channel in the run.
        fReport.Progress(autocal::ProgressLine(result, fIndex++, fCount, fLeft));
    }

    void RunFinished(const autocal::RunResult &) override { ClearBar(); }

    // The meter's figures the run used; empty before the run started.
    const std::optional<autocal::MeterFigures> &Figures() const { return fFigures; }
    // The meter's profile and what its choice warned of; empty before the run started.
    std::string_view MeterProfile() const { return fMeterProfile; }
    const std::vector<std::string> &MeterNotes() const { return fMeterNotes; }

private:
    // This erases only when a bar was drawn, so a non-terminal stream never receives escape
    // sequences.
    void ClearBar()
    {
        if (fBarShown)
            WriteText(stderr, std::string_view("\r\x1b[K"));
        fBarShown = false;
    }

    Report &fReport;
    bool fTerminal;
    bool fBarShown = false;
    size_t fCount = 0;
    size_t fIndex = 0;
    std::chrono::milliseconds fLeft{0};
    std::chrono::steady_clock::time_point fLastBar{};
    std::optional<autocal::MeterFigures> fFigures;
    std::string_view fMeterProfile;
    std::vector<std::string> fMeterNotes;
};

// A point as the run's document gives it, with its uncertainty when it was evaluated.
QJsonObject PointDocument(const autocal::Point &p)
{
    QJsonObject point{{u"phase"_s, QString::fromUtf8(autocal::PhaseName(p.phase))},
                      {u"count"_s, p.count},
                      {u"volts"_s, p.volts},
                      {u"ideal"_s, p.ideal},
                      {u"error"_s, p.error},
                      {u"readings"_s, qint64(p.readings)}};
    if (p.rawCode)
        point.insert(u"rawCode"_s, *p.rawCode);
    if (p.deviation)
        point.insert(u"deviation"_s, *p.deviation);
    // The uncertainty object appears only for points whose uncertainty was evaluated.
    if (const std::optional<metrology::PointUncertainty> &u = p.uncertainty)
        point.insert(
            u"uncertainty"_s,
            QJsonObject{{u"volts"_s, u->expanded},
                        {u"steps"_s, u->expandedSteps},
                        {u"k"_s, u->coverage},
                        {u"dof"_s, std::isfinite(u->effectiveDof) ? QJsonValue(u->effectiveDof)
                                                                  : QJsonValue()},
                        {u"typeA"_s, QString::fromUtf8(metrology::TypeASource(*u))}});
    return point;
}

// The meter's figures as the run's document gives them.
QJsonObject FiguresDocument(const autocal::MeterFigures &figures)
{
    QJsonObject o{{u"range"_s, figures.range},
                  {u"period"_s, QString::fromUtf8(metrology::PeriodText(figures.period))},
                  {u"evaluated"_s, figures.Evaluated()},
                  {u"source"_s, QString::fromStdString(figures.source)}};
    // Accuracy figures are written only when present, for instance from --meter-accuracy or the
    // meter's profile.
    if (figures.accuracy)
        o.insert(u"accuracy"_s, QJsonObject{{u"pctReading"_s, figures.accuracy->pctReading},
                                            {u"pctRange"_s, figures.accuracy->pctRange}});
    return o;
}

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
                      {u"asFoundU"_s, Steps(c.asFoundU)},
                      {u"asLeftU"_s, Steps(c.asLeftU)},
                      {u"tur"_s, Steps(c.tur)}};
        QJsonArray points;
        for (const autocal::Point &p : c.points)
            points.append(PointDocument(p));
        o.insert(u"points"_s, points);
        // The low and high ends, table hash and failure text are added only when the run produced
        // them.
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
    QJsonObject doc{
        {u"mode"_s, s.mode == autocal::Mode::Verify ? u"verify"_s : u"calibrate"_s},
        {u"status"_s, QString::fromUtf8(autocal::RunStatusText(result.status))},
        {u"passed"_s, result.AllPassed()},
        {u"start"_s, QString::fromStdString(autocal::IsoUtcText(result.start))},
        {u"end"_s, QString::fromStdString(autocal::IsoUtcText(result.end))},
        {u"board"_s, qint64(s.board)},
        {u"range"_s, QString::fromStdString(device::RangeName(s.range))},
        {u"meter"_s, QString::fromStdString(s.meterResource)},
        {u"route"_s, routeText},
        {u"tolerance"_s, s.tolerance},
        {u"decision"_s, QString::fromUtf8(metrology::RuleText(s.rule))},
        {u"decisionRule"_s, QString::fromStdString(autocal::DecisionRule(s.rule, s.tolerance))},
        {u"nplc"_s, s.nplc},
        {u"channels"_s, channels},
        {u"notStarted"_s, notStarted},
        {u"simulatedBench"_s, device::BoundToSimulatedBench()}};
    // The method is written only for a calibration, which is the only mode in which ParseMethod
    // runs.
    if (s.mode == autocal::Mode::Calibrate)
        doc.insert(u"method"_s, QString::fromUtf8(autocal::MethodName(s.method)));
    // Figures are empty if RunStarted was never called, and then the key is left out.
    if (teller.Figures())
        doc.insert(u"meterFigures"_s, FiguresDocument(*teller.Figures()));
    // Notes are written only together with a meter profile, even when notes exist without one.
    if (!teller.MeterProfile().empty()) {
        doc.insert(u"meterProfile"_s, JsonText(teller.MeterProfile()));
        QJsonArray notes;
        for (const std::string &note : teller.MeterNotes())
            notes.append(JsonText(note));
        doc.insert(u"meterNotes"_s, notes);
    }
    if (!s.meterCalibrated.empty())
        doc.insert(u"meterCalibrated"_s, QString::fromStdString(s.meterCalibrated));
    if (!result.failure.empty())
        doc.insert(u"failure"_s, QString::fromUtf8(result.failure));
    return doc;
}

// The first refusal of a series of checks, each value taken where its check passed.
struct Checks
{
    // Holds the first refusal only; once it is set, later checks are neither judged nor stored.
    std::optional<Refusal> refusal;

    template <class T, class U> void Take(Checked<T> checked, U &into)
    {
        // After a refusal, the targets of later checks keep their previous values. For example,
        // with a bad --board and a bad --range, only the board's refusal is reported.
        if (refusal)
            return;
        if (checked)
            into = std::move(*checked);
        else
            refusal = checked.Error();
    }
    // This overload checks a condition that yields no value to store.
    void Take(const Check &check)
    {
        if (!refusal && !check)
            refusal = check.Error();
    }
};

std::string Value(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    return parser.value(option).toStdString();
}

int RunLoop(const QCommandLineParser &parser, Report &report, autocal::Mode mode)
{
    // Required options are tested before any parsing and are named by their first name, such as
    // "--board is required".
    for (const QCommandLineOption &required : {kBoardOption, kRangeOption, kMeterOption})
        if (!parser.isSet(required))
            return report.Fail(
                BadInput("--" + required.names().front().toStdString() + " is required"));
    autocal::Settings s;
    s.mode = mode;
    ChannelSelection selection;
    Checks checks;
    // The order of these calls decides which refusal is reported when several options are bad.
    checks.Take(ParseBoardIndex(Value(parser, kBoardOption)), s.board);
    checks.Take(ParseRange(Value(parser, kRangeOption)), s.range);
    s.meterOptions.visa = parser.isSet(VisaOption);
    // The resource is only validated here; it is stored unconditionally below, because a refusal
    // returns before it is used.
    checks.Take(CheckResource(Value(parser, kMeterOption), s.meterOptions.visa));
    checks.Take(GpibAdapterOf(parser, Value(parser, kMeterOption)), s.meterOptions.gpib);
    checks.Take(ParseChannels(Value(parser, kChannelsOption)), selection);
    checks.Take(ParseRouting(Value(parser, kRoutingOption)), s.route);
    checks.Take(ParseTolerance(Value(parser, kToleranceOption)), s.tolerance);
    checks.Take(ParseSweepPoints(Value(parser, kPointsOption)), s.sweepPoints);
    checks.Take(ParseNplc(Value(parser, NplcOption)), s.nplc);
    checks.Take(ParseMeterTimeout(Value(parser, kTimeoutOption)), s.meterOptions.timeout);
    checks.Take(ParseMeterPeriod(Value(parser, kMeterPeriodOption)), s.period);
    checks.Take(ParseDecision(Value(parser, kDecisionOption)), s.rule);
    // Optional settings are parsed only when given, so otherwise the defaults in Settings stay in
    // place.
    if (parser.isSet(kMeterAccuracyOption))
        checks.Take(ParseMeterAccuracy(Value(parser, kMeterAccuracyOption)), s.meterAccuracy);
    if (parser.isSet(kMinimumTurOption))
        checks.Take(ParseMinimumTur(Value(parser, kMinimumTurOption)), s.minimumTur);
    if (parser.isSet(kMeterCalibratedOption))
        checks.Take(ParseDate(Value(parser, kMeterCalibratedOption)), s.meterCalibrated);
    // What only a calibration writes.
    if (mode == autocal::Mode::Calibrate) {
        checks.Take(ParseMethod(Value(parser, kMethodOption)), s.method);
        checks.Take(ParseSettle(Value(parser, kSettleOption)), s.settle);
    }
    s.meterResource = Value(parser, kMeterOption);
    s.meterModel = Value(parser, MeterModelOption);

    // What the records keep beside what the run finds.
    records::RunRecord known;
    // Without --operator, the login name goes through the same parse as a given name.
    checks.Take(ParseOperator(parser.isSet(kOperatorOption) ? Value(parser, kOperatorOption)
                                                            : session::LoginName()),
                known.operatorName);
    if (parser.isSet(kTemperatureOption)) {
        // The temperature goes to both the records and the settings. If its parse fails, the zero
        // set here is never used, because the refusal returns below.
        double temperature = 0;
        checks.Take(ParseTemperature(Value(parser, kTemperatureOption)), temperature);
        known.temperature = temperature;
        s.temperature = temperature;
    }
    if (parser.isSet(kMeterDueOption))
        checks.Take(ParseDate(Value(parser, kMeterDueOption)), known.meterDue);
    // Every option-level refusal is returned before the records are opened or the board is
    // reached.
    if (checks.refusal)
        return report.Fail(*checks.refusal);
    known.routing = Value(parser, kRoutingOption);

    // The board and its channels are checked as every command checks them, and the records
    // opened, before the meter is opened and anything reaches the board.
    checks.Take(OpenChannels(report, s.board, selection), s.channels);
    if (checks.refusal)
        return report.Fail(*checks.refusal);
    // A scanner map must name a scanner channel for every selected channel before the run may
    // start.
    if (const platform::Result<void> covered = autocal::ScannerMapCovers(s.route, s.channels);
        !covered)
        return report.Fail(BadInput(covered.Reason()));
    const Checked<records::DatabaseTarget> records = ParseRecords(parser);
    if (!records)
        return report.Fail(records.Error());
    const records::DatabaseTarget &target = *records;

    RunTeller teller(report, IsTerminal(stderr));
    session::Hooks hooks;
    hooks.observer = &teller;
    // Returns true only when a whole line arrives and it is not "q" or "Q". Any wait result other
    // than LineWait::Line, such as an abort, counts as stopping.
    hooks.ask = [](uint32_t board, uint32_t channel, const std::atomic<bool> &abort) {
        WriteText(stderr, OperatorPrompt(board, channel));
        std::string line;
        const LineWait wait = WaitForLine(abort, line);
        return wait == LineWait::Line && line != "q" && line != "Q";
    };
    hooks.warn = [&report](const std::string &warning) { report.Error(warning); };
    bool interrupted = false;
    // The watch calls Abort on the calibration for as long as Run lasts. Its state is read before
    // the watch goes out of scope.
    hooks.run = [&interrupted](autocal::Calibration &calibration) {
        InterruptWatch watch([&calibration] { calibration.Abort(); });
        autocal::RunResult r = calibration.Run();
        interrupted = watch.Interrupted();
        return r;
    };
    // A session failure ends the command with no channel lines and no JSON document.
    const platform::Result<session::Outcome> outcome = session::Run({s, known, target}, hooks);
    if (!outcome) {
        report.Error(outcome.Reason());
        return ExitFailed;
    }
    const autocal::RunResult &result = outcome->result;
    if (interrupted)
        report.Error("interrupted");

    for (const autocal::ChannelResult &c : result.channels)
        report.Line(autocal::ChannelSummaryLine(c));
    // Channels that were asked for are those finished plus those never started. For example, 3
    // finished and 13 not started give 16.
    const size_t asked = result.channels.size() + result.notStarted.size();
    const std::string summary = autocal::RunSummaryLine(result, asked);
    // When no channel finished and the run gave a failure, that failure is reported on standard
    // error in place of the summary.
    if (result.channels.empty() && !result.failure.empty())
        report.Error(result.failure);
    else
        report.Line(summary);
    // The route is written as the user typed it, not as its parsed form.
    report.document = RunDocument(s, result, teller, parser.value(kRoutingOption));
    if (!outcome->runId.empty()) {
        report.document.insert(u"run"_s, QString::fromStdString(outcome->runId));
        report.Progress("record: run " + outcome->runId + " in " +
                        records::DescribeDatabase(target).toStdString());
    }
    // A failure to write the record makes the command fail even when every channel passed, because
    // this return comes before the pass test.
    if (!outcome->recordFailure.empty()) {
        report.Error(outcome->recordFailure);
        return ExitFailed;
    }
    // Exit codes: every channel passed gives success; an interruption that left the run Aborted
    // gives ExitInterrupted; anything else gives ExitFailed. For example, Ctrl+C pressed after the
    // last channel, with status not Aborted and a channel failed, gives ExitFailed.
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

} // namespace

// The calibrate command lists method and settle in its options, which verify does not.
Command CalibrateCommand()
{
    return {
        .name = u"calibrate"_s,
        .needsBoard = true,
        .options = {kBoardOption,
                    kRangeOption,
                    kMeterOption,
                    GpibOption,
                    MeterModelOption,
                    VisaOption,
                    kChannelsOption,
                    kRoutingOption,
                    kMethodOption,
                    kToleranceOption,
                    kPointsOption,
                    NplcOption,
                    kSettleOption,
                    kTimeoutOption,
                    kOperatorOption,
                    kTemperatureOption,
                    kMeterDueOption,
                    kMeterPeriodOption,
                    kMeterAccuracyOption,
                    kMeterCalibratedOption,
                    kDecisionOption,
                    kMinimumTurOption,
                    DbOption},
        .run = Calibrate,
    };
}

// Same as calibrate, minus the method and settle options, with Verify as the run function.
Command VerifyCommand()
{
    return {
        .name = u"verify"_s,
        .needsBoard = true,
        .options = {kBoardOption, kRangeOption, kMeterOption, GpibOption, MeterModelOption, VisaOption, kChannelsOption,
                    kRoutingOption, kToleranceOption, kPointsOption, NplcOption, kTimeoutOption, kOperatorOption,
                    kTemperatureOption, kMeterDueOption, kMeterPeriodOption, kMeterAccuracyOption,
                    kMeterCalibratedOption, kDecisionOption, kMinimumTurOption, DbOption},
        .run = Verify,
    };
}

} // namespace calctl
