// The calibration window driven as a user drives it: the simulated bench's library bound
// through the program's boundary, a bench meter (pellux-sim meter) on a loopback port, and
// records in the test's own data folder.
#include "autocalwin/AutocalWindow.h"
#include "autocalwin/ChannelPlotView.h"
#include "autocalwin/Colours.h"
#include "device/DeviceLibrary.h"
#include "autocalwin/HistoryPage.h"
#include "autocalwin/SetupPanel.h"
#include "records/Store.h"
#include "tests/support/Accessibility.h"
#include "tests/support/TestSystem.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using namespace autocalwin;

namespace {

// A run on the bench takes seconds; a stuck one fails the test instead of the timeout.
constexpr int kRunTimeoutMs = 60000;
// The channels of the board every test starts with (PELLUX_SIM_BOARDS 0=0x8076).
constexpr int kChannels = 4;

// pellux-sim meter on a loopback port, noiseless and without integration time, stopped with
// the test.
class BenchMeter
{
public:
    explicit BenchMeter(const QStringList &more = {})
    {
        fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fProcess.start(QStringLiteral(PELLUX_SIM_PATH),
                       QStringList{u"meter"_s, u"--listen"_s, u"127.0.0.1:0"_s, u"--noise-uv"_s,
                                   u"0"_s, u"--time-scale"_s, u"0"_s} +
                           more);
        QByteArray line;
        QElapsedTimer timer;
        timer.start();
        while (!line.contains('\n') && timer.elapsed() < 10000 && fProcess.waitForReadyRead(10000))
            line += fProcess.readAllStandardOutput();
        fPort = QString::fromLatin1(line.left(line.indexOf('\n'))).trimmed();
    }
    ~BenchMeter() { EndProcess(fProcess); }

    QString Resource() const { return u"TCPIP::127.0.0.1::"_s + fPort + u"::SOCKET"_s; }
    bool Started() const { return !fPort.isEmpty(); }
    const QString &Port() const { return fPort; }

private:
    QProcess fProcess;
    QString fPort;
};

int Sim(const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(PELLUX_SIM_PATH), arguments);
    p.waitForFinished(30000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString Cell(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

// The message box on show, whether or not it is the active window (a window manager, or the
// offscreen screen's size, decides that).
QMessageBox *ShownMessageBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Clicks the button captioned `caption` on the message box as soon as one shows; queued
// before the action that opens it.
void AnswerModal(const QString &caption, QString *text = nullptr)
{
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [caption, text, poll] {
        QMessageBox *box = ShownMessageBox();
        if (!box) {
            QTimer::singleShot(20, *poll);
            return;
        }
        if (text)
            *text = box->text();
        for (QAbstractButton *b : box->buttons())
            if (b->text() == caption) {
                b->click();
                return;
            }
        box->reject();
    };
    QTimer::singleShot(0, *poll);
}

// Every column of `table` whole, no horizontal scroll bar.
void EveryColumnWhole(QTableWidget *table)
{
    QApplication::processEvents();
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    QVERIFY2(table->horizontalHeader()->length() <= table->viewport()->width(),
             qPrintable(u"%1 > %2"_s.arg(table->horizontalHeader()->length())
                            .arg(table->viewport()->width())));
}

} // namespace

class AutocalWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void calibratesTheWholeBoard_data();
    void calibratesTheWholeBoard();
    void abortStopsBeforeTheNextChannel();
    void theMetersNotesShowOnTheStatusLineAndStayWithTheRun();
    void closingDuringARunAsksFirst_data();
    void closingDuringARunAsksFirst();
    void operatorMovesTheProbe_data();
    void operatorMovesTheProbe();
    void theOpeningSizeShowsEveryColumnAndWhyAChannelFailed();
    void nonBinaryRunShowsUTurAndTheOutcome_data();
    void nonBinaryRunShowsUTurAndTheOutcome();
    void aRunTheEngineRefusesSaysWhy_data();
    void aRunTheEngineRefusesSaysWhy();
    void timeLeftWaitsForTheRunsOwnPace();
    void errorsShowInTheWindowAndLeaveFlashAlone_data();
    void errorsShowInTheWindowAndLeaveFlashAlone();
    void redetectListsTheAttachedBoards_data();
    void redetectListsTheAttachedBoards();
    void identifyShowsWhatTheMeterAnswered_data();
    void identifyShowsWhatTheMeterAnswered();
    void settingsAreRemembered();
    void everyControlIsReachedByTabWithAName();
    void theSimulatedBenchIsSaidBesideTheBoard_data();
    void theSimulatedBenchIsSaidBesideTheBoard();

private:
    // A new window on the bench, quick (no settle pauses), shown, with its board detected.
    std::unique_ptr<AutocalWindow> NewWindow();
    // Sets up a run of board 0 on `meter` as the user does: range, meter typed.
    void SetUp(AutocalWindow &w, const QString &range, const QString &resource);
    // A run of board 0 on `resource` started with the Start button, each flash action pausing
    // `settle` so that the run is seen under way; false when it did not start.
    bool StartPausingRun(AutocalWindow &w, std::chrono::milliseconds settle,
                         const QString &resource);
    // The run started with the Start button; waits for its end.
    bool RunToEnd(AutocalWindow &w, int timeoutMs = kRunTimeoutMs);
    QStringList Log() const;
    QStringList FlashCalls() const;
    records::RunRecord Recorded(const QString &runId);

    QTemporaryDir fConfig;
    std::unique_ptr<QTemporaryDir> fFolder;
    QString fRecords; // the records database of this test, as the window takes it
};

void AutocalWindowTest::initTestCase()
{
    const platform::Result<void> bound = device::BindDeviceLibrary(PELLUX_LIBRARY_PATH);
    QVERIFY2(bound, bound ? "" : bound.Reason().c_str());
    // The window's settings go to a file in a folder of this test run (set before any
    // QSettings is made).
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, fConfig.path());
    QApplication::setOrganizationName(u"harlune-cal"_s);
    QApplication::setApplicationName(u"harlune-autocal-test"_s);
}

void AutocalWindowTest::init()
{
    fFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(fFolder->isValid());
    SetVariable("PELLUX_SIM_STATE", fFolder->filePath(u"state"_s).toLocal8Bit().constData());
    SetVariable("PELLUX_SIM_LOG", fFolder->filePath(u"calls.log"_s).toLocal8Bit().constData());
    SetVariable("PELLUX_SIM_BOARDS", "0=0x8076");
    SetVariable("PELLUX_SIM_FAIL", nullptr);
    // Each test starts from a window nobody has used.
    QSettings().clear();
    // The records of this test, in a folder of its own.
    fRecords = RecordsInFolder(fFolder->filePath(u"data"_s));
}

void AutocalWindowTest::cleanup()
{
    fFolder.reset();
}

std::unique_ptr<AutocalWindow> AutocalWindowTest::NewWindow()
{
    auto w = std::make_unique<AutocalWindow>();
    w->BaseSettings.settle = std::chrono::milliseconds(0);
    w->BaseSettings.pointSettle = std::chrono::milliseconds(0);
    w->show();
    // Accelerators reach the active window only.
    QApplication::setActiveWindow(w.get());
    [&] { QVERIFY(QTest::qWaitForWindowActive(w.get())); }();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(int(w->Setup->ChannelChecks.size()) == kChannels, 10000); }();
    return w;
}

void AutocalWindowTest::SetUp(AutocalWindow &w, const QString &range, const QString &resource)
{
    w.Setup->BoardCombo->setCurrentIndex(w.Setup->BoardCombo->findData(0u));
    w.Setup->RangeCombo->setCurrentIndex(w.Setup->RangeCombo->findText(range));
    w.Setup->MeterCombo->lineEdit()->clear();
    QTest::keyClicks(w.Setup->MeterCombo->lineEdit(), resource);
    w.Setup->DatabaseEdit->clear();
    QTest::keyClicks(w.Setup->DatabaseEdit, fRecords);
}

bool AutocalWindowTest::StartPausingRun(AutocalWindow &w, std::chrono::milliseconds settle,
                                        const QString &resource)
{
    w.BaseSettings.settle = settle;
    SetUp(w, u"0-5V"_s, resource);
    QTest::mouseClick(w.StartButton, Qt::LeftButton);
    return w.Running();
}

bool AutocalWindowTest::RunToEnd(AutocalWindow &w, int timeoutMs)
{
    QTest::mouseClick(w.StartButton, Qt::LeftButton);
    QElapsedTimer timer;
    timer.start();
    while (w.Running() && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    return !w.Running();
}

QStringList AutocalWindowTest::Log() const
{
    QFile file(fFolder->filePath(u"calls.log"_s));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList AutocalWindowTest::FlashCalls() const
{
    QStringList calls;
    for (const QString &line : Log())
        if (line.startsWith(u"DACSetChannelCal "_s) ||
            line.startsWith(u"PELLUX_FlashEraseSector "_s))
            calls.append(line);
    return calls;
}

records::RunRecord AutocalWindowTest::Recorded(const QString &runId)
{
    records::DatabaseTarget target;
    QString error;
    records::Store store;
    records::RunRecord run;
    if (!records::ParseDatabase(fRecords, target, error) || !store.Open(target, error) ||
        !store.LoadRun(runId, run, error))
        qWarning("records: %s", qPrintable(error));
    return run;
}

// --- a whole board ---------------------------------------------------------------------

void AutocalWindowTest::calibratesTheWholeBoard_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<bool>("byKey"); // Alt+S, or a click on Start
    QTest::newRow("0-5V clicked") << u"0-5V"_s << false;
    QTest::newRow("±10V by Alt+S") << u"±10V"_s << true;
}

void AutocalWindowTest::calibratesTheWholeBoard()
{
    QFETCH(QString, range);
    QFETCH(bool, byKey);
    BenchMeter meter;
    QVERIFY(meter.Started());
    auto w = NewWindow();
    SetUp(*w, range, meter.Resource());

    if (byKey) {
        QTest::keyClick(w.get(), Qt::Key_S, Qt::AltModifier);
        // The accelerator's click comes a moment later.
        QTRY_VERIFY_WITH_TIMEOUT(w->Running() || !w->LastRunId().isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kRunTimeoutMs);
    } else {
        QVERIFY(RunToEnd(*w));
    }

    QCOMPARE(w->ChannelTable->rowCount(), kChannels);
    for (int row = 0; row < kChannels; ++row) {
        QCOMPARE(Cell(w->ChannelTable, row, AutocalWindow::ChannelColumn), QString::number(row));
        QCOMPARE(Cell(w->ChannelTable, row, AutocalWindow::VerdictColumn), u"pass"_s);
        QCOMPARE(Cell(w->ChannelTable, row, AutocalWindow::FlashColumn),
                 u"new table; as-left measured"_s);
        QCOMPARE(w->ChannelTable->item(row, AutocalWindow::VerdictColumn)->background().color(),
                 PassColour);
    }
    QCOMPARE(w->ProgressBar->value(), w->ProgressBar->maximum());
    QVERIFY2(w->StatusLabel->text().startsWith(u"complete: 4 of 4 channels passed"_s),
             qPrintable(w->StatusLabel->text()));

    // The plot follows the selected row: as-found and as-left, 17 points each.
    w->ChannelTable->setCurrentCell(2, AutocalWindow::ChannelColumn);
    QCOMPARE(w->PlotChannel(), 2);
    QCOMPARE(w->PlotView->PointCount(), size_t(34));

    // The records hold the run, every channel passed.
    QVERIFY(!w->LastRunId().isEmpty());
    const records::RunRecord run = Recorded(w->LastRunId());
    QCOMPARE(QString::fromStdString(run.status), u"complete"_s);
    QCOMPARE(QString::fromUtf8(run.range), range);
    QCOMPARE(run.channels.size(), size_t(4));
    for (const records::ChannelRecord &c : run.channels)
        QCOMPARE(QString::fromStdString(c.verdict), u"pass"_s);
    QCOMPARE(QString::fromStdString(run.meterResource), meter.Resource());
    QCOMPARE(QString::fromStdString(run.routing), u"scanner"_s);
    QCOMPARE(run.simulatedBench, std::optional<bool>(true));

    // The certificate, to the file the seam gives.
    const QString pdf = fFolder->filePath(u"certificate.pdf"_s);
    QString suggested;
    w->AskCertificateFile = [&](QWidget *, const QString &s) {
        suggested = s;
        return pdf;
    };
    QVERIFY(w->CertificateButton->isEnabled());
    QTest::mouseClick(w->CertificateButton, Qt::LeftButton);
    QVERIFY2(QFile::exists(pdf), qPrintable(w->StatusLabel->text()));
    QVERIFY(suggested.endsWith(u".pdf"_s));
    const QString pdftotext = QStandardPaths::findExecutable(u"pdftotext"_s);
    if (!pdftotext.isEmpty()) {
        QProcess p;
        p.start(pdftotext, {pdf, u"-"_s});
        QVERIFY(p.waitForFinished(30000));
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(w->LastRunId()));
    }

    // The history lists the run; its certificate is written from there too.
    w->Tabs->setCurrentIndex(AutocalWindow::HistoryTab);
    QCOMPARE(w->History->HistoryTable->rowCount(), 1);
    QCOMPARE(
        w->History->HistoryTable->item(0, HistoryPage::RunColumn)->data(Qt::UserRole).toString(),
        w->LastRunId());
    QCOMPARE(Cell(w->History->HistoryTable, 0, HistoryPage::StatusColumn), u"complete"_s);
    QCOMPARE(Cell(w->History->HistoryTable, 0, HistoryPage::BenchColumn), u"simulated bench"_s);
    QCOMPARE(Cell(w->History->HistoryTable, 0, HistoryPage::RuleColumn), u"simple"_s);
    QFile::remove(pdf);
    QTest::mouseClick(w->History->HistoryCertificateButton, Qt::LeftButton);
    QVERIFY(QFile::exists(pdf));
}

// --- stopping a run ----------------------------------------------------------------------

void AutocalWindowTest::abortStopsBeforeTheNextChannel()
{
    BenchMeter meter;
    QVERIFY(meter.Started());
    auto w = NewWindow();
    // The second channel is still running when Abort comes.
    QVERIFY(StartPausingRun(*w, std::chrono::milliseconds(400), meter.Resource()));
    QVERIFY(!w->StartButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!Cell(w->ChannelTable, 0, AutocalWindow::VerdictColumn).isEmpty(),
                             kRunTimeoutMs);
    QVERIFY(w->AbortButton->isEnabled());
    // The plot of the selected row shows the points as they come: channel 0's two sweeps.
    QCOMPARE(w->PlotChannel(), 0);
    QCOMPARE(w->PlotView->PointCount(), size_t(34));

    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(w->AbortButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), 5000);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

    QCOMPARE(Cell(w->ChannelTable, 0, AutocalWindow::VerdictColumn), u"pass"_s);
    QCOMPARE(Cell(w->ChannelTable, 1, AutocalWindow::VerdictColumn), u"not decided"_s);
    for (int row : {2, 3})
        QCOMPARE(Cell(w->ChannelTable, row, AutocalWindow::FlashColumn), u"not started"_s);
    QVERIFY2(w->StatusLabel->text().startsWith(u"aborted: 1 of 4 channels passed, 2 not started"_s),
             qPrintable(w->StatusLabel->text()));
    QVERIFY(w->StartButton->isEnabled());

    const records::RunRecord run = Recorded(w->LastRunId());
    QCOMPARE(QString::fromStdString(run.status), u"aborted"_s);
    QCOMPARE(run.channels.size(), size_t(2));
    // Nothing reached channels 2 and 3.
    for (const QString &line : Log())
        QVERIFY2(!line.startsWith(u"DACSetChannelCal 0 2 "_s) &&
                     !line.startsWith(u"DACSetChannelCal 0 3 "_s),
                 qPrintable(line));
}

// A meter the program has no profile of: what its choice warned of shows on the status line
// from the run's start to its end, and the records keep it.
void AutocalWindowTest::theMetersNotesShowOnTheStatusLineAndStayWithTheRun()
{
    BenchMeter meter({u"--model"_s, u"DVM-9"_s});
    QVERIFY(meter.Started());
    auto w = NewWindow();
    const QString note =
        u"no profile for the harlune-cal DVM-9: it is driven with the generic SCPI commands"_s;
    QVERIFY(StartPausingRun(*w, std::chrono::milliseconds(200), meter.Resource()));
    QTRY_VERIFY_WITH_TIMEOUT(w->StatusLabel->text() == u"Running... warning: "_s + note,
                             kRunTimeoutMs);
    QVERIFY(w->Running());
    QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kRunTimeoutMs);
    const QString text = w->StatusLabel->text();
    QVERIFY2(text.startsWith(u"complete: 4 of 4 channels passed"_s) &&
                 text.endsWith(u"\nwarning: "_s + note),
             qPrintable(text));
    const records::RunRecord run = Recorded(w->LastRunId());
    QCOMPARE(QString::fromStdString(run.meterProfile), u"generic SCPI"_s);
    QCOMPARE(run.meterNotes, std::vector<std::string>{note.toStdString()});
}

void AutocalWindowTest::closingDuringARunAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes: aborted, recorded, closed") << true;
    QTest::newRow("no: the run goes on") << false;
}

void AutocalWindowTest::closingDuringARunAsksFirst()
{
    QFETCH(bool, yes);
    BenchMeter meter;
    QVERIFY(meter.Started());
    auto w = NewWindow();
    w->BaseSettings.settle = std::chrono::milliseconds(200);
    int asked = 0;
    w->AskQuestion = [&](QWidget *, const QString &, const QString &) {
        ++asked;
        return yes;
    };
    SetUp(*w, u"0-10V"_s, meter.Resource());
    QTest::mouseClick(w->StartButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->ProgressBar->value() > 0, kRunTimeoutMs);

    w->close();
    QCOMPARE(asked, 1);
    if (yes) {
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 5000);
        QVERIFY(!w->Running());
        QVERIFY(!w->WorkerRunning());
        const records::RunRecord run = Recorded(w->LastRunId());
        QCOMPARE(QString::fromStdString(run.status), u"aborted"_s);
    } else {
        QVERIFY(w->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kRunTimeoutMs);
        QCOMPARE(QString::fromStdString(Recorded(w->LastRunId()).status), u"complete"_s);
        // With no run, the window closes without a question.
        w->close();
        QCOMPARE(asked, 1);
        QVERIFY(!w->isVisible());
        QVERIFY(!w->WorkerRunning());
    }
}

// --- operator routing --------------------------------------------------------------------

void AutocalWindowTest::operatorMovesTheProbe_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("flash");
    QTest::addColumn<bool>("written");
    QTest::newRow("continue") << u"&Continue"_s << u"pass"_s << u"new table; as-left measured"_s
                              << true;
    QTest::newRow("stop") << u"S&top"_s << u"not decided"_s << u"unchanged"_s << false;
}

void AutocalWindowTest::operatorMovesTheProbe()
{
    QFETCH(QString, answer);
    QFETCH(QString, verdict);
    QFETCH(QString, flash);
    QFETCH(bool, written);
    BenchMeter meter;
    QVERIFY(meter.Started());
    QCOMPARE(Sim({u"probe"_s, u"0"_s, u"0"_s}), 0);
    auto w = NewWindow();
    SetUp(*w, u"0-5V"_s, meter.Resource());
    w->Setup->RoutingCombo->setCurrentIndex(AskRouting);
    QVERIFY(!w->Setup->RoutingEdit->isEnabled());
    for (size_t c = 1; c < w->Setup->ChannelChecks.size(); ++c)
        QTest::keyClick(w->Setup->ChannelChecks[c], Qt::Key_Space);

    QString asked;
    AnswerModal(answer, &asked);
    QVERIFY(RunToEnd(*w));
    QCOMPARE(asked, u"Move the meter's probe to channel 0 of board 0, then press Continue."_s);
    QCOMPARE(w->ChannelTable->rowCount(), 1);
    QCOMPARE(Cell(w->ChannelTable, 0, AutocalWindow::VerdictColumn), verdict);
    QCOMPARE(Cell(w->ChannelTable, 0, AutocalWindow::FlashColumn), flash);
    QCOMPARE(!FlashCalls().isEmpty(), written);
    QCOMPARE(QString::fromStdString(Recorded(w->LastRunId()).routing), u"ask"_s);
}

// --- at the size the window opens with --------------------------------------------------

// A run in which channel 1 fails with a long reason (its scanner channel is channel 0's, so
// the meter does not follow it). At the size the window opens with, every column of the
// results shows without a scroll bar, the flash column says what the flash holds (no verdict),
// the end line does not sound like success, the failed channel is shown with its reason whole
// under the table, and the History tab shows the run's start whole.
void AutocalWindowTest::theOpeningSizeShowsEveryColumnAndWhyAChannelFailed()
{
    BenchMeter meter;
    QVERIFY(meter.Started());
    auto w = NewWindow();
    const QSize opening = w->size();
    SetUp(*w, u"0-5V"_s, meter.Resource());
    QTest::keyClicks(w->Setup->RoutingEdit, u"101,101,103,104"_s);
    QVERIFY(RunToEnd(*w));
    // Nothing widened the window to make room.
    QCOMPARE(w->width(), opening.width());

    QTableWidget *table = w->ChannelTable;
    for (int row = 0; row < kChannels; ++row) {
        QCOMPARE(Cell(table, row, AutocalWindow::VerdictColumn), row == 1 ? u"fail"_s : u"pass"_s);
        QCOMPARE(Cell(table, row, AutocalWindow::FlashColumn),
                 row == 1 ? u"unchanged"_s : u"new table; as-left measured"_s);
    }
    QVERIFY2(w->StatusLabel->text().startsWith(
                 u"finished: 3 of 4 channels passed; channel 1 failed\n"_s),
             qPrintable(w->StatusLabel->text()));

    // The failed channel is shown, and why it failed, whole, inside the window.
    QCOMPARE(w->PlotChannel(), 1);
    QLabel *reason = w->ReasonLabel;
    QVERIFY(reason->isVisible());
    QVERIFY2(reason->text().startsWith(
                 u"Channel 1 failed: the meter does not follow channel 1 (it read "_s),
             qPrintable(reason->text()));
    QTRY_VERIFY(reason->height() >= reason->heightForWidth(reason->width()));
    QVERIFY(w->rect().contains(QRect(reason->mapTo(w.get(), QPoint(0, 0)), reason->size())));
    QCOMPARE(table->item(1, AutocalWindow::VerdictColumn)->toolTip(), reason->text());
    // Tab reaches it from the table, and a screen reader reads it.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), reason);
    QCOMPARE(AccessibleText(reason), reason->text());
    EveryColumnWhole(table);
    // A channel that passed has no reason to show.
    table->setCurrentCell(2, AutocalWindow::ChannelColumn);
    QVERIFY(!reason->isVisible());

    // The History tab: the start time whole, each column as wide as its contents.
    w->Tabs->setCurrentIndex(AutocalWindow::HistoryTab);
    QTableWidget *history = w->History->HistoryTable;
    QTRY_VERIFY(history->isVisible());
    QCOMPARE(history->rowCount(), 1);
    QApplication::processEvents();
    const int startWidth = history->columnWidth(HistoryPage::StartColumn);
    QVERIFY2(startWidth > history->fontMetrics().horizontalAdvance(u"2026-12-16T08:04:22.123Z"_s),
             qPrintable(QString::number(startWidth)));
    QVERIFY(!history->horizontalScrollBar()->isVisible());
    const int last = HistoryPage::RuleColumn;
    const QAbstractItemView *view = history; // sizeHintForColumn is public there
    QVERIFY(history->columnWidth(last) <=
            std::max(view->sizeHintForColumn(last),
                     history->horizontalHeader()->sectionSizeHint(last)));
}

// --- how the points are judged -----------------------------------------------------------

// A non-binary run on the bench meter, whose figures the program knows: each channel's
// verdict in its words and on its colour, the deciding sweep's U and TUR beside it, the status
// line and the records saying the same. The bench's as-left errors are about half a step and
// its U about one step, so the tolerance picks the outcome.
void AutocalWindowTest::nonBinaryRunShowsUTurAndTheOutcome_data()
{
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("reason"); // of channel 0, under the table; empty: none
    QTest::newRow("pass") << 2.0 << u"pass"_s << u"complete: 4 of 4 channels passed"_s << QString();
    QTest::newRow("conditional pass")
        << 1.0 << u"conditional pass"_s << u"complete: 4 of 4 channels passed"_s << QString();
    QTest::newRow("conditional fail")
        << 0.5 << u"conditional fail"_s
        << u"finished: 0 of 4 channels passed; channels 0, 1, 2 and 3 failed"_s
        << u"Channel 0 failed conditionally: as-left error "_s;
}

void AutocalWindowTest::nonBinaryRunShowsUTurAndTheOutcome()
{
    QFETCH(double, tolerance);
    QFETCH(QString, verdict);
    QFETCH(QString, status);
    QFETCH(QString, reason);
    BenchMeter meter;
    QVERIFY(meter.Started());
    auto w = NewWindow();
    const QSize opening = w->size();
    SetUp(*w, u"0-5V"_s, meter.Resource());
    w->Setup->ToleranceSpin->setValue(tolerance);
    w->Setup->RuleCombo->setCurrentIndex(w->Setup->RuleCombo->findText(u"non-binary"_s));
    QVERIFY(RunToEnd(*w));

    QVERIFY2(w->StatusLabel->text().startsWith(status), qPrintable(w->StatusLabel->text()));
    QTableWidget *table = w->ChannelTable;
    const records::RunRecord run = Recorded(w->LastRunId());
    QCOMPARE(run.channels.size(), size_t(kChannels));
    for (int row = 0; row < kChannels; ++row) {
        const QTableWidgetItem *cell = table->item(row, AutocalWindow::VerdictColumn);
        QCOMPARE(cell->text(), verdict);
        QCOMPARE(QString::fromStdString(run.channels[size_t(row)].verdict), verdict);
        QCOMPARE(cell->background().color(),
                 VerdictColour(*autocal::VerdictFromText(verdict.toStdString())));
        QCOMPARE(cell->foreground().color(), VerdictTextColour);
        // U in steps as the command line writes it, and the TUR the tolerance over it.
        const QString u = Cell(table, row, AutocalWindow::UColumn);
        bool ok = false;
        const double steps = u.toDouble(&ok);
        QVERIFY2(ok && steps > 0.5 && steps < 2, qPrintable(u));
        const double tur = Cell(table, row, AutocalWindow::TurColumn).toDouble(&ok);
        QVERIFY2(ok && std::fabs(tur - tolerance / steps) <= 0.1,
                 qPrintable(Cell(table, row, AutocalWindow::TurColumn)));
    }
    QCOMPARE(w->PlotChannel(), 0);
    QCOMPARE(w->ReasonLabel->isVisible(), !reason.isEmpty());
    QVERIFY2(w->ReasonLabel->text().startsWith(reason), qPrintable(w->ReasonLabel->text()));
    // At the size the window opened with, every column whole.
    QCOMPARE(w->width(), opening.width());
    EveryColumnWhole(table);
    // The plot still shows both sweeps once the points come from the channel's result.
    QCOMPARE(w->PlotView->PointCount(), size_t(34));
}

// A run the engine refuses at its start says why on the status line, as any refusal does, and
// no output of the board is driven: a TUR below the least (the reason names the term that
// dominates U, from the period and the temperature the form gave), and a calibration out of
// the meter's period.
void AutocalWindowTest::aRunTheEngineRefusesSaysWhy_data()
{
    QTest::addColumn<QString>("period");
    QTest::addColumn<QVariant>("temperature");
    QTest::addColumn<int>("calibratedDaysAgo"); // -1: not given
    QTest::addColumn<QString>("leastTur");
    QTest::addColumn<QString>("why");
    QTest::newRow("TUR, the published figures dominate")
        << u"90 days"_s << QVariant() << -1 << u"1000"_s
        << u"the meter's 90-day accuracy dominates"_s;
    QTest::newRow("TUR, a hot bench") << u"1 year"_s << QVariant(100.0) << -1 << u"1000"_s
                                      << u"the meter's temperature coefficient dominates"_s;
    QTest::newRow("calibrated too long ago")
        << u"24 hours"_s << QVariant() << 3 << QString() << u"its 24-hour figures ended on "_s;
}

void AutocalWindowTest::aRunTheEngineRefusesSaysWhy()
{
    QFETCH(QString, period);
    QFETCH(QVariant, temperature);
    QFETCH(int, calibratedDaysAgo);
    QFETCH(QString, leastTur);
    QFETCH(QString, why);
    BenchMeter meter;
    QVERIFY(meter.Started());
    auto w = NewWindow();
    SetUp(*w, u"0-5V"_s, meter.Resource());
    SetupPanel &setup = *w->Setup;
    setup.PeriodCombo->setCurrentIndex(setup.PeriodCombo->findText(period));
    if (temperature.isValid()) {
        setup.TemperatureCheck->setChecked(true);
        setup.TemperatureSpin->setValue(temperature.toDouble());
    }
    if (calibratedDaysAgo >= 0) {
        setup.MeterCalibratedCheck->setChecked(true);
        setup.MeterCalibratedEdit->setDate(
            QDateTime::currentDateTimeUtc().date().addDays(-calibratedDaysAgo));
    }
    QTest::keyClicks(setup.MinimumTurEdit, leastTur);
    QVERIFY(RunToEnd(*w));

    const QString text = w->StatusLabel->text();
    QVERIFY2(text.startsWith(u"failed: "_s) && text.contains(why), qPrintable(text));
    QVERIFY(w->StatusLabel->styleSheet().contains(u"color"_s));
    for (int row = 0; row < kChannels; ++row) {
        QCOMPARE(Cell(w->ChannelTable, row, AutocalWindow::VerdictColumn), u"not decided"_s);
        QCOMPARE(Cell(w->ChannelTable, row, AutocalWindow::FlashColumn), u"not started"_s);
        QVERIFY(Cell(w->ChannelTable, row, AutocalWindow::UColumn).isEmpty());
    }
    QVERIFY2(FlashCalls().isEmpty(), qPrintable(FlashCalls().join(u'\n')));
    QVERIFY2(Log().filter(u"DACDirect"_s).isEmpty() && Log().filter(u"DACMultiDirect"_s).isEmpty(),
             qPrintable(Log().join(u'\n')));
    QVERIFY(w->StartButton->isEnabled());
}

// The time left is said only once the run has a pace of its own: not during the first
// channel, then from the time the run has taken.
void AutocalWindowTest::timeLeftWaitsForTheRunsOwnPace()
{
    BenchMeter meter;
    QVERIFY(meter.Started());
    auto w = NewWindow();
    QVERIFY(StartPausingRun(*w, std::chrono::milliseconds(300), meter.Resource()));
    QTRY_VERIFY_WITH_TIMEOUT(w->ProgressBar->value() > 0, kRunTimeoutMs);
    // Channel 0 is still running (the window hears the channels in order).
    QVERIFY(Cell(w->ChannelTable, 0, AutocalWindow::VerdictColumn).isEmpty());
    QCOMPARE(w->ProgressBar->format(), u"%p%"_s);

    // From channel 1 on, an estimate of this run's seconds, not the planned minutes.
    QTRY_VERIFY_WITH_TIMEOUT(w->ProgressBar->format().contains(u"left"_s), kRunTimeoutMs);
    QVERIFY(!Cell(w->ChannelTable, 0, AutocalWindow::VerdictColumn).isEmpty());
    QVERIFY2(QRegularExpression(u"^%p% - about 0:[0-2][0-9] left$"_s)
                 .match(w->ProgressBar->format())
                 .hasMatch(),
             qPrintable(w->ProgressBar->format()));
    QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kRunTimeoutMs);
    QCOMPARE(w->ProgressBar->format(), u"%p%"_s);
}

// --- errors ------------------------------------------------------------------------------

void AutocalWindowTest::errorsShowInTheWindowAndLeaveFlashAlone_data()
{
    QTest::addColumn<QStringList>("meterOptions");
    QTest::addColumn<bool>("badRecords"); // the records named are a folder
    QTest::addColumn<QString>("status");  // what the status line says
    QTest::addColumn<QString>("note");    // why channel 0 failed; empty: it has no reason
    QTest::newRow("silent meter") << QStringList{u"--fault"_s, u"silent"_s} << false
                                  << u"failed: "_s << u"no answer within"_s;
    QTest::newRow("records cannot be opened")
        << QStringList{} << true << u"failed: records: cannot open"_s << QString();
}

void AutocalWindowTest::errorsShowInTheWindowAndLeaveFlashAlone()
{
    QFETCH(QStringList, meterOptions);
    QFETCH(bool, badRecords);
    QFETCH(QString, status);
    QFETCH(QString, note);
    BenchMeter meter(meterOptions);
    QVERIFY(meter.Started());
    auto w = NewWindow();
    w->BaseSettings.meterOptions.timeout = std::chrono::milliseconds(300);
    SetUp(*w, u"0-5V"_s, meter.Resource());
    if (badRecords) {
        w->Setup->DatabaseEdit->clear();
        QTest::keyClicks(w->Setup->DatabaseEdit, fFolder->path());
    }
    QVERIFY(RunToEnd(*w));

    QVERIFY2(w->StatusLabel->text().startsWith(status), qPrintable(w->StatusLabel->text()));
    QVERIFY(w->StatusLabel->styleSheet().contains(u"color"_s));
    // Channel 0's reason, under the table.
    QCOMPARE(w->PlotChannel(), 0);
    const QString reason = w->ReasonLabel->text();
    QCOMPARE(w->ReasonLabel->isVisible(), !note.isEmpty());
    if (note.isEmpty())
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
    else
        QVERIFY2(reason.startsWith(u"Channel 0 failed: "_s) && reason.contains(note),
                 qPrintable(reason));
    QVERIFY2(FlashCalls().isEmpty(), qPrintable(FlashCalls().join(u'\n')));
    QVERIFY(w->StartButton->isEnabled());
    // A run that was not recorded has no certificate.
    QCOMPARE(w->CertificateButton->isEnabled(), !w->LastRunId().isEmpty());
    if (badRecords)
        QVERIFY(w->LastRunId().isEmpty());
}

// --- set-up ------------------------------------------------------------------------------

void AutocalWindowTest::redetectListsTheAttachedBoards_data()
{
    QTest::addColumn<QByteArray>("boards");
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("chosen"); // the board index chosen at first; -1: none
    QTest::addColumn<int>("channels");
    QTest::newRow("a 16-channel board") << QByteArray("3=0x8070") << 1 << 3 << 16;
    QTest::newRow("another product first") << QByteArray("2=0x1234,5=0x807A") << 2 << 5 << 12;
    QTest::newRow("none attached") << QByteArray("") << 0 << -1 << 0;
}

void AutocalWindowTest::redetectListsTheAttachedBoards()
{
    QFETCH(QByteArray, boards);
    QFETCH(int, listed);
    QFETCH(int, chosen);
    QFETCH(int, channels);
    auto w = NewWindow();
    SetVariable("PELLUX_SIM_BOARDS", boards.constData());
    QTest::mouseClick(w->Setup->RedetectButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->Setup->RedetectButton->isEnabled(), 10000);

    QCOMPARE(w->Setup->BoardCombo->count(), listed);
    QCOMPARE(w->Setup->BoardCombo->currentIndex() < 0 ? -1
                                                      : w->Setup->BoardCombo->currentData().toInt(),
             chosen);
    QCOMPARE(int(w->Setup->ChannelChecks.size()), channels);
    for (QCheckBox *box : w->Setup->ChannelChecks) {
        QVERIFY(box->isChecked());
        QVERIFY(box->isVisible());
    }
    // Another product is listed but cannot be chosen.
    for (int i = 0; i < w->Setup->BoardCombo->count(); ++i) {
        const auto *model = qobject_cast<QStandardItemModel *>(w->Setup->BoardCombo->model());
        QCOMPARE(model->item(i)->isEnabled(), w->Setup->BoardCombo->itemData(i).toInt() == chosen);
    }
    if (chosen < 0) {
        QTest::mouseClick(w->StartButton, Qt::LeftButton);
        QVERIFY(!w->Running());
        QVERIFY2(w->StatusLabel->text().contains(u"board"_s), qPrintable(w->StatusLabel->text()));
        QVERIFY(Log().filter(u"DACSetBoardRange"_s).isEmpty());
    }
}

void AutocalWindowTest::identifyShowsWhatTheMeterAnswered_data()
{
    QTest::addColumn<QString>("resource"); // empty: the bench meter's
    QTest::addColumn<QString>("adapter");  // {port}: the bench meter's, behind its adapter
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("ok");
    QTest::newRow("answers") << QString() << QString()
                             << u"harlune-cal SIM-DMM6, serial BENCH-7, firmware "_s << true;
    QTest::newRow("on GPIB behind its adapter")
        << u"GPIB0::22::INSTR"_s << u"prologix:127.0.0.1:{port}"_s
        << u"harlune-cal SIM-DMM6, serial BENCH-7, firmware "_s << true;
    // Port 9 (discard) has no listener on the loopback of a test machine.
    QTest::newRow("nobody there") << u"TCPIP::127.0.0.1::9::SOCKET"_s << QString()
                                  << u"TCPIP::127.0.0.1::9::SOCKET"_s << false;
}

void AutocalWindowTest::identifyShowsWhatTheMeterAnswered()
{
    QFETCH(QString, resource);
    QFETCH(QString, adapter);
    QFETCH(QString, shown);
    QFETCH(bool, ok);
    // A meter only where the row reaches one.
    std::optional<BenchMeter> meter;
    if (resource.isEmpty() || !adapter.isEmpty()) {
        meter.emplace(adapter.isEmpty() ? QStringList{u"--serial"_s, u"BENCH-7"_s}
                                        : QStringList{u"--serial"_s, u"BENCH-7"_s, u"--protocol"_s,
                                                      u"prologix"_s});
        QVERIFY(meter->Started());
    }
    auto w = NewWindow();
    w->BaseSettings.meterOptions.timeout = std::chrono::milliseconds(300);
    SetUp(*w, u"0-5V"_s, resource.isEmpty() ? meter->Resource() : resource);
    if (!adapter.isEmpty())
        QTest::keyClicks(w->Setup->GpibAdapterEdit,
                         QString(adapter).replace(u"{port}"_s, meter->Port()));
    QLabel *identity = w->Setup->IdentityLabel;
    // Before any answer the line has words of its own: a screen reader does not take it for
    // the set-up group.
    QCOMPARE(AccessibleText(identity), u"not identified yet"_s);
    QVERIFY(identity->accessibleName().isEmpty());
    QVERIFY(!identity->accessibleDescription().isEmpty());

    QTest::keyClick(w.get(), Qt::Key_I, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(identity->text() != u"not identified yet"_s &&
                                 identity->text() != u"asking the meter..."_s &&
                                 w->Setup->IdentifyButton->isEnabled(),
                             10000);
    QVERIFY2(identity->text().contains(shown), qPrintable(identity->text()));
    QCOMPARE(identity->styleSheet().isEmpty(), ok);
    // Then it is read by the answer.
    QCOMPARE(AccessibleText(identity), identity->text());
    // Asking the meter touches no board.
    QVERIFY(Log().filter(u"DAC"_s).isEmpty());
}

// --- settings ----------------------------------------------------------------------------

void AutocalWindowTest::settingsAreRemembered()
{
    BenchMeter meter;
    QVERIFY(meter.Started());
    {
        auto w = NewWindow();
        SetUp(*w, u"0-5V"_s, meter.Resource());
        w->Setup->RoutingCombo->setCurrentIndex(ScannerRouting);
        QTest::keyClicks(w->Setup->RoutingEdit, u"101,102,103,104"_s);
        w->Setup->OperatorEdit->clear();
        QTest::keyClicks(w->Setup->OperatorEdit, u"A. Technician"_s);
        // What the records keep beside the run: the temperature, and a meter overdue.
        QTest::mouseClick(w->Setup->TemperatureCheck, Qt::LeftButton);
        w->Setup->TemperatureSpin->setValue(22.5);
        QTest::mouseClick(w->Setup->MeterDueCheck, Qt::LeftButton);
        w->Setup->MeterDueEdit->setDate(QDate(2020, 1, 31));
        QVERIFY(RunToEnd(*w));
        const records::RunRecord run = Recorded(w->LastRunId());
        QCOMPARE(QString::fromStdString(run.operatorName), u"A. Technician"_s);
        QCOMPARE(run.temperature, std::optional<double>(22.5));
        QCOMPARE(QString::fromStdString(run.meterDue), u"2020-01-31"_s);
        QVERIFY2(w->StatusLabel->text().contains(
                     u"warning: the meter's calibration was due on 2020-01-31, before today"_s),
                 qPrintable(w->StatusLabel->text()));
        // How the points are judged, chosen after the run: closing the window keeps them.
        w->Setup->PeriodCombo->setCurrentIndex(w->Setup->PeriodCombo->findText(u"90 days"_s));
        QTest::keyClicks(w->Setup->MeterFiguresEdit, u"0.0035+0.0005"_s);
        QTest::mouseClick(w->Setup->MeterCalibratedCheck, Qt::LeftButton);
        w->Setup->MeterCalibratedEdit->setDate(QDate(2026, 2, 28));
        w->Setup->RuleCombo->setCurrentIndex(w->Setup->RuleCombo->findText(u"guarded"_s));
        QTest::keyClicks(w->Setup->MinimumTurEdit, u"4"_s);
        QTest::keyClicks(w->Setup->GpibAdapterEdit, u"prologix:gpib-gw.lab"_s);
        w->close();
    }
    auto w = NewWindow();
    QCOMPARE(w->Setup->MeterCombo->currentText(), meter.Resource());
    QCOMPARE(w->Setup->MeterCombo->itemText(0), meter.Resource());
    QCOMPARE(w->Setup->RoutingEdit->text(), u"101,102,103,104"_s);
    QCOMPARE(w->Setup->OperatorEdit->text(), u"A. Technician"_s);
    QCOMPARE(w->Setup->PeriodCombo->currentText(), u"90 days"_s);
    QCOMPARE(w->Setup->MeterFiguresEdit->text(), u"0.0035+0.0005"_s);
    QCOMPARE(w->Setup->GpibAdapterEdit->text(), u"prologix:gpib-gw.lab"_s);
    QVERIFY(w->Setup->MeterCalibratedCheck->isChecked());
    QVERIFY(w->Setup->MeterCalibratedEdit->isEnabled());
    QCOMPARE(w->Setup->MeterCalibratedEdit->date(), QDate(2026, 2, 28));
    QCOMPARE(w->Setup->RuleCombo->currentText(), u"guarded"_s);
    QCOMPARE(w->Setup->MinimumTurEdit->text(), u"4"_s);
}

// --- keyboard and assistive technology ---------------------------------------------------

void AutocalWindowTest::everyControlIsReachedByTabWithAName()
{
    auto w = NewWindow();
    w->Setup->TemperatureCheck->setChecked(true);
    w->Setup->MeterDueCheck->setChecked(true);
    w->Setup->MeterCalibratedCheck->setChecked(true);
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));

    // The controls Tab reaches from the tab bar, in order, until it comes round to the tab bar
    // again (a date box keeps the focus for a Tab a field of the date).
    const auto walk = [&w] {
        QList<QWidget *> reached;
        w->Tabs->tabBar()->setFocus();
        for (int i = 0; i < 200; ++i) {
            QWidget *focus = QApplication::focusWidget();
            if (!focus || (i > 0 && focus == w->Tabs->tabBar()))
                break;
            reached.append(focus);
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        return reached;
    };
    const auto check = [](const QList<QWidget *> &reached, const QList<QWidget *> &controls) {
        for (QWidget *control : controls) {
            const qsizetype at = reached.indexOf(control);
            QVERIFY2(at >= 0, qPrintable(control->metaObject()->className() +
                                         (u" "_s + AccessibleText(control))));
            if (qobject_cast<QAbstractButton *>(control)) {
                // Read by its caption, never by a fixed name.
                QVERIFY(control->accessibleName().isEmpty());
                QVERIFY(!qobject_cast<QAbstractButton *>(control)->text().isEmpty());
            } else if (!qobject_cast<QTabBar *>(control)) {
                QVERIFY2(!control->accessibleName().isEmpty(), control->metaObject()->className());
            }
        }
    };
    // Tab goes down the form, and along each row.
    const auto inOrder = [](const QList<QWidget *> &reached, const QList<QWidget *> &controls) {
        for (qsizetype i = 1; i < controls.size(); ++i)
            QVERIFY2(reached.indexOf(controls[i - 1]) < reached.indexOf(controls[i]),
                     qPrintable(AccessibleText(controls[i - 1]) + u" before "_s +
                                AccessibleText(controls[i])));
    };

    const SetupPanel &setup = *w->Setup;
    // In the order Tab reaches them.
    QList<QWidget *> run{w->Tabs->tabBar(), setup.BoardCombo, setup.RedetectButton,
                         setup.RangeCombo};
    for (QCheckBox *box : setup.ChannelChecks)
        run.append(box);
    run += {setup.MeterCombo,
            setup.IdentifyButton,
            setup.GpibAdapterEdit,
            setup.PeriodCombo,
            setup.MeterFiguresEdit,
            setup.MeterCalibratedCheck,
            setup.MeterCalibratedEdit,
            setup.RoutingCombo,
            setup.RoutingEdit,
            setup.MethodCombo,
            setup.ToleranceSpin,
            setup.RuleCombo,
            setup.MinimumTurEdit,
            setup.OperatorEdit,
            setup.TemperatureCheck,
            setup.TemperatureSpin,
            setup.MeterDueCheck,
            setup.MeterDueEdit,
            setup.DatabaseEdit,
            w->StartButton,
            w->ChannelTable};
    const QList<QWidget *> reached = walk();
    check(reached, run);
    if (QTest::currentTestFailed())
        return;
    inOrder(reached, run);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!w->PlotView->accessibleName().isEmpty());

    w->Tabs->setCurrentIndex(AutocalWindow::HistoryTab);
    QTRY_VERIFY(w->History->HistoryTable->isVisible());
    check(walk(), {w->Tabs->tabBar(), w->History->HistoryTable, w->History->RefreshButton,
                   w->History->HistoryCertificateButton});
}

void AutocalWindowTest::theSimulatedBenchIsSaidBesideTheBoard_data()
{
    QTest::addColumn<bool>("simulated"); // false: the library bound is taken for the maker's
    QTest::newRow("the simulated bench") << true;
    QTest::newRow("another library") << false;
}

// On the simulated bench a label under the board says every run is a rehearsal; Tab reaches
// it after the board's row and a screen reader reads its caption. Any other library: no label.
void AutocalWindowTest::theSimulatedBenchIsSaidBesideTheBoard()
{
    QFETCH(bool, simulated);
    const device::DeviceLibrary bound = device::BoundLibrary();
    if (!simulated)
        device::BoundLibrary().PelluxSimulatedBench = nullptr;
    auto w = NewWindow();
    device::BoundLibrary() = bound;

    QLabel *label = w->Setup->SimulatedBenchLabel;
    QCOMPARE(label->isVisible(), simulated);
    if (!simulated)
        return;
    QVERIFY2(label->text().startsWith(u"Simulated bench: a run here is a rehearsal, not a "
                                      u"calibration of a real board."_s),
             qPrintable(label->text()));
    QVERIFY(label->accessibleName().isEmpty());
    QCOMPARE(AccessibleText(label), label->text());
    QVERIFY(!label->accessibleDescription().isEmpty());
    // Beside the board: between its row and the range's.
    QVERIFY(label->geometry().top() >= w->Setup->BoardCombo->geometry().bottom());
    QVERIFY(label->geometry().bottom() <= w->Setup->RangeCombo->geometry().top());

    w->Setup->RedetectButton->setFocus();
    QTest::keyClick(w->Setup->RedetectButton, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), label);
    QTest::keyClick(label, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->Setup->RangeCombo);
}

QTEST_MAIN(AutocalWindowTest)
#include "AutocalWindowTest.moc"
