// The range row of a board window: an editable drop-down of the output ranges and the button
// that sends the chosen range to the board. Both board windows build it here, so they offer
// the ranges alike and take typed text alike; their handlers are one call each.
#pragma once

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;

namespace device {

// Sets up the row's three controls as both windows have them: `label` right-aligned as the
// box's buddy; the box named "comboRange" and read as "Range", filled with the output ranges,
// none selected, showing "Select an output Range"; the button named "buttonConfirm". Typed
// text selects the range of exactly that text, or none; nothing is completed or added.
// `confirm` starts disabled. Call before binding the box's change handlers.
void BuildRangeRow(QLabel *label, QComboBox *box, QPushButton *confirm);

// After any change of the box: with a range selected, `confirm` is enabled and reads
// "Confirm Selection"; with none, it is disabled and keeps its caption.
void RangeRowChanged(const QComboBox *box, QPushButton *confirm);

// Sends the selected range to board `deviceIndex`. When the board takes it, `confirm` reads
// "Confirmed", is disabled, and the result is true; otherwise nothing changes.
bool ConfirmRange(uint32_t deviceIndex, const QComboBox *box, QPushButton *confirm);

} // namespace device
