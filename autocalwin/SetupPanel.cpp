#include "autocalwin/SetupPanel.h"

#include "autocalwin/Colours.h"
#include "device/BoardFamily.h"
#include "device/DeviceLibrary.h"
#include "device/OutputRanges.h"
#include "metrology/Decision.h"
#include "metrology/MeterTable.h"
#include "records/Database.h"
#include "session/RunSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>

#include <algorithm>
#include <initializer_list>

using namespace Qt::Literals::StringLiterals;

namespace autocalwin {

namespace {

// The board combo's role holding a board's channel count.
constexpr int kChannelCountRole = Qt::UserRole + 1;
// The channel boxes per row of their grid.
constexpr int kChannelsPerRow = 8;

// A field that counts only while `check` is checked: it is enabled only then.
void Optional(QCheckBox *check, QWidget *field)
{
    field->setEnabled(false);
    QObject::connect(check, &QCheckBox::toggled, field, &QWidget::setEnabled);
}

// A row of the form with several fields side by side, each given its stretch.
void AddRow(QFormLayout *form, QWidget *label,
            std::initializer_list<std::pair<QWidget *, int>> fields)
{
    auto *row = new QHBoxLayout;
    for (const auto &[field, stretch] : fields)
        row->addWidget(field, stretch);
    if (label)
        form->addRow(label, row);
    else
        form->addRow(QString(), row);
}

// The periods a meter's figures are taken for, in the words of the period box.
constexpr std::pair<metrology::Period, const char *> kPeriodWords[] = {
    {metrology::Period::Hours24, "24 hours"},
    {metrology::Period::Days90, "90 days"},
    {metrology::Period::Year1, "1 year"},
    {metrology::Period::Year2, "2 years"},
};

// Chooses the item of `combo` whose data is `text`; none such: the choice stays.
void ChooseData(QComboBox *combo, const QString &text)
{
    if (const int at = combo->findData(text); at >= 0)
        combo->setCurrentIndex(at);
}

} // namespace

SetupPanel::SetupPanel(QWidget *parent) : QGroupBox(u"Set-up"_s, parent)
{
    auto *form = new QFormLayout(this);
    auto label = [this](const QString &caption, QWidget *field) {
        auto *l = new QLabel(caption, this);
        l->setBuddy(field);
        return l;
    };
    auto labelled = [form, label](const QString &caption, QWidget *field, QLayout *row = nullptr) {
        if (row)
            form->addRow(label(caption, field), row);
        else
            form->addRow(label(caption, field), field);
    };

    BoardCombo = new QComboBox(this);
    BoardCombo->setAccessibleName(u"Board"_s);
    RedetectButton = new QPushButton(u"&Redetect"_s, this);
    RedetectButton->setAccessibleDescription(u"Looks for attached boards again"_s);
    connect(BoardCombo, &QComboBox::currentIndexChanged, this, &SetupPanel::RebuildChannels);
    auto *boardRow = new QHBoxLayout;
    boardRow->addWidget(BoardCombo, 1);
    boardRow->addWidget(RedetectButton);
    labelled(u"Board:"_s, BoardCombo, boardRow);

    // Said where the board is chosen, before Start, and reached by Tab so that a screen reader
    // reads it too. The library is bound before the window is made and stays for the process.
    SimulatedBenchLabel = new QLabel(
        u"Simulated bench: a run here is a rehearsal, not a calibration of a real board. Its "
        u"records and certificate say so."_s,
        this);
    SimulatedBenchLabel->setWordWrap(true);
    SimulatedBenchLabel->setStyleSheet(SimulatedBenchStyle());
    SimulatedBenchLabel->setAccessibleDescription(
        u"The device library is the simulated bench, not the board maker's"_s);
    SimulatedBenchLabel->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                 Qt::TextSelectableByKeyboard);
    SimulatedBenchLabel->setFocusPolicy(Qt::StrongFocus);
    SimulatedBenchLabel->setVisible(device::BoundToSimulatedBench());
    form->addRow(QString(), SimulatedBenchLabel);

    RangeCombo = new QComboBox(this);
    RangeCombo->setAccessibleName(u"Output range"_s);
    // In the order of the range index.
    for (const device::OutputRange &range : device::OutputRanges)
        RangeCombo->addItem(QString::fromUtf8(range.name));
    labelled(u"Range:"_s, RangeCombo);

    ChannelBox = new QWidget(this);
    auto *channelGrid = new QGridLayout(ChannelBox);
    channelGrid->setContentsMargins(0, 0, 0, 0);
    for (uint32_t c = 0; c < device::MaxChannels; ++c) {
        auto *box = new QCheckBox(u"Channel %1"_s.arg(c), ChannelBox);
        box->setVisible(false);
        channelGrid->addWidget(box, int(c / kChannelsPerRow), int(c % kChannelsPerRow));
        fChannelBoxes.push_back(box);
    }
    auto *channelsLabel = new QLabel(u"Channels:"_s, this);
    form->addRow(channelsLabel, ChannelBox);

    MeterCombo = new QComboBox(this);
    MeterCombo->setEditable(true);
    MeterCombo->setInsertPolicy(QComboBox::NoInsert);
    MeterCombo->setAccessibleName(u"Meter resource"_s);
    MeterCombo->lineEdit()->setPlaceholderText(u"TCPIP::192.168.1.50::5025::SOCKET"_s);
    IdentifyButton = new QPushButton(u"&Identify"_s, this);
    IdentifyButton->setAccessibleDescription(u"Asks the meter who it is"_s);
    // Words from the start: an empty label would be read by the group's caption instead.
    IdentityLabel = new QLabel(u"not identified yet"_s, this);
    IdentityLabel->setWordWrap(true);
    IdentityLabel->setAccessibleDescription(u"The meter's answer to Identify"_s);
    auto *meterRow = new QHBoxLayout;
    meterRow->addWidget(MeterCombo, 1);
    meterRow->addWidget(IdentifyButton);
    labelled(u"Meter:"_s, MeterCombo, meterRow);
    form->addRow(QString(), IdentityLabel);
    GpibAdapterEdit = new QLineEdit(this);
    GpibAdapterEdit->setAccessibleName(u"GPIB adapter"_s);
    GpibAdapterEdit->setPlaceholderText(u"prologix:HOST[:PORT] or prologix:DEVICE"_s);
    GpibAdapterEdit->setToolTip(u"The Prologix adapter a GPIB meter (GPIB::22::INSTR) is reached "
                                u"through: a GPIB-ETHERNET by its host (port 1234 unless given), "
                                u"a GPIB-USB by its serial device. Empty: the installed VISA "
                                u"library reaches it."_s);
    labelled(u"GPIB adapter:"_s, GpibAdapterEdit);

    // The meter's figures, as the command line takes them: the period they hold for, the
    // user's own accuracy and the date of its calibration.
    PeriodCombo = new QComboBox(this);
    PeriodCombo->setAccessibleName(u"Period since the meter's calibration"_s);
    PeriodCombo->setToolTip(u"The period since the meter's calibration its published figures "
                            u"are taken for"_s);
    for (const auto &[period, words] : kPeriodWords)
        PeriodCombo->addItem(QString::fromUtf8(words),
                             QString::fromUtf8(metrology::PeriodText(period)));
    ChooseData(PeriodCombo, QString::fromUtf8(metrology::PeriodText(metrology::DefaultPeriod)));
    MeterFiguresEdit = new QLineEdit(this);
    MeterFiguresEdit->setAccessibleName(
        u"Meter accuracy, percent of reading plus percent of range"_s);
    MeterFiguresEdit->setPlaceholderText(u"PCT_RDG+PCT_RNG (empty: the table's)"_s);
    MeterFiguresEdit->setToolTip(
        u"The meter's DC-volt accuracy from its own calibration report, as PCT_RDG+PCT_RNG "
        u"(0.0035+0.0005: ±(0.0035 % of reading + 0.0005 % of range)); empty: the program's "
        u"figures of the meter"_s);
    MeterCalibratedCheck = new QCheckBox(u"Ca&librated on"_s, this);
    MeterCalibratedCheck->setAccessibleDescription(
        u"Gives the date of the meter's last calibration; a run after its period is refused"_s);
    MeterCalibratedEdit = new QDateEdit(QDate::currentDate(), this);
    MeterCalibratedEdit->setAccessibleName(u"Meter's last calibration date"_s);
    MeterCalibratedEdit->setDisplayFormat(u"yyyy-MM-dd"_s);
    MeterCalibratedEdit->setCalendarPopup(true);
    Optional(MeterCalibratedCheck, MeterCalibratedEdit);
    AddRow(form, label(u"Meter figures:"_s, PeriodCombo),
           {{PeriodCombo, 0},
            {label(u"Accuracy:"_s, MeterFiguresEdit), 0},
            {MeterFiguresEdit, 1},
            {MeterCalibratedCheck, 0},
            {MeterCalibratedEdit, 0}});

    RoutingCombo = new QComboBox(this);
    RoutingCombo->setAccessibleName(u"Routing"_s);
    // In the order of Routing.
    RoutingCombo->addItems({u"scanner"_s, u"switch command"_s, u"ask me to move the probe"_s});
    RoutingEdit = new QLineEdit(this);
    RoutingEdit->setAccessibleName(u"Scanner map or switch command"_s);
    connect(RoutingCombo, &QComboBox::currentIndexChanged, this, &SetupPanel::RoutingChanged);
    auto *routingRow = new QHBoxLayout;
    routingRow->addWidget(RoutingCombo);
    routingRow->addWidget(RoutingEdit, 1);
    labelled(u"Routing:"_s, RoutingCombo, routingRow);

    MethodCombo = new QComboBox(this);
    MethodCombo->setAccessibleName(u"Method"_s);
    // In the order of MethodChoice.
    MethodCombo->addItem(QString::fromUtf8(autocal::MethodName(autocal::Method::Multipoint)));
    MethodCombo->addItem(QString::fromUtf8(autocal::MethodName(autocal::Method::TwoPoint)));
    labelled(u"Method:"_s, MethodCombo);

    ToleranceSpin = new QDoubleSpinBox(this);
    ToleranceSpin->setAccessibleName(u"Tolerance in steps"_s);
    ToleranceSpin->setRange(0.01, 1000);
    ToleranceSpin->setDecimals(2);
    ToleranceSpin->setSingleStep(0.1);
    ToleranceSpin->setValue(1.0);
    ToleranceSpin->setSuffix(u" steps"_s);
    // How the tolerance is decided, beside it: as the command line's --decision and --min-tur.
    RuleCombo = new QComboBox(this);
    RuleCombo->setAccessibleName(u"Decision rule"_s);
    RuleCombo->setToolTip(
        u"How a channel is decided against the tolerance T and the expanded uncertainty U of "
        u"its points: simple (pass when every |error| <= T), guarded (pass when every |error| "
        u"<= T - U) or non-binary (pass, conditional pass, conditional fail, fail). Guarded and "
        u"non-binary need the meter's figures."_s);
    for (metrology::Rule rule :
         {metrology::Rule::Simple, metrology::Rule::Guarded, metrology::Rule::NonBinary}) {
        const QString text = QString::fromUtf8(metrology::RuleText(rule));
        RuleCombo->addItem(text, text);
    }
    MinimumTurEdit = new QLineEdit(this);
    MinimumTurEdit->setAccessibleName(u"Least test uncertainty ratio"_s);
    MinimumTurEdit->setPlaceholderText(u"none"_s);
    MinimumTurEdit->setToolTip(u"A run whose TUR (T / U) foreseen at the span's end is below "
                               u"this does not start; empty: any TUR"_s);
    AddRow(form, label(u"Tolerance:"_s, ToleranceSpin),
           {{ToleranceSpin, 1},
            {label(u"Decision:"_s, RuleCombo), 0},
            {RuleCombo, 1},
            {label(u"Least TUR:"_s, MinimumTurEdit), 0},
            {MinimumTurEdit, 1}});

    OperatorEdit = new QLineEdit(this);
    OperatorEdit->setAccessibleName(u"Operator"_s);
    OperatorEdit->setMaxLength(100);
    labelled(u"Operator:"_s, OperatorEdit);

    TemperatureCheck = new QCheckBox(u"Te&mperature"_s, this);
    TemperatureCheck->setAccessibleDescription(
        u"Gives the ambient temperature, for the records and the meter's temperature term"_s);
    TemperatureSpin = new QDoubleSpinBox(this);
    TemperatureSpin->setAccessibleName(u"Ambient temperature in degrees Celsius"_s);
    TemperatureSpin->setRange(-50, 100);
    TemperatureSpin->setDecimals(1);
    TemperatureSpin->setValue(23.0);
    TemperatureSpin->setSuffix(u" °C"_s);
    Optional(TemperatureCheck, TemperatureSpin);

    MeterDueCheck = new QCheckBox(u"Meter calibration &due"_s, this);
    MeterDueCheck->setAccessibleDescription(u"Records when the meter's calibration is due"_s);
    MeterDueEdit = new QDateEdit(QDate::currentDate(), this);
    MeterDueEdit->setAccessibleName(u"Meter calibration due date"_s);
    MeterDueEdit->setDisplayFormat(u"yyyy-MM-dd"_s);
    MeterDueEdit->setCalendarPopup(true);
    Optional(MeterDueCheck, MeterDueEdit);
    AddRow(form, nullptr,
           {{TemperatureCheck, 0}, {TemperatureSpin, 1}, {MeterDueCheck, 0}, {MeterDueEdit, 1}});

    DatabaseEdit = new QLineEdit(this);
    DatabaseEdit->setAccessibleName(u"Records database"_s);
    DatabaseEdit->setPlaceholderText(QDir::toNativeSeparators(records::DefaultSqlitePath()));
    labelled(u"Records:"_s, DatabaseEdit);

    RoutingChanged();
}

FormValues SetupPanel::Values() const
{
    FormValues v;
    if (BoardCombo->currentIndex() >= 0) {
        v.board = BoardCombo->currentData().toUInt();
        v.boardChannels = BoardCombo->currentData(kChannelCountRole).toInt();
    }
    v.range = RangeCombo->currentIndex();
    for (size_t c = 0; c < ChannelChecks.size(); ++c)
        if (ChannelChecks[c]->isChecked())
            v.channels.push_back(uint32_t(c));
    v.meter = MeterCombo->currentText();
    v.gpibAdapter = GpibAdapter();
    v.routing = RoutingCombo->currentIndex();
    v.routingText = RoutingEdit->text();
    v.method = MethodCombo->currentIndex();
    v.tolerance = ToleranceSpin->value();
    v.operatorName = OperatorEdit->text();
    if (TemperatureCheck->isChecked())
        v.temperature = TemperatureSpin->value();
    if (MeterDueCheck->isChecked())
        v.meterDue = MeterDueEdit->date();
    v.database = DatabaseEdit->text();
    v.period = PeriodCombo->currentData().toString();
    v.meterFigures = MeterFiguresEdit->text();
    if (MeterCalibratedCheck->isChecked())
        v.meterCalibrated = MeterCalibratedEdit->date();
    v.rule = RuleCombo->currentData().toString();
    v.minimumTur = MinimumTurEdit->text();
    return v;
}

QString SetupPanel::MeterResource() const
{
    return MeterCombo->currentText().trimmed();
}

QString SetupPanel::GpibAdapter() const
{
    return GpibAdapterEdit->text().trimmed();
}

QString SetupPanel::Database() const
{
    return DatabaseEdit->text().trimmed();
}

void SetupPanel::BeginDetection()
{
    BoardCombo->clear();
    BoardCombo->setPlaceholderText(u"looking for boards..."_s);
    RedetectButton->setEnabled(false);
}

void SetupPanel::ShowBoards(const QVector<DetectedBoard> &boards)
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
}

bool SetupPanel::BeginIdentify()
{
    if (const QString why = MeterResourceProblem(MeterResource(), GpibAdapter()); !why.isEmpty()) {
        IdentityLabel->setText(why);
        return false;
    }
    IdentityLabel->setText(u"asking the meter..."_s);
    IdentifyButton->setEnabled(false);
    return true;
}

void SetupPanel::ShowIdentity(const QString &text, bool ok)
{
    IdentifyButton->setEnabled(true);
    IdentityLabel->setText(text);
    IdentityLabel->setStyleSheet(ok ? QString() : ErrorTextStyle());
}

void SetupPanel::LoadSettings()
{
    QSettings settings;
    const QStringList recent = settings.value(u"meter/recent"_s).toStringList();
    MeterCombo->addItems(recent.mid(0, RecentMeters));
    MeterCombo->setCurrentText(settings.value(u"meter/last"_s).toString());
    GpibAdapterEdit->setText(settings.value(u"meter/gpib"_s).toString());
    RoutingCombo->setCurrentIndex(
        std::clamp(settings.value(u"routing/kind"_s, 0).toInt(), 0, int(AskRouting)));
    RoutingEdit->setText(settings.value(u"routing/text"_s).toString());
    OperatorEdit->setText(settings.value(u"operator"_s, QString::fromStdString(session::LoginName())).toString());
    DatabaseEdit->setText(settings.value(u"database"_s).toString());
    ChooseData(PeriodCombo, settings.value(u"meter/period"_s).toString());
    MeterFiguresEdit->setText(settings.value(u"meter/figures"_s).toString());
    const QDate calibrated =
        QDate::fromString(settings.value(u"meter/calibrated"_s).toString(), Qt::ISODate);
    MeterCalibratedCheck->setChecked(calibrated.isValid());
    if (calibrated.isValid())
        MeterCalibratedEdit->setDate(calibrated);
    ChooseData(RuleCombo, settings.value(u"decision/rule"_s).toString());
    MinimumTurEdit->setText(settings.value(u"decision/least-tur"_s).toString());
}

Remembered SetupPanel::Remember() const
{
    QStringList recent;
    for (int i = 0; i < MeterCombo->count(); ++i)
        recent.append(MeterCombo->itemText(i));
    return {
        {u"meter/recent"_s, recent},
        {u"meter/last"_s, MeterResource()},
        {u"meter/gpib"_s, GpibAdapter()},
        {u"routing/kind"_s, RoutingCombo->currentIndex()},
        {u"routing/text"_s, RoutingEdit->text()},
        {u"operator"_s, OperatorEdit->text()},
        {u"database"_s, DatabaseEdit->text()},
        {u"meter/period"_s, PeriodCombo->currentData()},
        {u"meter/figures"_s, MeterFiguresEdit->text()},
        {u"meter/calibrated"_s, MeterCalibratedCheck->isChecked()
                                    ? MeterCalibratedEdit->date().toString(Qt::ISODate)
                                    : QString()},
        {u"decision/rule"_s, RuleCombo->currentData()},
        {u"decision/least-tur"_s, MinimumTurEdit->text()},
    };
}

void SetupPanel::Save(const Remembered &values)
{
    QSettings settings;
    for (const auto &[key, value] : values)
        settings.setValue(key, value);
}

void SetupPanel::RememberMeter(const QString &resource)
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

void SetupPanel::RebuildChannels()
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

void SetupPanel::RoutingChanged()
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

} // namespace autocalwin
