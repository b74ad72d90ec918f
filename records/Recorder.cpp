#include "records/Recorder.h"

#include "autocal/RunText.h"
#include "device/OutputRanges.h"

#include <cstdio>

namespace records {

namespace {

// "±(0.0035 % of reading + 0.0005 % of range), 1-year".
std::string FiguresText(const metrology::Accuracy &accuracy, metrology::Period period)
{
    char text[96];
    std::snprintf(text, sizeof text, "±(%g %% of reading + %g %% of range), ", accuracy.pctReading,
                  accuracy.pctRange);
    return text + std::string(metrology::PeriodAdjective(period));
}

} // namespace

PointRecord RecordOf(const autocal::Point &point)
{
    PointRecord record{
        .channel = point.channel,
        .phase = autocal::PhaseName(point.phase),
        .count = point.count,
        .rawCode = point.rawCode,
        .volts = point.volts,
        .ideal = point.ideal,
        .error = point.error,
        .readings = point.readings,
        .deviation = point.deviation,
    };
    if (const auto &u = point.uncertainty) {
        record.u = u->expanded;
        record.uSteps = u->expandedSteps;
        record.k = u->coverage;
        record.dof = u->effectiveDof;
        record.typeA = metrology::TypeASource(*u);
    }
    return record;
}

Recorder::Recorder(Store &store, RunRecord run, std::function<void(const QString &)> onFailure)
    : fStore(store), fRun(std::move(run)), fOnFailure(std::move(onFailure))
{
    fRun.id.clear();
}

void Recorder::Fail(const QString &error)
{
    if (fFailed)
        return;
    fFailed = true;
    if (fOnFailure)
        fOnFailure(error);
}

void Recorder::RunStarted(const autocal::RunInfo &info)
{
    if (fStarted || !info.settings)
        return;
    fStarted = true;
    const autocal::Settings &settings = *info.settings;
    const bool calibrate = settings.mode == autocal::Mode::Calibrate;

    fRun.id = NewRunId();
    fRun.mode = calibrate ? "calibrate" : "verify";
    fRun.start = autocal::IsoUtcText(info.start);
    fRun.boardIndex = info.board.index;
    fRun.productId = info.board.productId;
    fRun.boardName = info.board.name;
    fRun.simulatedBench = info.board.simulatedBench;
    fRun.range = device::RangeName(settings.range);
    try {
        const autocal::Span span = autocal::SpanOf(settings.range);
        fRun.rangeMinimum = span.minimum;
        fRun.rangeFullScale = span.fullScale;
    } catch (const std::out_of_range &) {
        // A run never starts on a range it does not know; the name says which it was.
    }
    if (fRun.meterResource.empty())
        fRun.meterResource = settings.meterResource;
    fRun.meterMaker = info.meter.maker;
    fRun.meterModel = info.meter.model;
    fRun.meterSerial = info.meter.serial;
    fRun.meterFirmware = info.meter.firmware;
    fRun.meterProfile = info.meterProfile ? std::string(info.meterProfile->name) : std::string();
    fRun.meterNotes = info.meterNotes;
    fRun.method = calibrate ? autocal::MethodName(settings.method) : "";
    fRun.tolerance = settings.tolerance;
    fRun.decisionRule = autocal::DecisionRule(settings.rule, settings.tolerance);
    fRun.decision = metrology::RuleText(settings.rule);
    fRun.guardBand = settings.rule == metrology::Rule::Simple ? "w = 0" : "w = U";
    if (info.figures.range > 0)
        fRun.meterRange = info.figures.range;
    fRun.meterFigures = info.figures.accuracy
                            ? FiguresText(*info.figures.accuracy, info.figures.period)
                            : std::string();
    fRun.meterFiguresSource = info.figures.source;
    fRun.meterPeriod = metrology::PeriodText(info.figures.period);
    fRun.meterCalibrated = settings.meterCalibrated;
    fRun.nplc = settings.nplc;
    fRun.settleSeconds = std::chrono::duration<double>(settings.settle).count();
    // The run's own channels: the settings' list made concrete.
    fRun.channelsAsked = info.channels;
    fRun.channels.clear();

    QString error;
    if (!fStore.InsertRun(fRun, error))
        Fail(error);
}

void Recorder::PointMeasured(const autocal::Point &point)
{
    if (!fStarted || fFailed)
        return;
    fPending[point.channel].push_back(RecordOf(point));
}

void Recorder::ChannelFinished(const autocal::ChannelResult &result)
{
    if (!fStarted || fFailed)
        return;
    ChannelRecord channel;
    channel.channel = result.channel;
    channel.state = autocal::TableStateText(result.state);
    channel.verdict = autocal::VerdictText(result.verdict);
    if (result.ends) {
        channel.low = result.ends->low;
        channel.high = result.ends->high;
    }
    channel.tableSha256 = result.tableSha256;
    channel.worstAsFound = result.worstAsFound;
    channel.worstAsLeft = result.worstAsLeft;
    channel.failure = result.failure;
    channel.uAsFound = result.asFoundU;
    channel.uAsLeft = result.asLeftU;
    channel.tur = result.tur;
    // The engine's own list of the channel's points carries their uncertainties; without it
    // the points are those heard as they were read.
    const auto pending = fPending.find(result.channel);
    if (!result.points.empty()) {
        for (const autocal::Point &point : result.points)
            channel.points.push_back(RecordOf(point));
    } else if (pending != fPending.end()) {
        channel.points = std::move(pending->second);
    }
    if (pending != fPending.end())
        fPending.erase(pending);
    QString error;
    if (!fStore.InsertChannel(fRun.id, channel, error))
        Fail(error);
}

void Recorder::RunFinished(const autocal::RunResult &result)
{
    if (!fStarted || fFailed)
        return;
    QString error;
    if (!fStore.InsertRunEnd(fRun.id, autocal::IsoUtcText(result.end),
                             autocal::RunStatusText(result.status), result.failure, error))
        Fail(error);
}

} // namespace records
