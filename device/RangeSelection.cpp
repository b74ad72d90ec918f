/*
 * Sets up and drives the range row shared by both board windows. BuildRangeRow adds the ranges in
 * the order of OutputRanges, so a row number equals the output range index that ConfirmRange sends
 * through DACSetBoardRange. RangeRowChanged enables the button only while a row is selected.
 * ConfirmRange disables the button again once the board accepts the range.
 */
#include "device/RangeSelection.h"

#include "framework/Controls.h"
#include "device/DeviceLibrary.h"
#include "device/OutputRanges.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace device {

void BuildRangeRow(QLabel *label, QComboBox *box, QPushButton *confirm)
{
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(box);
    box->setObjectName(u"comboRange"_s);
    box->setAccessibleName(u"Range"_s);
    confirm->setObjectName(u"buttonConfirm"_s);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    // Qt's completer would turn "0" into "0-5V" and select it after one key.
    box->setCompleter(nullptr);
    for (const OutputRange &range : OutputRanges)
        box->addItem(QString::fromUtf8(range.name.data(), qsizetype(range.name.size())));
    // Index -1 selects no row, so the prompt text can stand in the edit field. The button starts
    // disabled to match.
    box->setCurrentIndex(-1);
    box->setEditText(u"Select an output Range"_s);
    // Typed text selects the row whose text matches exactly, or no row at all.
    framework::SelectItemAsTyped(box);
    confirm->setEnabled(false);
}

void RangeRowChanged(const QComboBox *box, QPushButton *confirm)
{
    if (box->currentIndex() < 0) {
        confirm->setEnabled(false);
        return;
    }
    confirm->setEnabled(true);
    confirm->setText(u"Confirm Selection"_s);
}

bool ConfirmRange(uint32_t deviceIndex, const QComboBox *box, QPushButton *confirm)
{
    // The box's row number is used directly as the range index, because the rows were added in
    // index order.
    const auto range = static_cast<uint32_t>(box->currentIndex());
    if (pellux::DACSetBoardRange(deviceIndex, range) != 0)
        return false; // the board keeps its range; the user may try again
    confirm->setText(u"Confirmed"_s);
    confirm->setEnabled(false);
    return true;
}

} // namespace device
