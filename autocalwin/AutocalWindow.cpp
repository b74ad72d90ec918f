#include "autocalwin/AutocalWindow.h"

#include "autocal/RunText.h"
#include "autocalwin/ChannelPlotView.h"
#include "autocalwin/Colours.h"
#include "autocalwin/HistoryPage.h"
#include "autocalwin/RunForm.h"
#include "autocalwin/SetupPanel.h"
#include "autocalwin/Tables.h"
#include "autocalwin/WindowText.h"
#include "records/Database.h"
#include "records/Recorder.h"
#include "records/Store.h"
#include "report/Certificate.h"
#include "report/ErrorPlot.h"
#include "session/RunSession.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace autocalwin {

namespace {

// The steps of the progress bar over a run.
constexpr int kProgressSteps = 1000;

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

// A point as the plot takes it, as the records keep it.
// The widest of `texts` in `table`'s font.
QString Widest(const QWidget *table, const QStringList &texts)
{
    return *std::max_element(texts.begin(), texts.end(),
                             [table](const QString &a, const QString &b) {
                                 return table->fontMetrics().horizontalAdvance(a) <
                                        table->fontMetrics().horizontalAdvance(b);
                             });
}

// A verdict cell: its words, on its colour.
void ShowVerdict(QTableWidgetItem *cell, autocal::Verdict verdict)
{
    cell->setText(QString::fromUtf8(autocal::VerdictText(verdict)));
    cell->setBackground(VerdictColour(verdict));
    cell->setForeground(VerdictTextColour);
}

QString DefaultCertificateFile(QWidget *parent, const QString &suggested)
{
    QFileDialog dialog(parent, u"Certificate"_s, suggested, u"PDF files (*.pdf)"_s);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix is a PDF file all the same: it gets .pdf, as native save
    // dialogs give it, rather than making a file of that bare name.
    dialog.setDefaultSuffix(u"pdf"_s);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

bool DefaultQuestion(QWidget *parent, const QString &title, const QString &text)
{
    return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
}

} // namespace

AutocalWindow::AutocalWindow(QWidget *parent)
    : QWidget(parent), AskCertificateFile(DefaultCertificateFile), AskQuestion(DefaultQuestion),
      fWorker(new RunWorker)
{
    setWindowTitle(u"harlune-autocal"_s);
    fWorker->moveToThread(&fThread);
    connect(fWorker, &RunWorker::PointMeasured, this, &AutocalWindow::OnPoint);
    connect(fWorker, &RunWorker::ProgressMade, this, &AutocalWindow::OnProgress);
    connect(fWorker, &RunWorker::ChannelFinished, this, &AutocalWindow::OnChannelFinished);
    connect(fWorker, &RunWorker::RunFinished, this, &AutocalWindow::OnRunFinished);
    connect(fWorker, &RunWorker::ProbeWanted, this, &AutocalWindow::OnProbeWanted);
    // What the meter's profile warned of stays on the status line to the run's end.
    connect(fWorker, &RunWorker::RunBegan, this, [this](const QString &, const QStringList &notes) {
        for (const QString &note : notes)
            fWarning += (fWarning.isEmpty() ? QString() : u"\n"_s) + u"warning: "_s + note;
        if (!notes.isEmpty() && fRunning && StatusLabel->text().startsWith(u"Running"_s))
            ShowStatus(u"Running... "_s + fWarning, false);
    });
    fThread.start();

    Tabs = new QTabWidget(this);
    Tabs->addTab(BuildRunTab(), u"Ru&n"_s);
    History = new HistoryPage;
    Tabs->addTab(History, u"&History"_s);
    connect(History, &HistoryPage::RefreshWanted, this, &AutocalWindow::RefreshHistory);
    connect(History, &HistoryPage::CertificateWanted, this, &AutocalWindow::WriteCertificateOf);
    connect(Tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == HistoryTab)
            RefreshHistory();
    });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Tabs);

    Setup->LoadSettings();
    SetRunning(false);
    Redetect();
}

AutocalWindow::~AutocalWindow()
{
    fWorker->Abort();
    StopWorker();
    delete fWorker;
}

QWidget *AutocalWindow::BuildRunTab()
{
    auto *page = new QWidget;
    Setup = new SetupPanel(page);
    connect(Setup->RedetectButton, &QPushButton::clicked, this, &AutocalWindow::Redetect);
    connect(Setup->IdentifyButton, &QPushButton::clicked, this, &AutocalWindow::Identify);
    // What the worker finds of the boards and the meter shows in the set-up group; a detection
    // that failed says why on the status line as well.
    connect(fWorker, &RunWorker::Detected, this,
            [this](const QVector<DetectedBoard> &boards, const QString &error) {
                Setup->ShowBoards(boards);
                if (!error.isEmpty())
                    ShowStatus(u"boards: "_s + error, true);
            });
    connect(fWorker, &RunWorker::Identified, Setup, &SetupPanel::ShowIdentity);

    StartButton = new QPushButton(u"&Start"_s, page);
    StartButton->setAccessibleDescription(u"Calibrates the checked channels"_s);
    AbortButton = new QPushButton(u"A&bort"_s, page);
    AbortButton->setAccessibleDescription(u"Stops the run before its next reading"_s);
    CertificateButton = new QPushButton(u"&Certificate..."_s, page);
    CertificateButton->setAccessibleDescription(u"Writes the last run's certificate as PDF"_s);
    connect(StartButton, &QPushButton::clicked, this, &AutocalWindow::Start);
    connect(AbortButton, &QPushButton::clicked, this, &AutocalWindow::Abort);
    connect(CertificateButton, &QPushButton::clicked, this,
            [this] { WriteCertificateOf(fLastRunId); });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(StartButton);
    buttons->addWidget(AbortButton);
    buttons->addStretch();
    buttons->addWidget(CertificateButton);

    ProgressBar = new QProgressBar(page);
    ProgressBar->setRange(0, kProgressSteps);
    ProgressBar->setValue(0);
    ProgressBar->setAccessibleName(u"Run progress"_s);

    // The verdict beside the channel, where a narrow window still shows it.
    ChannelTable = MakeTable({u"Channel"_s, u"Verdict"_s, u"Flash"_s, u"Worst as-found"_s,
                              u"Worst as-left"_s, u"U"_s, u"TUR"_s},
                             u"Channel results"_s, page);
    ChannelTable->horizontalHeaderItem(UColumn)->setToolTip(
        u"The largest expanded uncertainty of the deciding sweep, in steps"_s);
    ChannelTable->horizontalHeaderItem(TurColumn)->setToolTip(
        u"The test uncertainty ratio of the deciding sweep: the tolerance over its U"_s);
    connect(ChannelTable, &QTableWidget::currentCellChanged, this, [this] { ShowPlot(); });
    // Every column of a row readable at once: the window opens wide enough for the longest
    // text each column can hold, so no row hides behind a scroll bar.
    ChannelTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Every column as wide as its contents: a stretched last column would keep the header's
    // default width as its least, beyond what the room kept for it holds.
    ChannelTable->horizontalHeader()->setStretchLastSection(false);
    QStringList verdicts;
    for (autocal::Verdict v :
         {autocal::Verdict::None, autocal::Verdict::Pass, autocal::Verdict::Fail,
          autocal::Verdict::ConditionalPass, autocal::Verdict::ConditionalFail})
        verdicts.append(QString::fromUtf8(autocal::VerdictText(v)));
    ChannelTable->setMinimumWidth(
        WidthForColumns(ChannelTable, {u"16"_s, Widest(ChannelTable, verdicts),
                                       QString::fromUtf8(FlashWords(autocal::TableState::Unknown)),
                                       u"-9999.99"_s, u"-9999.99"_s, u"1.2e+03"_s, u"9999"_s}));
    PlotView = new ChannelPlotView(page);
    PlotView->setAccessibleName(u"Error plot of the selected channel"_s);
    // Under the table and the plot, the whole width: why the selected channel did not pass,
    // where a long reason takes a line or two instead of widening the table. Its room is kept
    // from the start, so the window does not grow when a channel fails. Tab reaches it, and a
    // screen reader reads its text; hidden while there is none.
    ReasonLabel = new QLabel(page);
    ReasonLabel->setWordWrap(true);
    ReasonLabel->setStyleSheet(ErrorTextStyle());
    ReasonLabel->setAccessibleDescription(u"Why the selected channel did not pass"_s);
    ReasonLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ReasonLabel->setFocusPolicy(Qt::StrongFocus);
    ReasonLabel->setMinimumHeight(2 * ReasonLabel->fontMetrics().lineSpacing());
    QSizePolicy keepRoom = ReasonLabel->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    ReasonLabel->setSizePolicy(keepRoom);
    ReasonLabel->setVisible(false);
    auto *split = new QSplitter(Qt::Horizontal, page);
    split->addWidget(ChannelTable);
    split->addWidget(PlotView);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    StatusLabel = new QLabel(page);
    StatusLabel->setWordWrap(true);
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room from the start for the two lines a run ends with (its summary and its record):
    // a window that grows at the end of a run repaints whole.
    StatusLabel->setMinimumHeight(2 * StatusLabel->fontMetrics().lineSpacing());

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(Setup);
    layout->addLayout(buttons);
    layout->addWidget(ProgressBar);
    layout->addWidget(split, 1);
    layout->addWidget(ReasonLabel);
    layout->addWidget(StatusLabel);
    return page;
}

void AutocalWindow::Post(std::function<void()> call)
{
    if (!fThread.isRunning())
        fThread.start();
    QMetaObject::invokeMethod(fWorker, std::move(call), Qt::QueuedConnection);
}

void AutocalWindow::StopWorker()
{
    fThread.quit();
    fThread.wait();
}

void AutocalWindow::ShowStatus(const QString &text, bool error)
{
    StatusLabel->setText(text);
    StatusLabel->setStyleSheet(error ? ErrorTextStyle() : QString());
}

void AutocalWindow::SetRunning(bool running)
{
    fRunning = running;
    Setup->setEnabled(!running);
    StartButton->setEnabled(!running);
    AbortButton->setEnabled(running);
    CertificateButton->setEnabled(!running && !fLastRunId.isEmpty());
}

int AutocalWindow::PlotChannel() const
{
    const int row = ChannelTable->currentRow();
    return row >= 0 && size_t(row) < fRunChannels.size() ? int(fRunChannels[size_t(row)]) : -1;
}

int AutocalWindow::RowOf(uint32_t channel) const
{
    for (size_t i = 0; i < fRunChannels.size(); ++i)
        if (fRunChannels[i] == channel)
            return int(i);
    return -1;
}

void AutocalWindow::ShowPlot()
{
    const int channel = PlotChannel();
    const QString reason = channel < 0 ? QString() : fReasons[uint32_t(channel)];
    ReasonLabel->setText(reason);
    ReasonLabel->setVisible(!reason.isEmpty());
    if (channel < 0) {
        PlotView->SetData({});
        return;
    }
    records::ChannelRecord record;
    if (auto it = fLive.find(uint32_t(channel)); it != fLive.end())
        record = it->second;
    record.channel = uint32_t(channel);
    report::PlotData data =
        report::ChannelPlot(record, fRunTolerance, fRunRule != metrology::Rule::Simple);
    data.title = u"Channel %1"_s.arg(channel);
    PlotView->SetData(std::move(data));
}

void AutocalWindow::Start()
{
    if (fRunning)
        return;
    RunRequest base;
    base.settings = BaseSettings;
    base.known.station = session::Station();
    base.known.softwareVersion = session::Software();
    auto made = RequestFromForm(Setup->Values(), std::move(base));
    if (!made) {
        ShowStatus(made.Reason(), true);
        return;
    }
    const RunRequest request = std::move(made).Value();
    Setup->RememberMeter(Setup->MeterResource());
    // Written by the worker before the run: flushing the settings file to disk can hold a
    // thread for tens of milliseconds, and the window must not wait for it.
    Post([values = Setup->Remember()] { SetupPanel::Save(values); });
    fWarning.clear();
    const std::string today =
        QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString();
    for (const std::string &warning : session::Warnings(request.known, today))
        fWarning = QString::fromStdString(warning);

    fRunChannels = request.settings.channels;
    fRunTolerance = request.settings.tolerance;
    fRunRule = request.settings.rule;
    fRunMode = request.settings.mode;
    fLive.clear();
    fReasons.clear();
    fLastRunId.clear();
    ChannelTable->setRowCount(0);
    ChannelTable->setRowCount(int(fRunChannels.size()));
    for (size_t i = 0; i < fRunChannels.size(); ++i) {
        const int row = int(i);
        for (int c = ChannelColumn; c < ColumnCount; ++c)
            ChannelTable->setItem(row, c, Cell(QString()));
        ChannelTable->item(row, ChannelColumn)->setText(QString::number(fRunChannels[i]));
        ChannelTable->item(row, FlashColumn)->setText(u"waiting"_s);
    }
    ChannelTable->setCurrentCell(0, ChannelColumn);
    ProgressBar->setValue(0);
    ProgressBar->setFormat(u"%p%"_s);
    ShowStatus(fWarning.isEmpty() ? u"Running..."_s : u"Running... "_s + fWarning, false);
    SetRunning(true);
    fWorker->Arm();
    RunWorker *worker = fWorker;
    Post([worker, request] { worker->Start(request); });
}

void AutocalWindow::Abort()
{
    if (!fRunning)
        return;
    ShowStatus(u"Stopping..."_s, false);
    fWorker->Abort();
    if (fProbeBox)
        fProbeBox->reject();
}

void AutocalWindow::Redetect()
{
    Setup->BeginDetection();
    RunWorker *worker = fWorker;
    Post([worker] { worker->Detect(); });
}

void AutocalWindow::Identify()
{
    if (!Setup->BeginIdentify())
        return;
    RunWorker *worker = fWorker;
    const QString resource = Setup->MeterResource();
    const QString adapter = Setup->GpibAdapter();
    const int timeoutMs = int(BaseSettings.meterOptions.timeout.count());
    Post([worker, resource, adapter, timeoutMs] { worker->Identify(resource, adapter, timeoutMs); });
}

void AutocalWindow::OnPoint(const autocal::Point &p)
{
    records::ChannelRecord &record = fLive[p.channel];
    record.channel = p.channel;
    record.points.push_back(records::RecordOf(p));
    if (int(p.channel) == PlotChannel() &&
        (p.phase == autocal::Phase::AsFound || p.phase == autocal::Phase::AsLeft))
        ShowPlot();
}

void AutocalWindow::OnProgress(const autocal::Progress &p)
{
    ProgressBar->setValue(int(std::clamp(p.fraction, 0.0, 1.0) * kProgressSteps + 0.5));
    // Nothing about the time left until the run has a pace of its own.
    const std::optional<std::chrono::milliseconds> left = TimeLeft(p);
    ProgressBar->setFormat(left ? u"%p% - about "_s + Q(autocal::DurationText(*left)) + u" left"_s
                                : u"%p%"_s);
    const int row = RowOf(p.channel);
    if (row >= 0 && ChannelTable->item(row, VerdictColumn)->text().isEmpty())
        ChannelTable->item(row, FlashColumn)
            ->setText(QString::fromUtf8(autocal::PhaseName(p.phase)) + u"..."_s);
}

void AutocalWindow::OnChannelFinished(const autocal::ChannelResult &r)
{
    const int row = RowOf(r.channel);
    if (row < 0)
        return;
    ChannelTable->item(row, FlashColumn)->setText(QString::fromUtf8(FlashWords(r.state)));
    ChannelTable->item(row, AsFoundColumn)->setText(Q(autocal::StepsText(r.worstAsFound)));
    ChannelTable->item(row, AsLeftColumn)->setText(Q(autocal::StepsText(r.worstAsLeft)));
    const std::optional<double> u = DecidingU(r, fRunMode);
    ChannelTable->item(row, UColumn)->setText(u ? Q(autocal::StepsNumberText(*u, 2)) : QString());
    ChannelTable->item(row, TurColumn)->setText(r.tur ? Q(autocal::TurText(*r.tur)) : QString());
    QTableWidgetItem *verdict = ChannelTable->item(row, VerdictColumn);
    ShowVerdict(verdict, r.verdict);
    // The plot is drawn from the channel's result from now on: its points are the engine's,
    // each with the uncertainty worked out at the channel's end.
    records::ChannelRecord &record = fLive[r.channel];
    record.channel = r.channel;
    record.points.clear();
    for (const autocal::Point &p : r.points)
        record.points.push_back(records::RecordOf(p));
    const QString reason = Q(ChannelReasonLine(r));
    fReasons[r.channel] = reason;
    verdict->setToolTip(reason);
    verdict->setData(Qt::AccessibleDescriptionRole, reason);
    if (row == ChannelTable->currentRow())
        ShowPlot();
}

void AutocalWindow::OnRunFinished(const autocal::RunResult &result, const QString &runId,
                                  const QString &recordError)
{
    if (fProbeBox)
        fProbeBox->reject();
    // The channels the run did not reach: those it says were not started, and every one of a
    // run that could not start.
    for (int row = 0; row < ChannelTable->rowCount(); ++row) {
        if (!ChannelTable->item(row, VerdictColumn)->text().isEmpty())
            continue;
        ChannelTable->item(row, FlashColumn)->setText(u"not started"_s);
        ShowVerdict(ChannelTable->item(row, VerdictColumn), autocal::Verdict::None);
    }
    if (result.status == autocal::RunStatus::Complete)
        ProgressBar->setValue(ProgressBar->maximum());
    ProgressBar->setFormat(u"%p%"_s);

    QStringList lines{Q(RunEndLine(result, fRunChannels.size()))};
    if (!recordError.isEmpty())
        lines.append(recordError);
    if (!runId.isEmpty())
        lines.append(u"record: run "_s + runId);
    if (!fWarning.isEmpty())
        lines.append(fWarning);
    fLastRunId = runId;
    ShowStatus(lines.join(u'\n'), !result.AllPassed() || !recordError.isEmpty());
    SetRunning(false);
    // The first channel that failed, conditionally or not, is shown, its reason under its plot.
    for (const autocal::ChannelResult &c : result.channels)
        if (c.verdict == autocal::Verdict::Fail || c.verdict == autocal::Verdict::ConditionalFail) {
            ChannelTable->setCurrentCell(RowOf(c.channel), ChannelColumn);
            break;
        }
    ShowPlot();
    if (Tabs->currentIndex() == HistoryTab)
        RefreshHistory();
    if (fClosePending) {
        fClosePending = false;
        close();
    }
}

void AutocalWindow::OnProbeWanted(uint32_t board, uint32_t channel)
{
    QMessageBox box(
        QMessageBox::Question, u"Move the probe"_s,
        u"Move the meter's probe to channel %1 of board %2, then press Continue."_s.arg(channel)
            .arg(board),
        QMessageBox::NoButton, this);
    QPushButton *goOn = box.addButton(u"&Continue"_s, QMessageBox::AcceptRole);
    box.addButton(u"S&top"_s, QMessageBox::RejectRole);
    box.setDefaultButton(goOn);
    fProbeBox = &box;
    box.exec();
    fProbeBox = nullptr;
    fWorker->Answer(box.clickedButton() == goOn);
}

void AutocalWindow::RefreshHistory()
{
    if (QString error; !History->Refresh(Setup->Database(), error))
        ShowStatus(u"records: "_s + error, true);
}

bool AutocalWindow::WriteCertificateOf(const QString &runId)
{
    if (runId.isEmpty())
        return false;
    records::DatabaseTarget target;
    records::Store store;
    records::RunRecord run;
    QString error;
    if (!records::ParseDatabase(Setup->Database(), target, error) || !store.Open(target, error) ||
        !store.LoadRun(runId, run, error)) {
        ShowStatus(u"records: "_s + error, true);
        return false;
    }
    const QString suggested =
        QDir(QDir::homePath()).filePath(u"certificate-"_s + runId.left(8) + u".pdf"_s);
    const QString fileName = AskCertificateFile(this, suggested);
    if (fileName.isEmpty())
        return false;
    if (!report::WriteCertificate(run, fileName, error)) {
        ShowStatus(error, true);
        return false;
    }
    ShowStatus(
        u"certificate of run %1 written to %2"_s.arg(runId, QDir::toNativeSeparators(fileName)),
        false);
    return true;
}

void AutocalWindow::closeEvent(QCloseEvent *event)
{
    if (fRunning) {
        event->ignore();
        if (fClosePending)
            return;
        if (!AskQuestion(this, u"harlune-autocal"_s,
                         u"A run is in progress. Abort it and close the window?"_s))
            return;
        fClosePending = true;
        Abort();
        return;
    }
    SetupPanel::Save(Setup->Remember());
    StopWorker();
    event->accept();
}

} // namespace autocalwin
