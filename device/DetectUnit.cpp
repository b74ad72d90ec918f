/*
 * Implements the device selection dialog and the acquisition step. A detection asks the library
 * about every index through device::Detect, adds one list line per index, and records in
 * DeviceCompatible which lines may be chosen. Go accepts only a selected compatible line and
 * returns its position as the device index. AcquireDevice checks the current index with a single
 * query and opens the dialog modally only when that check fails.
 */
#include "device/DetectUnit.h"

#include "device/BoardFamily.h"
#include "framework/Controls.h"
#include "device/DetectionLines.h"
#include "device/DeviceLibrary.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;
using namespace framework;

// Written by each detection and read by GoButtonClick; list line i stands for device index i.
std::array<bool, 32> DeviceCompatible{};

namespace {

// The position of the selected line, or -1. The current line alone does not count: the list
// may take one as current when it gets the focus without selecting it.
int SelectedLine(const QListWidget *list)
{
    const QList<QListWidgetItem *> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

} // namespace

TDetectForm::TDetectForm(QWidget *Owner) : TForm(Owner)
{
    setObjectName(u"DetectForm"_s);
    setWindowTitle(u"USB Device Selection"_s);
    SetClientSize(377, 157);
    SetFormFont(u"MS Sans Serif"_s, 11);

    DeviceList = new QListWidget;
    Panel1 = new QWidget;
    GoButton = new QPushButton(u"Go"_s);
    DetectButton = new QPushButton(u"Redetect"_s);
    StatusMemo = new QPlainTextEdit;
    DeviceList->setObjectName(u"DeviceList"_s);
    Panel1->setObjectName(u"Panel1"_s);
    GoButton->setObjectName(u"GoButton"_s);
    DetectButton->setObjectName(u"DetectButton"_s);
    StatusMemo->setObjectName(u"StatusMemo"_s);

    // The memo first, so that it spans the whole width under the panel and the list.
    Align(StatusMemo, this, alBottom, 57);
    Align(Panel1, this, alRight, 89);
    Align(DeviceList, this, alClient);
    Realign(this);

    Place(GoButton, Panel1, {7, 8, 75, 25});
    Place(DetectButton, Panel1, {7, 40, 75, 25});
    // Leaving the dialog takes "Go" on a compatible line: no key does it for the user.
    GoButton->setAutoDefault(false);
    DetectButton->setAutoDefault(false);

    DeviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    DeviceList->setAccessibleName(u"Devices"_s);
    StatusMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    StatusMemo->setAccessibleName(u"Status"_s);
    StatusMemo->setTabChangesFocus(true);

    OnEvent(GoButton, &QPushButton::clicked, this, &TDetectForm::GoButtonClick);
    OnEvent(DetectButton, &QPushButton::clicked, this, &TDetectForm::DetectButtonClick);

    // Comes last, after every control and handler exists, because creation runs the detection by
    // clicking DetectButton.
    DoCreate();
}

void TDetectForm::FormCreate()
{
    // Goes through the button's clicked signal, so the first detection is the same as pressing
    // Redetect.
    DetectButton->click();
    DeviceList->setCurrentRow(0);
}

void TDetectForm::DetectButtonClick(TObject *)
{
    // Cleared first: lines are appended by index, so row i matches device index i only when the
    // list starts empty.
    DeviceList->clear();
    const uint32_t mask = pellux::GetDevices();
    const device::Detection found =
        device::Detect(mask, [](uint32_t index, device::DeviceAnswer &answer) {
            answer.Result = pellux::QueryDeviceInfo(index, &answer.ProductID, &answer.NameSize,
                                                    answer.Name.data(), nullptr, nullptr);
        });
    for (uint32_t i = 0; i < device::DetectedIndices; ++i) {
        DeviceCompatible[i] = found.Compatible[i];
        DeviceList->addItem(QString::fromStdU16String(found.Lines[i]));
    }
    StatusMemo->setPlainText(QString::fromStdU16String(device::DetectionStatus(found.Found)));
}

void TDetectForm::GoButtonClick(TObject *)
{
    const int line = SelectedLine(DeviceList);
    // Bounds-checked before indexing DeviceCompatible; with no selection or an incompatible line
    // it beeps and the dialog stays open.
    if (line >= 0 && line < int(DeviceCompatible.size()) && DeviceCompatible[size_t(line)]) {
        DeviceIndex = uint32_t(line);
        SetModalResult(mrOk);
        return;
    }
    Beep();
}

bool AcquireDevice(TForm *Owner, uint32_t &DeviceIndex, uint32_t &ProductID, bool *DialogShown)
{
    if (DialogShown)
        *DialogShown = false;
    uint32_t productId = 0;
    const uint32_t result =
        pellux::QueryDeviceInfo(DeviceIndex, &productId, nullptr, nullptr, nullptr, nullptr);
    ProductID = productId;
    // A compatible board at the current index means no dialog is shown.
    if (result == 0 && device::IsCompatibleFamily(productId))
        return true;

    if (DialogShown)
        *DialogShown = true;
    // Guarded: should the owner go first, it takes the dialog with it.
    QPointer<TDetectForm> dialog = new TDetectForm(Owner);
    const int modalResult = dialog->ShowModal();
    // The QPointer is null if the owner destroyed the dialog during the modal loop, and then no
    // choice is taken.
    const bool chosen = modalResult == mrOk && dialog;
    if (chosen)
        DeviceIndex = dialog->DeviceIndex;
    // Deleting a null pointer does nothing, so this line has no effect when the owner already
    // deleted the dialog.
    delete dialog.data();
    return chosen;
}
