#include "records/Recorder.h"

#include "device/OutputRanges.h"
#include "autocal/RunText.h"

namespace records {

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
    fRun.method = calibrate ? autocal::MethodName(settings.method) : "";
    fRun.tolerance = settings.tolerance;
    fRun.decisionRule = autocal::DecisionRule(settings.rule, settings.tolerance);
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
    fPending[point.channel].push_back({
        .channel = point.channel,
        .phase = autocal::PhaseName(point.phase),
        .count = point.count,
        .rawCode = point.rawCode,
        .volts = point.volts,
        .ideal = point.ideal,
        .error = point.error,
    });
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
    const auto pending = fPending.find(result.channel);
    if (pending != fPending.end()) {
        channel.points = std::move(pending->second);
        fPending.erase(pending);
    }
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
