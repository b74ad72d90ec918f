#include "autocalwin/RunWorker.h"

#include "device/BoardFamily.h"
#include "records/Database.h"
#include "device/DetectionLines.h"
#include "device/DeviceLibrary.h"
#include "meter/Meter.h"
#include "session/RunSession.h"

#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace autocalwin {

namespace {

// The engine's steps told to the window as queued signals.
class SignalObserver : public autocal::Observer
{
public:
    explicit SignalObserver(RunWorker &worker) : fWorker(worker) {}

    void RunStarted(const autocal::RunInfo &info) override
    {
        QStringList notes;
        for (const std::string &note : info.meterNotes)
            notes.append(QString::fromUtf8(note));
        emit fWorker.RunBegan(QString::fromUtf8(info.board.name), notes);
    }
    void PointMeasured(const autocal::Point &p) override { emit fWorker.PointMeasured(p); }
    void ProgressMade(const autocal::Progress &p) override { emit fWorker.ProgressMade(p); }
    void ChannelFinished(const autocal::ChannelResult &r) override
    {
        emit fWorker.ChannelFinished(r);
    }

private:
    RunWorker &fWorker;
};

autocal::RunResult FailedRun(const std::string &why)
{
    autocal::RunResult r;
    r.status = autocal::RunStatus::Failed;
    r.failure = why;
    r.start = r.end = std::chrono::system_clock::now();
    return r;
}

} // namespace

RunWorker::RunWorker()
{
    qRegisterMetaType<autocal::Point>();
    qRegisterMetaType<autocal::Progress>();
    qRegisterMetaType<autocal::ChannelResult>();
    qRegisterMetaType<autocal::RunResult>();
    qRegisterMetaType<RunRequest>();
    qRegisterMetaType<QVector<DetectedBoard>>();
}

RunWorker::~RunWorker() = default;

void RunWorker::Abort()
{
    std::lock_guard lock(fMutex);
    fAbortAsked = true;
    if (fRunning)
        fRunning->Abort();
    fAnswered.notify_all();
}

void RunWorker::Arm()
{
    std::lock_guard lock(fMutex);
    fAbortAsked = false;
    fHasAnswer = false;
}

void RunWorker::Answer(bool goOn)
{
    std::lock_guard lock(fMutex);
    fHasAnswer = true;
    fAnswer = goOn;
    fAnswered.notify_all();
}

bool RunWorker::WaitForAnswer(const std::atomic<bool> &abort)
{
    std::unique_lock lock(fMutex);
    while (!fHasAnswer && !abort && !fAbortAsked)
        fAnswered.wait_for(lock, std::chrono::milliseconds(50));
    const bool goOn = fHasAnswer && fAnswer && !abort && !fAbortAsked;
    fHasAnswer = false;
    return goOn;
}

void RunWorker::Detect()
{
    QVector<DetectedBoard> boards;
    try {
        const uint32_t mask = pellux::GetDevices();
        std::array<device::DeviceAnswer, device::DetectedIndices> answers{};
        const device::Detection detection =
            device::Detect(mask, [&answers](uint32_t index, device::DeviceAnswer &answer) {
                answer.Result = pellux::QueryDeviceInfo(index, &answer.ProductID, &answer.NameSize,
                                                        answer.Name.data());
                answers[index] = answer;
            });
        for (uint32_t i = 0; i < device::DetectedIndices; ++i) {
            if (!(mask & (1u << i)))
                continue;
            const device::DeviceAnswer &answer = answers[i];
            const device::BoardCheck board =
                device::CheckBoard(i, mask, answer.Result, answer.ProductID);
            DetectedBoard b;
            b.index = i;
            b.line = QString::fromStdU16String(detection.Lines[i]);
            b.compatible = board.Ok();
            b.productId = answer.ProductID;
            b.channelCount = board ? int(board->channelCount) : 0;
            boards.push_back(b);
        }
    } catch (const std::exception &e) {
        emit Detected(boards, QString::fromUtf8(e.what()));
        return;
    }
    emit Detected(boards, QString());
}

void RunWorker::Identify(const QString &resource, const QString &gpibAdapter, int timeoutMs)
{
    try {
        meter::Meter m;
        meter::Options options;
        options.timeout = std::chrono::milliseconds(timeoutMs);
        options.gpib = gpibAdapter.toStdString();
        m.Open(resource.toStdString(), options);
        const meter::Identity id = m.Identify();
        emit Identified(QString::fromUtf8(session::MeterIdentityText(id)), true);
    } catch (const std::exception &e) {
        emit Identified(QString::fromUtf8(e.what()), false);
    }
}

void RunWorker::Start(const RunRequest &request)
{
    {
        std::lock_guard lock(fMutex);
        fHasAnswer = false;
    }
    session::Request run{request.settings, request.known, {}};
    QString error;
    if (!records::ParseDatabase(request.database, run.database, error)) {
        emit RunFinished(FailedRun((u"records: "_s + error).toStdString()), QString(), QString());
        std::lock_guard lock(fMutex);
        fAbortAsked = false;
        return;
    }

    SignalObserver teller(*this);
    session::Hooks hooks;
    hooks.observer = &teller;
    hooks.ask = [this](uint32_t board, uint32_t channel, const std::atomic<bool> &abort) {
        emit ProbeWanted(board, channel);
        return WaitForAnswer(abort);
    };
    hooks.run = [this](autocal::Calibration &calibration) {
        {
            std::lock_guard lock(fMutex);
            fRunning = &calibration;
            if (fAbortAsked)
                calibration.Abort();
        }
        autocal::RunResult result;
        try {
            result = calibration.Run();
        } catch (const std::exception &e) {
            result = FailedRun(e.what());
        }
        std::lock_guard lock(fMutex);
        fRunning = nullptr;
        return result;
    };
    const platform::Result<session::Outcome> outcome = session::Run(std::move(run), hooks);
    {
        std::lock_guard lock(fMutex);
        fAbortAsked = false;
    }
    if (!outcome) {
        emit RunFinished(FailedRun(outcome.Reason()), QString(), QString());
        return;
    }
    const QString recordError = QString::fromStdString(outcome->recordFailure);
    emit RunFinished(outcome->result,
                     recordError.isEmpty() ? QString::fromStdString(outcome->runId) : QString(),
                     recordError);
}

} // namespace autocalwin
