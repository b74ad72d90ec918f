// harlune-autocal's window: the closed-loop calibration of a board against a bench meter, set
// up, run and recorded in one place. Every device and meter call is made by a RunWorker on a
// thread of its own; the window only shows what it reports.
#pragma once

#include "Procedure.h"
#include "RunWorker.h"

#include <QThread>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class ChannelPlotView;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableWidget;

class AutocalWindow : public QWidget
{
    Q_OBJECT

public:
    // The columns of ChannelTable.
    enum Column
    {
        ChannelColumn,
        VerdictColumn,
        FlashColumn,
        AsFoundColumn,
        AsLeftColumn,
        NoteColumn,
    };
    // The routing kinds, in the order of RoutingCombo.
    enum Routing
    {
        ScannerRouting,
        CommandRouting,
        AskRouting,
    };
    // How many meter resources the meter box remembers.
    static constexpr int RecentMeters = 8;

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
    QComboBox *BoardCombo;
    QPushButton *RedetectButton;
    // Beside the board, shown only when the device library is the simulated bench: every run is
    // then a rehearsal.
    QLabel *SimulatedBenchLabel;
    QComboBox *RangeCombo;
    QWidget *ChannelBox;
    std::vector<QCheckBox *> ChannelChecks; // one a channel of the board chosen
    QComboBox *MeterCombo;
    QPushButton *IdentifyButton;
    QLabel *IdentityLabel;
    QComboBox *RoutingCombo;
    QLineEdit *RoutingEdit;
    QComboBox *MethodCombo;
    QDoubleSpinBox *ToleranceSpin;
    QLineEdit *OperatorEdit;
    QCheckBox *TemperatureCheck;
    QDoubleSpinBox *TemperatureSpin;
    QCheckBox *MeterDueCheck;
    QDateEdit *MeterDueEdit;
    QLineEdit *DatabaseEdit;
    // The run.
    QPushButton *StartButton;
    QPushButton *AbortButton;
    QPushButton *CertificateButton;
    QProgressBar *ProgressBar;
    QTableWidget *ChannelTable;
    ChannelPlotView *PlotView;
    QLabel *StatusLabel;
    // The history.
    QTabWidget *Tabs;
    QTableWidget *HistoryTable;
    QPushButton *RefreshButton;
    QPushButton *HistoryCertificateButton;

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
    void BuildSetup(QGroupBox *group);
    QWidget *BuildRunTab();
    QWidget *BuildHistoryTab();
    void Post(std::function<void()> call);
    void StopWorker();
    void LoadSettings();
    void SaveSettings();
    void RememberMeter(const QString &resource);
    void ShowStatus(const QString &text, bool error);
    void SetRunning(bool running);
    void RebuildChannels();
    void RoutingChanged();
    bool Collect(RunRequest &request, QString &error);
    int RowOf(uint32_t channel) const;
    void ShowPlot();

    void OnDetected(const QVector<DetectedBoard> &boards, const QString &error);
    void OnIdentified(const QString &text, bool ok);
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
    QString fWarning;
    double fRunTolerance = 1.0;
    std::vector<uint32_t> fRunChannels;
    std::map<uint32_t, records::ChannelRecord> fLive; // the points received so far
    QMessageBox *fProbeBox = nullptr;
    QGroupBox *fSetupGroup = nullptr;
    std::vector<QCheckBox *> fChannelBoxes; // MaxChannels of them; ChannelChecks the board's
};
