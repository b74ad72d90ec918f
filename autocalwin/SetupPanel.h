// The set-up group of harlune-autocal's window: the form a user fills before a run (board,
// range, channels, meter and its figures, routing, method, tolerance and how it is decided,
// what the records keep beside the run, where they are). It holds what it shows and remembers;
// the window asks the worker to detect boards and identify the meter, and hands the answers
// back here.
#pragma once

#include "autocalwin/RunForm.h"
#include "autocalwin/RunWorker.h"

#include <QGroupBox>
#include <QList>
#include <QVariant>

#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace autocalwin {

// What the window remembers between sessions, as settings keys and values.
using Remembered = QList<std::pair<QString, QVariant>>;

class SetupPanel : public QGroupBox
{
    Q_OBJECT

public:
    // How many meter resources the meter box remembers.
    static constexpr int RecentMeters = 8;

    explicit SetupPanel(QWidget *parent = nullptr);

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
    // The Prologix adapter of a GPIB meter; empty: none (the installed VISA library's).
    QLineEdit *GpibAdapterEdit;
    // The meter's figures: the period since its calibration they are taken for, the user's own
    // figures (empty: the table's), and the date of its calibration (checked: given).
    QComboBox *PeriodCombo;
    QLineEdit *MeterFiguresEdit;
    QCheckBox *MeterCalibratedCheck;
    QDateEdit *MeterCalibratedEdit;
    QComboBox *RoutingCombo;
    QLineEdit *RoutingEdit;
    QComboBox *MethodCombo;
    QDoubleSpinBox *ToleranceSpin;
    // How a channel is decided against the tolerance, and the least TUR a run starts with
    // (empty: none).
    QComboBox *RuleCombo;
    QLineEdit *MinimumTurEdit;
    QLineEdit *OperatorEdit;
    QCheckBox *TemperatureCheck;
    QDoubleSpinBox *TemperatureSpin;
    QCheckBox *MeterDueCheck;
    QDateEdit *MeterDueEdit;
    QLineEdit *DatabaseEdit;

    // What the controls hold, for RequestFromForm.
    FormValues Values() const;
    // The meter's resource, its GPIB adapter and the records' database as typed, without
    // blanks around them.
    QString MeterResource() const;
    QString GpibAdapter() const;
    QString Database() const;

    // A detection begins: the board list is empty and says so, Redetect waits for ShowBoards.
    void BeginDetection();
    // Lists `boards`; those not of the family cannot be chosen, the first that is is chosen.
    void ShowBoards(const QVector<DetectedBoard> &boards);
    // Asking the meter who it is begins: false, with the reason shown, when the resource
    // names no meter.
    bool BeginIdentify();
    // The meter's answer, or why there is none (`ok` false).
    void ShowIdentity(const QString &text, bool ok);

    // The settings of the last session; and what this one leaves for the next.
    void LoadSettings();
    Remembered Remember() const;
    // Any thread. QSettings writes the file when it is destroyed, and flushes it to disk.
    static void Save(const Remembered &values);
    // Puts `resource` first in the meter box, which keeps RecentMeters of them.
    void RememberMeter(const QString &resource);

    void RebuildChannels();
    void RoutingChanged();

private:
    std::vector<QCheckBox *> fChannelBoxes; // MaxChannels of them; ChannelChecks the board's
};

} // namespace autocalwin
