// harlune-autocal's window: the closed-loop calibration of a board against a bench meter, set
// up, run and recorded in one place. Every device and meter call is made by a RunWorker on a
// thread of its own; the window only shows what it reports.
#pragma once

#include "autocal/Calibration.h"
#include "autocalwin/RunWorker.h"

#include <QThread>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace autocalwin {

class ChannelPlotView;
class HistoryPage;
class SetupPanel;

class AutocalWindow : public QWidget
{
    Q_OBJECT

public:
    // The pages of Tabs.
    enum Tab
    {
        RunTab,
        HistoryTab,
    };
    // The columns of ChannelTable. Why a channel did not pass is ReasonLabel's, under the
    // table, and its verdict cell's tool tip. U and TUR are the deciding sweep's (blank when
    // not evaluated).
    enum Column
    {
        ChannelColumn,
        VerdictColumn,
        FlashColumn,
        AsFoundColumn,
        AsLeftColumn,
        UColumn,
        TurColumn,
        ColumnCount
    };

    explicit AutocalWindow(QWidget *parent = nullptr);
    ~AutocalWindow() override;

    // The engine's settings a run starts from; the set-up group fills in the board, range,
    // channels, meter, routing, method and tolerance. (The settle pauses, the sweep's points
    // and the meter's timeout stay as they are here.)
    autocal::Settings BaseSettings;

    // Seams: the file a certificate is written to (empty: cancelled), and a yes/no question.
    std::function<QString(QWidget *parent, const QString &suggested)> AskCertificateFile;
    std::function<bool(QWidget *parent, const QString &title, const QString &text)> AskQuestion;

    // The set-up group.
    SetupPanel *Setup;
    // The run.
    QPushButton *StartButton;
    QPushButton *AbortButton;
    QPushButton *CertificateButton;
    QProgressBar *ProgressBar;
    QTableWidget *ChannelTable;
    ChannelPlotView *PlotView;
    // Under the table and the plot: why the selected channel did not pass; hidden when there is
    // no reason.
    QLabel *ReasonLabel;
    QLabel *StatusLabel;
    // The pages, and the history.
    QTabWidget *Tabs;
    HistoryPage *History;

    bool Running() const { return fRunning; }
    // The worker's thread is running (it stops when the window closes).
    bool WorkerRunning() const { return fThread.isRunning(); }
    // The id of the last run recorded; empty when none was.
    const QString &LastRunId() const { return fLastRunId; }
    // The channel whose plot PlotView shows; -1 when none.
    int PlotChannel() const;

    void Start();
    void Abort();
    void Redetect();
    void Identify();
    void RefreshHistory();
    // Writes the certificate of the run `runId` to the file AskCertificateFile gives.
    bool WriteCertificateOf(const QString &runId);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *BuildRunTab();
    void Post(std::function<void()> call);
    void StopWorker();
    void ShowStatus(const QString &text, bool error);
    void SetRunning(bool running);
    int RowOf(uint32_t channel) const;
    void ShowPlot();

    void OnPoint(const autocal::Point &point);
    void OnProgress(const autocal::Progress &progress);
    void OnChannelFinished(const autocal::ChannelResult &result);
    void OnRunFinished(const autocal::RunResult &result, const QString &runId,
                       const QString &recordError);
    void OnProbeWanted(uint32_t board, uint32_t channel);

    QThread fThread;
    RunWorker *fWorker;
    bool fRunning = false;
    bool fClosePending = false;
    QString fLastRunId;
    QString fWarning; // the run's warnings, one a line
    double fRunTolerance = 1.0;
    metrology::Rule fRunRule = metrology::Rule::Simple; // the guard band is drawn by the rule
    autocal::Mode fRunMode = autocal::Mode::Calibrate;
    std::vector<uint32_t> fRunChannels;
    // The points received so far; at a channel's end, its result's.
    std::map<uint32_t, records::ChannelRecord> fLive;
    std::map<uint32_t, QString> fReasons; // why a channel did not pass
    QMessageBox *fProbeBox = nullptr;
};

} // namespace autocalwin
