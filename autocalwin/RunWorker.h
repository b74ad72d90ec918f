// The window's worker: a QObject that lives on a thread of its own and makes every device and
// meter call of the window there (a detection, a meter's *IDN?, a run), so the window stays
// responsive while a run reads for minutes. What the run does comes back as queued signals.
#pragma once

#include "autocal/Calibration.h"
#include "records/RunRecord.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <condition_variable>
#include <mutex>
#include <string>

namespace autocalwin {

// One attached index as a detection found it.
struct DetectedBoard
{
    uint32_t index = 0;
    QString line; // the detection line: "0: name"
    bool compatible = false;
    uint32_t productId = 0;
    int channelCount = 0; // 0 when the board is not of the family
};

// What a run needs beyond the engine's settings: what the records keep and where they are.
struct RunRequest
{
    autocal::Settings settings;
    records::RunRecord known; // operatorName, station, softwareVersion, temperature, ...
    QString database;         // as typed; empty: the default SQLite file
};

} // namespace autocalwin

Q_DECLARE_METATYPE(autocal::Point)
Q_DECLARE_METATYPE(autocal::Progress)
Q_DECLARE_METATYPE(autocal::ChannelResult)
Q_DECLARE_METATYPE(autocal::RunResult)
Q_DECLARE_METATYPE(autocalwin::RunRequest)
Q_DECLARE_METATYPE(QVector<autocalwin::DetectedBoard>)

namespace autocalwin {

class RunWorker : public QObject
{
    Q_OBJECT

public:
    RunWorker();
    ~RunWorker() override;

    // Any thread: stops the run in progress (within one reading) and answers a pending
    // question about the probe with Stop.
    void Abort();
    // The window's thread, before it queues Start: forgets an abort of an earlier run (an abort
    // asked after this, even before the run begins, stops it).
    void Arm();
    // Any thread: the operator's answer to ProbeWanted.
    void Answer(bool goOn);

public slots:
    // Each runs on the worker's thread; invoke them queued.
    void Detect();
    // Asks the meter at `resource` (a GPIB one through `gpibAdapter`, when given) who it is.
    void Identify(const QString &resource, const QString &gpibAdapter, int timeoutMs);
    void Start(const RunRequest &request);

signals:
    void Detected(const QVector<DetectedBoard> &boards, const QString &error);
    void Identified(const QString &text, bool ok);
    // The run has begun on `board`; `meterNotes` are what the meter's profile warned of (a
    // model of no profile, an integration time the model does not have).
    void RunBegan(const QString &board, const QStringList &meterNotes);
    void PointMeasured(const autocal::Point &point);
    void ProgressMade(const autocal::Progress &progress);
    void ChannelFinished(const autocal::ChannelResult &result);
    // The run's end; `runId` empty when nothing was recorded, `recordError` set when the
    // records could not be opened or written.
    void RunFinished(const autocal::RunResult &result, const QString &runId,
                     const QString &recordError);
    // Operator routing: the window asks, then calls Answer.
    void ProbeWanted(uint32_t board, uint32_t channel);

private:
    bool WaitForAnswer(const std::atomic<bool> &abort);

    std::mutex fMutex;
    std::condition_variable fAnswered;
    autocal::Calibration *fRunning = nullptr; // under fMutex
    bool fAbortAsked = false;                 // under fMutex, for the run being set up
    bool fHasAnswer = false;                  // under fMutex
    bool fAnswer = false;                     // under fMutex
};

} // namespace autocalwin
