// Placing controls the way the windows are designed: positions in pixels at 96 dpi (Qt's
// high-DPI scaling does the rest), kept through resizes by anchors or by alignment.
#pragma once

#include <QRect>
#include <QStringList>

class QWidget;
class QPlainTextEdit;
class QComboBox;
class QLineEdit;

// The edges of its parent a control keeps its distance to.
enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = int;
inline constexpr TAnchors akAll = akLeft | akTop | akRight | akBottom;

// Alignment: the control is docked to an edge of its parent (or fills what the docked
// controls leave). Docked controls are stacked from the edge in the order they were aligned.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

namespace framework {

// Makes `control` a child of `parent` at `bounds` and keeps it anchored to `anchors` when
// the parent's size changes. The distances are taken against the parent's size now, so size
// the parent to its designed size first.
void Place(QWidget *control, QWidget *parent, const QRect &bounds,
           TAnchors anchors = akLeft | akTop);
// Docks `control` in `parent`. `extent` is its height (top, bottom) or width (left, right);
// ignored for alClient.
void Align(QWidget *control, QWidget *parent, TAlign align, int extent = 0);
// Changes the anchors of a control placed before.
void SetAnchors(QWidget *control, TAnchors anchors);
// Lays out the children of `parent` now, for its current size.
void Realign(QWidget *parent);

// Sets the character height of a control's font, in pixels at 96 dpi.
void SetFontHeight(QWidget *control, int pixelHeight);

// Memo lines: one line per entry, blanks at the ends kept.
void SetLines(QPlainTextEdit *memo, const QStringList &lines);
QStringList Lines(const QPlainTextEdit *memo);
void AddLine(QPlainTextEdit *memo, const QString &line);

// Sets up the text box every window opens with: named "Memo1", read by assistive technology
// as `accessibleName`, text 20 pixels high, holding `lines`. Tab and Shift+Tab move on
// through the tab order, as in every other control, instead of typing a tab character.
void SetUpMemo(QPlainTextEdit *memo, const QString &accessibleName, const QStringList &lines);

// An edit box that turns typed letters into upper case.
void SetUpperCase(QLineEdit *edit);

// An editable drop-down list whose selected item follows what is typed, as the system's
// combo box does: text that is exactly an item's selects that item, any other text selects
// none (and stays as typed). Call it before binding the box's change handlers, so they see
// the selection already settled; it raises no change of its own.
void SelectItemAsTyped(QComboBox *box);

} // namespace framework
