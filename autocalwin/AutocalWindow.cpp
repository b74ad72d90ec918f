#include "AutocalWindow.h"

#include "Certificate.h"
#include "ChannelPlotView.h"
#include "BoardFamily.h"
#include "Database.h"
#include "DeviceLibrary.h"
#include "ErrorPlot.h"
#include "OutputRanges.h"
#include "Resource.h"
#include "RunText.h"
#include "Store.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStandardItemModel>
#include <QSysInfo>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The software as the records and certificates name it.
const char *const kSoftware = "harlune-cal " HARLUNE_VERSION;
// The board combo's role holding a board's channel count.
constexpr int kChannelCountRole = Qt::UserRole + 1;

const QColor kPassColour{0xc8, 0xe6, 0xc9};
const QColor kFailColour{0xff, 0xcd, 0xd2};
const QColor kUndecidedColour{0xe0, 0xe0, 0xe0};

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

// The login name, the operator when none is given.
QString LoginName()
{
    for (const char *name : {"USER", "LOGNAME", "USERNAME"})
        if (const QString v = qEnvironmentVariable(name); !v.isEmpty())
            return v;
    return u"unknown"_s;
}

QTableWidgetItem *Cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

QTableWidget *MakeTable(const QStringList &headers, const QString &name, QWidget *parent)
{
    auto *table = new QTableWidget(0, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    // Tab leaves the table: the arrow keys move within it.
    table->setTabKeyNavigation(false);
    table->setAccessibleName(name);
    return table;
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

// What the window remembers between sessions, as settings keys and values.
using Remembered = QList<std::pair<QString, QVariant>>;

Remembered RememberedOf(const AutocalWindow &w)
{
    QStringList recent;
    for (int i = 0; i < w.MeterCombo->count(); ++i)
        recent.append(w.MeterCombo->itemText(i));
    return {
        {u"meter/recent"_s, recent},
        {u"meter/last"_s, w.MeterCombo->currentText().trimmed()},
        {u"routing/kind"_s, w.RoutingCombo->currentIndex()},
        {u"routing/text"_s, w.RoutingEdit->text()},
        {u"operator"_s, w.OperatorEdit->text()},
        {u"database"_s, w.DatabaseEdit->text()},
    };
}

// Any thread. QSettings writes the file when it is destroyed, and flushes it to disk.
void Write(const Remembered &values)
{
    QSettings settings;
    for (const auto &[key, value] : values)
        settings.setValue(key, value);
}

} // namespace

AutocalWindow::AutocalWindow(QWidget *parent)
    : QWidget(parent), AskCertificateFile(DefaultCertificateFile), AskQuestion(DefaultQuestion),
      fWorker(new RunWorker)
{
    setWindowTitle(u"harlune-autocal"_s);
    fWorker->moveToThread(&fThread);
    connect(fWorker, &RunWorker::Detected, this, &AutocalWindow::OnDetected);
    connect(fWorker, &RunWorker::Identified, this, &AutocalWindow::OnIdentified);
    connect(fWorker, &RunWorker::PointMeasured, this, &AutocalWindow::OnPoint);
    connect(fWorker, &RunWorker::ProgressMade, this, &AutocalWindow::OnProgress);
    connect(fWorker, &RunWorker::ChannelFinished, this, &AutocalWindow::OnChannelFinished);
    connect(fWorker, &RunWorker::RunFinished, this, &AutocalWindow::OnRunFinished);
    connect(fWorker, &RunWorker::ProbeWanted, this, &AutocalWindow::OnProbeWanted);
    fThread.start();

    Tabs = new QTabWidget(this);
    Tabs->addTab(BuildRunTab(), u"Ru&n"_s);
    Tabs->addTab(BuildHistoryTab(), u"&History"_s);
    connect(Tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 1)
            RefreshHistory();
    });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Tabs);

    LoadSettings();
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
    fSetupGroup = new QGroupBox(u"Set-up"_s, page);
    BuildSetup(fSetupGroup);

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
    ProgressBar->setRange(0, 1000);
    ProgressBar->setValue(0);
    ProgressBar->setAccessibleName(u"Run progress"_s);

    // The verdict beside the channel, where a narrow window still shows it.
    ChannelTable = MakeTable({u"Channel"_s, u"Verdict"_s, u"Flash"_s, u"Worst as-found"_s,
                              u"Worst as-left"_s, u"Note"_s},
                             u"Channel results"_s, page);
    connect(ChannelTable, &QTableWidget::currentCellChanged, this, [this] { ShowPlot(); });
    PlotView = new ChannelPlotView(page);
    PlotView->setAccessibleName(u"Error plot of the selected channel"_s);
    // Every column of a row readable at once; the note takes what is left.
    ChannelTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ChannelTable->horizontalHeader()->setStretchLastSection(true);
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
    layout->addWidget(fSetupGroup);
    layout->addLayout(buttons);
    layout->addWidget(ProgressBar);
    layout->addWidget(split, 1);
    layout->addWidget(StatusLabel);
    return page;
}

void AutocalWindow::BuildSetup(QGroupBox *group)
{
    auto *form = new QFormLayout(group);
    auto labelled = [form, group](const QString &caption, QWidget *field, QLayout *row = nullptr) {
        auto *label = new QLabel(caption, group);
        label->setBuddy(field);
        if (row)
            form->addRow(label, row);
        else
            form->addRow(label, field);
    };

    BoardCombo = new QComboBox(group);
    BoardCombo->setAccessibleName(u"Board"_s);
    RedetectButton = new QPushButton(u"&Redetect"_s, group);
    RedetectButton->setAccessibleDescription(u"Looks for attached boards again"_s);
    connect(RedetectButton, &QPushButton::clicked, this, &AutocalWindow::Redetect);
    connect(BoardCombo, &QComboBox::currentIndexChanged, this, &AutocalWindow::RebuildChannels);
    auto *boardRow = new QHBoxLayout;
    boardRow->addWidget(BoardCombo, 1);
    boardRow->addWidget(RedetectButton);
    labelled(u"Board:"_s, BoardCombo, boardRow);

    // Said where the board is chosen, before Start, and reached by Tab so that a screen reader
    // reads it too. The library is bound before the window is made and stays for the process.
    SimulatedBenchLabel = new QLabel(
        u"Simulated bench: a run here is a rehearsal, not a calibration of a real board. Its "
        u"records and certificate say so."_s,
        group);
    SimulatedBenchLabel->setWordWrap(true);
    SimulatedBenchLabel->setStyleSheet(u"color: #a61b1b; font-weight: bold;"_s);
    SimulatedBenchLabel->setAccessibleDescription(
        u"The device library is the simulated bench, not the board maker's"_s);
    SimulatedBenchLabel->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                 Qt::TextSelectableByKeyboard);
    SimulatedBenchLabel->setFocusPolicy(Qt::StrongFocus);
    SimulatedBenchLabel->setVisible(device::BoundToSimulatedBench());
    form->addRow(QString(), SimulatedBenchLabel);

    RangeCombo = new QComboBox(group);
    RangeCombo->setAccessibleName(u"Output range"_s);
    for (uint32_t i = 0; i < 4; ++i)
        RangeCombo->addItem(Q(device::RangeName(i)));
    labelled(u"Range:"_s, RangeCombo);

    ChannelBox = new QWidget(group);
    auto *channelGrid = new QGridLayout(ChannelBox);
    channelGrid->setContentsMargins(0, 0, 0, 0);
    for (uint32_t c = 0; c < device::MaxChannels; ++c) {
        auto *box = new QCheckBox(u"Channel %1"_s.arg(c), ChannelBox);
        box->setVisible(false);
        channelGrid->addWidget(box, int(c / 8), int(c % 8));
        fChannelBoxes.push_back(box);
    }
    auto *channelsLabel = new QLabel(u"Channels:"_s, group);
    form->addRow(channelsLabel, ChannelBox);

    MeterCombo = new QComboBox(group);
    MeterCombo->setEditable(true);
    MeterCombo->setInsertPolicy(QComboBox::NoInsert);
    MeterCombo->setAccessibleName(u"Meter resource"_s);
    MeterCombo->lineEdit()->setPlaceholderText(u"TCPIP::192.168.1.50::5025::SOCKET"_s);
    IdentifyButton = new QPushButton(u"&Identify"_s, group);
    IdentifyButton->setAccessibleDescription(u"Asks the meter who it is"_s);
    connect(IdentifyButton, &QPushButton::clicked, this, &AutocalWindow::Identify);
    IdentityLabel = new QLabel(group);
    IdentityLabel->setWordWrap(true);
    auto *meterRow = new QHBoxLayout;
    meterRow->addWidget(MeterCombo, 1);
    meterRow->addWidget(IdentifyButton);
    labelled(u"Meter:"_s, MeterCombo, meterRow);
    form->addRow(QString(), IdentityLabel);

    RoutingCombo = new QComboBox(group);
    RoutingCombo->setAccessibleName(u"Routing"_s);
    RoutingCombo->addItems({u"scanner"_s, u"switch command"_s, u"ask me to move the probe"_s});
    RoutingEdit = new QLineEdit(group);
    RoutingEdit->setAccessibleName(u"Scanner map or switch command"_s);
    connect(RoutingCombo, &QComboBox::currentIndexChanged, this, &AutocalWindow::RoutingChanged);
    auto *routingRow = new QHBoxLayout;
    routingRow->addWidget(RoutingCombo);
    routingRow->addWidget(RoutingEdit, 1);
    labelled(u"Routing:"_s, RoutingCombo, routingRow);

    MethodCombo = new QComboBox(group);
    MethodCombo->setAccessibleName(u"Method"_s);
    MethodCombo->addItem(QString::fromUtf8(autocal::MethodName(autocal::Method::Multipoint)));
    MethodCombo->addItem(QString::fromUtf8(autocal::MethodName(autocal::Method::TwoPoint)));
    labelled(u"Method:"_s, MethodCombo);

    ToleranceSpin = new QDoubleSpinBox(group);
    ToleranceSpin->setAccessibleName(u"Tolerance in steps"_s);
    ToleranceSpin->setRange(0.01, 1000);
    ToleranceSpin->setDecimals(2);
    ToleranceSpin->setSingleStep(0.1);
    ToleranceSpin->setValue(1.0);
    ToleranceSpin->setSuffix(u" steps"_s);
    labelled(u"Tolerance:"_s, ToleranceSpin);

    OperatorEdit = new QLineEdit(group);
    OperatorEdit->setAccessibleName(u"Operator"_s);
    OperatorEdit->setMaxLength(100);
    labelled(u"Operator:"_s, OperatorEdit);

    TemperatureCheck = new QCheckBox(u"Te&mperature"_s, group);
    TemperatureCheck->setAccessibleDescription(u"Records the ambient temperature"_s);
    TemperatureSpin = new QDoubleSpinBox(group);
    TemperatureSpin->setAccessibleName(u"Ambient temperature in degrees Celsius"_s);
    TemperatureSpin->setRange(-50, 100);
    TemperatureSpin->setDecimals(1);
    TemperatureSpin->setValue(23.0);
    TemperatureSpin->setSuffix(u" °C"_s);
    TemperatureSpin->setEnabled(false);
    connect(TemperatureCheck, &QCheckBox::toggled, TemperatureSpin, &QWidget::setEnabled);
    auto *temperatureRow = new QHBoxLayout;
    temperatureRow->addWidget(TemperatureCheck);
    temperatureRow->addWidget(TemperatureSpin, 1);
    form->addRow(QString(), temperatureRow);

    MeterDueCheck = new QCheckBox(u"Meter calibration &due"_s, group);
    MeterDueCheck->setAccessibleDescription(u"Records when the meter's calibration is due"_s);
    MeterDueEdit = new QDateEdit(QDate::currentDate(), group);
    MeterDueEdit->setAccessibleName(u"Meter calibration due date"_s);
    MeterDueEdit->setDisplayFormat(u"yyyy-MM-dd"_s);
    MeterDueEdit->setCalendarPopup(true);
    MeterDueEdit->setEnabled(false);
    connect(MeterDueCheck, &QCheckBox::toggled, MeterDueEdit, &QWidget::setEnabled);
    auto *dueRow = new QHBoxLayout;
    dueRow->addWidget(MeterDueCheck);
    dueRow->addWidget(MeterDueEdit, 1);
    form->addRow(QString(), dueRow);

    DatabaseEdit = new QLineEdit(group);
    DatabaseEdit->setAccessibleName(u"Records database"_s);
    DatabaseEdit->setPlaceholderText(QDir::toNativeSeparators(records::DefaultSqlitePath()));
    labelled(u"Records:"_s, DatabaseEdit);

    RoutingChanged();
}

QWidget *AutocalWindow::BuildHistoryTab()
{
    auto *page = new QWidget;
    HistoryTable = MakeTable({u"Start (UTC)"_s, u"Run"_s, u"Board"_s, u"Range"_s, u"Operator"_s,
                              u"Status"_s, u"Bench"_s},
                             u"Earlier runs"_s, page);
    RefreshButton = new QPushButton(u"R&efresh"_s, page);
    RefreshButton->setAccessibleDescription(u"Reads the runs from the records again"_s);
    HistoryCertificateButton = new QPushButton(u"&Certificate..."_s, page);
    HistoryCertificateButton->setAccessibleDescription(
        u"Writes the selected run's certificate as PDF"_s);
    connect(RefreshButton, &QPushButton::clicked, this, &AutocalWindow::RefreshHistory);
    connect(HistoryCertificateButton, &QPushButton::clicked, this, [this] {
        const int row = HistoryTable->currentRow();
        if (row >= 0)
            WriteCertificateOf(HistoryTable->item(row, 1)->data(Qt::UserRole).toString());
    });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(RefreshButton);
    buttons->addStretch();
    buttons->addWidget(HistoryCertificateButton);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(HistoryTable, 1);
    layout->addLayout(buttons);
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

void AutocalWindow::LoadSettings()
{
    QSettings settings;
    const QStringList recent = settings.value(u"meter/recent"_s).toStringList();
    MeterCombo->addItems(recent.mid(0, RecentMeters));
    MeterCombo->setCurrentText(settings.value(u"meter/last"_s).toString());
    RoutingCombo->setCurrentIndex(
        std::clamp(settings.value(u"routing/kind"_s, 0).toInt(), 0, int(AskRouting)));
    RoutingEdit->setText(settings.value(u"routing/text"_s).toString());
    OperatorEdit->setText(settings.value(u"operator"_s, LoginName()).toString());
    DatabaseEdit->setText(settings.value(u"database"_s).toString());
}

void AutocalWindow::SaveSettings()
{
    Write(RememberedOf(*this));
}

void AutocalWindow::RememberMeter(const QString &resource)
{
    if (resource.isEmpty())
        return;
    const int found = MeterCombo->findText(resource);
    if (found >= 0)
        MeterCombo->removeItem(found);
    MeterCombo->insertItem(0, resource);
    while (MeterCombo->count() > RecentMeters)
        MeterCombo->removeItem(MeterCombo->count() - 1);
    MeterCombo->setCurrentIndex(0);
}

void AutocalWindow::ShowStatus(const QString &text, bool error)
{
    StatusLabel->setText(text);
    StatusLabel->setStyleSheet(error ? u"color: #c62828;"_s : QString());
}

void AutocalWindow::SetRunning(bool running)
{
    fRunning = running;
    fSetupGroup->setEnabled(!running);
    StartButton->setEnabled(!running);
    AbortButton->setEnabled(running);
    CertificateButton->setEnabled(!running && !fLastRunId.isEmpty());
}

void AutocalWindow::RebuildChannels()
{
    // A box for every channel a board of the family can have, made with the set-up group so
    // that Tab reaches them in their place; the board shows as many as it has, all checked.
    const int count = BoardCombo->currentIndex() >= 0
                          ? std::clamp(BoardCombo->currentData(kChannelCountRole).toInt(), 0,
                                       int(fChannelBoxes.size()))
                          : 0;
    ChannelChecks.assign(fChannelBoxes.begin(), fChannelBoxes.begin() + count);
    for (size_t c = 0; c < fChannelBoxes.size(); ++c) {
        fChannelBoxes[c]->setChecked(true);
        fChannelBoxes[c]->setVisible(int(c) < count);
    }
}

void AutocalWindow::RoutingChanged()
{
    switch (RoutingCombo->currentIndex()) {
    case ScannerRouting:
        RoutingEdit->setEnabled(true);
        RoutingEdit->setPlaceholderText(u"scanner channels 101,102,... (empty: 101 + channel)"_s);
        break;
    case CommandRouting:
        RoutingEdit->setEnabled(true);
        RoutingEdit->setPlaceholderText(u"program {board} {channel}"_s);
        break;
    default:
        RoutingEdit->setEnabled(false);
        RoutingEdit->setPlaceholderText(QString());
        break;
    }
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
    if (channel < 0) {
        PlotView->SetData({});
        return;
    }
    records::ChannelRecord record;
    if (auto it = fLive.find(uint32_t(channel)); it != fLive.end())
        record = it->second;
    record.channel = uint32_t(channel);
    report::PlotData data = report::ChannelPlot(record, fRunTolerance);
    data.title = u"Channel %1"_s.arg(channel);
    PlotView->SetData(std::move(data));
}

bool AutocalWindow::Collect(RunRequest &request, QString &error)
{
    autocal::Settings s = BaseSettings;
    s.mode = autocal::Mode::Calibrate;
    if (BoardCombo->currentIndex() < 0 || BoardCombo->currentData(kChannelCountRole).toInt() <= 0) {
        error = u"Choose a board of the family first."_s;
        return false;
    }
    s.board = BoardCombo->currentData().toUInt();
    s.range = uint32_t(RangeCombo->currentIndex());
    s.channels.clear();
    for (size_t c = 0; c < ChannelChecks.size(); ++c)
        if (ChannelChecks[c]->isChecked())
            s.channels.push_back(uint32_t(c));
    if (s.channels.empty()) {
        error = u"Check at least one channel."_s;
        return false;
    }
    const QString resource = MeterCombo->currentText().trimmed();
    if (resource.isEmpty()) {
        error = u"Enter the meter's resource name."_s;
        return false;
    }
    if (const auto o = meter::CheckResource(resource.toStdString()); !o) {
        error = Q(o.Reason());
        return false;
    }
    s.meterResource = resource.toStdString();

    QString routeText;
    const QString routeExtra = RoutingEdit->text().trimmed();
    switch (RoutingCombo->currentIndex()) {
    case ScannerRouting:
        routeText = routeExtra.isEmpty() ? u"scanner"_s : u"scanner:"_s + routeExtra;
        break;
    case CommandRouting:
        routeText = u"command:"_s + routeExtra;
        break;
    default:
        routeText = u"ask"_s;
        break;
    }
    const platform::Result<autocal::RouteSpec> route =
        autocal::ParseRouteSpec(routeText.toStdString());
    if (route)
        s.route = *route;
    const platform::Result<void> routed =
        route ? autocal::ScannerMapCovers(s.route, s.channels) : platform::Fail(route.Reason());
    if (!routed) {
        error = u"routing: "_s + QString::fromUtf8(routed.Reason());
        return false;
    }
    s.method =
        MethodCombo->currentIndex() == 1 ? autocal::Method::TwoPoint : autocal::Method::Multipoint;
    s.tolerance = ToleranceSpin->value();

    records::RunRecord known;
    const auto operatorName = records::ParseOperator(OperatorEdit->text().toStdString());
    if (!operatorName) {
        error = Q(operatorName.Reason());
        return false;
    }
    known.operatorName = *operatorName;
    if (TemperatureCheck->isChecked())
        known.temperature = TemperatureSpin->value();
    if (MeterDueCheck->isChecked())
        known.meterDue = MeterDueEdit->date().toString(Qt::ISODate).toStdString();
    known.station = QSysInfo::machineHostName().toStdString();
    known.softwareVersion = kSoftware;
    known.routing = routeText.toStdString();
    known.meterResource = s.meterResource;

    records::DatabaseTarget target;
    if (!records::ParseDatabase(DatabaseEdit->text().trimmed(), target, error)) {
        error = u"records: "_s + error;
        return false;
    }
    request.settings = std::move(s);
    request.known = std::move(known);
    request.database = DatabaseEdit->text().trimmed();
    return true;
}

void AutocalWindow::Start()
{
    if (fRunning)
        return;
    RunRequest request;
    QString error;
    if (!Collect(request, error)) {
        ShowStatus(error, true);
        return;
    }
    RememberMeter(MeterCombo->currentText().trimmed());
    // Written by the worker before the run: flushing the settings file to disk can hold a
    // thread for tens of milliseconds, and the window must not wait for it.
    Post([values = RememberedOf(*this)] { Write(values); });
    fWarning.clear();
    const std::string today =
        QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString();
    if (!request.known.meterDue.empty() && request.known.meterDue < today)
        fWarning = u"warning: the meter's calibration was due on %1, before today"_s.arg(
            QString::fromStdString(request.known.meterDue));

    fRunChannels = request.settings.channels;
    fRunTolerance = request.settings.tolerance;
    fLive.clear();
    fLastRunId.clear();
    ChannelTable->setRowCount(0);
    ChannelTable->setRowCount(int(fRunChannels.size()));
    for (size_t i = 0; i < fRunChannels.size(); ++i) {
        const int row = int(i);
        for (int c = ChannelColumn; c <= NoteColumn; ++c)
            ChannelTable->setItem(row, c, Cell(QString()));
        ChannelTable->item(row, ChannelColumn)->setText(QString::number(fRunChannels[i]));
        ChannelTable->item(row, FlashColumn)->setText(u"waiting"_s);
    }
    ChannelTable->setCurrentCell(0, 0);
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
    BoardCombo->clear();
    BoardCombo->setPlaceholderText(u"looking for boards..."_s);
    RedetectButton->setEnabled(false);
    RunWorker *worker = fWorker;
    Post([worker] { worker->Detect(); });
}

void AutocalWindow::Identify()
{
    const QString resource = MeterCombo->currentText().trimmed();
    if (const auto o = meter::CheckResource(resource.toStdString()); !o) {
        IdentityLabel->setText(Q(o.Reason()));
        return;
    }
    IdentityLabel->setText(u"asking the meter..."_s);
    IdentifyButton->setEnabled(false);
    RunWorker *worker = fWorker;
    const int timeoutMs = int(BaseSettings.meterOptions.timeout.count());
    Post([worker, resource, timeoutMs] { worker->Identify(resource, timeoutMs); });
}

void AutocalWindow::OnDetected(const QVector<DetectedBoard> &boards, const QString &error)
{
    RedetectButton->setEnabled(true);
    BoardCombo->clear();
    auto *model = qobject_cast<QStandardItemModel *>(BoardCombo->model());
    int first = -1;
    for (const DetectedBoard &b : boards) {
        BoardCombo->addItem(b.line, b.index);
        const int at = BoardCombo->count() - 1;
        BoardCombo->setItemData(at, b.channelCount, kChannelCountRole);
        if (b.channelCount <= 0) {
            if (model)
                model->item(at)->setFlags(model->item(at)->flags() & ~Qt::ItemIsEnabled);
        } else if (first < 0) {
            first = at;
        }
    }
    BoardCombo->setPlaceholderText(boards.isEmpty() ? u"no board attached"_s : QString());
    BoardCombo->setCurrentIndex(first);
    RebuildChannels();
    if (!error.isEmpty())
        ShowStatus(u"boards: "_s + error, true);
}

void AutocalWindow::OnIdentified(const QString &text, bool ok)
{
    IdentifyButton->setEnabled(true);
    IdentityLabel->setText(text);
    IdentityLabel->setStyleSheet(ok ? QString() : u"color: #c62828;"_s);
}

void AutocalWindow::OnPoint(const autocal::Point &p)
{
    records::ChannelRecord &record = fLive[p.channel];
    record.channel = p.channel;
    record.points.push_back(
        {p.channel, autocal::PhaseName(p.phase), p.count, p.rawCode, p.volts, p.ideal, p.error});
    if (int(p.channel) == PlotChannel() &&
        (p.phase == autocal::Phase::AsFound || p.phase == autocal::Phase::AsLeft))
        ShowPlot();
}

void AutocalWindow::OnProgress(const autocal::Progress &p)
{
    ProgressBar->setValue(int(std::clamp(p.fraction, 0.0, 1.0) * 1000 + 0.5));
    ProgressBar->setFormat(u"%p% - about "_s + Q(autocal::DurationText(p.left)) + u" left"_s);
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
    ChannelTable->item(row, FlashColumn)
        ->setText(QString::fromUtf8(autocal::TableStateText(r.state)));
    ChannelTable->item(row, AsFoundColumn)->setText(Q(autocal::StepsText(r.worstAsFound)));
    ChannelTable->item(row, AsLeftColumn)->setText(Q(autocal::StepsText(r.worstAsLeft)));
    QTableWidgetItem *verdict = ChannelTable->item(row, VerdictColumn);
    verdict->setText(QString::fromUtf8(autocal::VerdictText(r.verdict)));
    verdict->setBackground(r.verdict == autocal::Verdict::Pass   ? kPassColour
                           : r.verdict == autocal::Verdict::Fail ? kFailColour
                                                                 : kUndecidedColour);
    ChannelTable->item(row, NoteColumn)->setText(QString::fromUtf8(r.failure));
    ChannelTable->item(row, NoteColumn)->setToolTip(QString::fromUtf8(r.failure));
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
        ChannelTable->item(row, VerdictColumn)
            ->setText(QString::fromUtf8(autocal::VerdictText(autocal::Verdict::None)));
        ChannelTable->item(row, VerdictColumn)->setBackground(kUndecidedColour);
    }
    if (result.status == autocal::RunStatus::Complete)
        ProgressBar->setValue(ProgressBar->maximum());
    ProgressBar->setFormat(u"%p%"_s);

    QStringList lines{Q(autocal::RunSummaryLine(result, fRunChannels.size()))};
    if (!recordError.isEmpty())
        lines.append(recordError);
    if (!runId.isEmpty())
        lines.append(u"record: run "_s + runId);
    if (!fWarning.isEmpty())
        lines.append(fWarning);
    fLastRunId = runId;
    ShowStatus(lines.join(u'\n'), !result.AllPassed() || !recordError.isEmpty());
    SetRunning(false);
    ShowPlot();
    if (Tabs->currentIndex() == 1)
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
    records::DatabaseTarget target;
    QString error;
    records::Store store;
    std::vector<records::RunRecord> runs;
    HistoryTable->setRowCount(0);
    if (!records::ParseDatabase(DatabaseEdit->text().trimmed(), target, error) ||
        !store.Open(target, error) || !store.ListRuns({}, runs, error)) {
        ShowStatus(u"records: "_s + error, true);
        return;
    }
    HistoryTable->setRowCount(int(runs.size()));
    for (size_t i = 0; i < runs.size(); ++i) {
        const records::RunRecord &r = runs[i];
        const int row = int(i);
        const QString id = QString::fromStdString(r.id);
        HistoryTable->setItem(row, 0, Cell(QString::fromStdString(r.start)));
        QTableWidgetItem *idItem = Cell(id.left(8));
        idItem->setData(Qt::UserRole, id);
        idItem->setToolTip(id);
        HistoryTable->setItem(row, 1, idItem);
        HistoryTable->setItem(row, 2, Cell(QString::number(r.boardIndex)));
        HistoryTable->setItem(row, 3, Cell(QString::fromStdString(r.range)));
        HistoryTable->setItem(row, 4, Cell(QString::fromStdString(r.operatorName)));
        HistoryTable->setItem(row, 5, Cell(QString::fromStdString(r.status)));
        HistoryTable->setItem(row, 6, Cell(QString::fromUtf8(records::BenchText(r))));
    }
    if (!runs.empty())
        HistoryTable->setCurrentCell(0, 0);
}

bool AutocalWindow::WriteCertificateOf(const QString &runId)
{
    if (runId.isEmpty())
        return false;
    records::DatabaseTarget target;
    records::Store store;
    records::RunRecord run;
    QString error;
    if (!records::ParseDatabase(DatabaseEdit->text().trimmed(), target, error) ||
        !store.Open(target, error) || !store.LoadRun(runId, run, error)) {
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
    SaveSettings();
    StopWorker();
    event->accept();
}
