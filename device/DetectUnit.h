// Choosing the board to work with: the device selection dialog and the acquisition step
// the board windows run while they are created.
#pragma once

#include "framework/Forms.h"

#include <array>
#include <cstdint>

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The modal dialog that lists the 32 device indices and lets the user choose a board of
// the compatible family. Construction runs a detection and selects line 0.
class TDetectForm : public TForm
{
    Q_OBJECT
public:
    explicit TDetectForm(QWidget *Owner);

    QListWidget *DeviceList;
    QWidget *Panel1;
    QPushButton *GoButton;
    QPushButton *DetectButton;
    QPlainTextEdit *StatusMemo;

    // The chosen device index, valid after the modal result mrOk.
    uint32_t DeviceIndex = 0;

    void DetectButtonClick(TObject *Sender);
    void GoButtonClick(TObject *Sender);

protected:
    void FormCreate() override;
};

// Whether the board at each device index was of the compatible family at the last detection.
extern std::array<bool, 32> DeviceCompatible;

// The acquisition step. Keeps `DeviceIndex` when the library reports a compatible board
// there (result 0, product ID 0x8060..0x807F); otherwise shows the selection dialog, owned
// by `Owner`, modally. Returns true when the window may go on: with the board at
// `DeviceIndex` unchanged, or with the dialog's choice written to `DeviceIndex`. Returns
// false when the dialog was closed without a choice; `DeviceIndex` is then unchanged.
// `ProductID` receives the product ID of the first query; it means something only when the
// dialog was not shown, which `DialogShown` (when given) tells.
bool AcquireDevice(TForm *Owner, uint32_t &DeviceIndex, uint32_t &ProductID,
                   bool *DialogShown = nullptr);
