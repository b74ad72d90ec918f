// DAC Direct: sixteen sliders that drive the board's DAC channels, each count shown as four
// hexadecimal digits beside its slider. Changes go to the board at once (immediate mode) or
// are collected per channel and sent together (batched mode).
#pragma once

#include "dacdirect/DACChanges.h"
#include "framework/Forms.h"

#include <array>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;

// The mode of every DAC Direct window: true sends each slider change at once, false collects
// them until UpdateButton is pressed. True at program start; written only by AutoCheckClick
// (and by tests, to start from a known mode). Creating a window does not reset it.
extern bool UpdateEachDAC;

class TDACForm : public TForm
{
    Q_OBJECT
public:
    TDACForm();

    QPlainTextEdit *Memo1;
    QLabel *Label1;
    QComboBox *comboRange;
    QPushButton *buttonConfirm;
    QGroupBox *groupDAC;
    QLabel *Label9;
    QLabel *Label10;
    QSlider *DACTrack0, *DACTrack1, *DACTrack2, *DACTrack3, *DACTrack4, *DACTrack5, *DACTrack6,
        *DACTrack7, *DACTrack8, *DACTrack9, *DACTrack10, *DACTrack11, *DACTrack12, *DACTrack13,
        *DACTrack14, *DACTrack15;
    QLabel *DACLabel0, *DACLabel1, *DACLabel2, *DACLabel3, *DACLabel4, *DACLabel5, *DACLabel6,
        *DACLabel7, *DACLabel8, *DACLabel9, *DACLabel10, *DACLabel11, *DACLabel12, *DACLabel13,
        *DACLabel14, *DACLabel15;
    QCheckBox *AutoCheck;
    QPushButton *UpdateButton;

    bool bGoAhead = false;

    // The board this window drives: AutoDeviceIndex at the start of every creation, then
    // what the acquisition settled on. Each window keeps its own, so an older window goes
    // on driving its own board while a newer one is open.
    uint32_t DACDeviceIndex = AutoDeviceIndex;
    // This window's sliders and count labels by channel number; filled when the creation
    // succeeds, empty (null) before.
    std::array<QSlider *, 16> DACTracks{};
    std::array<QLabel *, 16> DACLabels{};
    // The changes of this window's sliders waiting for UpdateButton in batched mode.
    TDACChangeList PendingDACChanges;

    void DACTrackChange(TObject *Sender);
    void AutoCheckClick(TObject *Sender);
    void UpdateButtonClick(TObject *Sender);
    void buttonConfirmClick(TObject *Sender);
    void comboRangeChange(TObject *Sender);

    // The instructions the memo starts with, one entry per line.
    static QStringList InstructionLines();
    // True while a count label shows the colours of a count being sent: white text on green.
    static bool ShowsSendingColours(const QLabel *label);

protected:
    void FormCreate() override;
};
