/*
 * Keeps child widgets in place the way docked and anchored controls behave. Each parent gets one
 * LayoutKeeper, a child object that watches the parent's Resize events and holds one Entry per
 * control placed in it. Place and SetAnchors record a control's bounds and the parent's size at
 * that moment. Align records a dock side and extent and lays out at once. Layout first docks the
 * aligned controls into a shrinking free rectangle, then moves or stretches the anchored controls
 * by how much the parent has grown since they were placed. The remaining functions are small
 * helpers for fonts, memo lines, upper-case input and combo boxes that select by typed text.
 */
#include "framework/Controls.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QValidator>
#include <QWidget>

#include <vector>

namespace framework {
namespace {

struct Entry
{
    // Becomes null when the control is deleted, so Layout skips that entry instead of touching a
    // dead widget. Entries are never removed.
    QPointer<QWidget> control;
    TAlign align = alNone;
    int extent = 0;
    TAnchors anchors = akLeft | akTop;
    QRect design;      // bounds when placed
    QSize parentSize;  // the parent's size when placed
};

// One axis of an anchored control whose parent grew by `grown`: anchored at both edges it
// grows as much, at the far edge alone it moves as much, at neither it moves half as much.
void FollowParent(int &start, int &length, int grown, bool nearEdge, bool farEdge)
{
    // If the parent grew by 40: anchored at both edges, the length grows by 40; at the far edge
    // only, the start moves by 40; at neither, the start moves by 20. A shrinking parent can
    // stretch a control down to length 0 but no further.
    if (nearEdge && farEdge)
        length = std::max(0, length + grown);
    else if (farEdge)
        start += grown;
    else if (!nearEdge)
        start += grown / 2;
}

// Keeps the placed children of one parent in place; lives as the parent's child.
class LayoutKeeper : public QObject
{
public:
    explicit LayoutKeeper(QWidget *parent) : QObject(parent), fParent(parent)
    {
        parent->installEventFilter(this);
    }

    static LayoutKeeper *For(QWidget *parent)
    {
        // The keeper is found again among the parent's children, so each parent gets one keeper,
        // and the event filter is installed once.
        for (QObject *child : parent->children())
            if (auto *keeper = dynamic_cast<LayoutKeeper *>(child))
                return keeper;
        return new LayoutKeeper(parent);
    }

    Entry &EntryFor(QWidget *control)
    {
        for (Entry &e : fEntries)
            if (e.control == control)
                return e;
        // The returned reference stays valid only until an entry is added for another control,
        // because push_back may reallocate the vector.
        Entry e;
        e.control = control;
        fEntries.push_back(e);
        return fEntries.back();
    }

    void Layout()
    {
        QRect free = fParent->contentsRect();
        // Docked controls first: top, bottom, left, right, then the one that fills.
        for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
            for (Entry &e : fEntries) {
                if (!e.control || e.align != pass)
                    continue;
                switch (pass) {
                case alTop:
                    e.control->setGeometry(free.left(), free.top(), free.width(), e.extent);
                    free.setTop(free.top() + e.extent);
                    break;
                case alBottom:
                    // QRect's bottom is inclusive: for rows 0 to 299 and an extent of 30, the
                    // control starts at row 270.
                    e.control->setGeometry(free.left(), free.bottom() + 1 - e.extent,
                                           free.width(), e.extent);
                    free.setBottom(free.bottom() - e.extent);
                    break;
                case alLeft:
                    e.control->setGeometry(free.left(), free.top(), e.extent, free.height());
                    free.setLeft(free.left() + e.extent);
                    break;
                case alRight:
                    e.control->setGeometry(free.right() + 1 - e.extent, free.top(), e.extent,
                                           free.height());
                    free.setRight(free.right() - e.extent);
                    break;
                case alClient:
                    e.control->setGeometry(free.left(), free.top(), std::max(0, free.width()),
                                           std::max(0, free.height()));
                    break;
                case alNone:
                    break;
                }
            }
        }
        for (Entry &e : fEntries) {
            if (!e.control || e.align != alNone)
                continue;
            // Growth is measured from the size at placement, not from the last resize, so repeated
            // resizes never accumulate halving errors.
            const int dw = fParent->width() - e.parentSize.width();
            const int dh = fParent->height() - e.parentSize.height();
            int left = e.design.left(), width = e.design.width();
            int top = e.design.top(), height = e.design.height();
            FollowParent(left, width, dw, e.anchors & akLeft, e.anchors & akRight);
            FollowParent(top, height, dh, e.anchors & akTop, e.anchors & akBottom);
            e.control->setGeometry(left, top, width, height);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == fParent && event->type() == QEvent::Resize)
            Layout();
        // Returns false so the parent still handles its own Resize event.
        return false;
    }

private:
    QWidget *fParent;
    std::vector<Entry> fEntries;
};

class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        // Converts in place and always accepts, so lower-case typing is turned into upper case
        // rather than refused.
        input = input.toUpper();
        return Acceptable;
    }
};

} // namespace

void Place(QWidget *control, QWidget *parent, const QRect &bounds, TAnchors anchors)
{
    if (control->parentWidget() != parent)
        control->setParent(parent);
    control->setGeometry(bounds);
    Entry &e = LayoutKeeper::For(parent)->EntryFor(control);
    // Resets any earlier dock, so a control placed here is anchored from now on.
    e.align = alNone;
    e.anchors = anchors;
    e.design = bounds;
    e.parentSize = parent->size();
}

void Align(QWidget *control, QWidget *parent, TAlign align, int extent)
{
    if (control->parentWidget() != parent)
        control->setParent(parent);
    LayoutKeeper *keeper = LayoutKeeper::For(parent);
    Entry &e = keeper->EntryFor(control);
    e.align = align;
    e.extent = extent;
    // Align lays out immediately; Place only records, and waits for the next resize or Realign.
    keeper->Layout();
}

void SetAnchors(QWidget *control, TAnchors anchors)
{
    if (QWidget *parent = control->parentWidget()) {
        Entry &e = LayoutKeeper::For(parent)->EntryFor(control);
        e.anchors = anchors;
        // The control's current bounds become its new reference bounds, together with the parent's
        // current size.
        e.design = control->geometry();
        e.parentSize = parent->size();
    }
}

void Realign(QWidget *parent)
{
    LayoutKeeper::For(parent)->Layout();
}

void SetFontHeight(QWidget *control, int pixelHeight)
{
    QFont f = control->font();
    f.setPixelSize(pixelHeight);
    control->setFont(f);
}

void SetLines(QPlainTextEdit *memo, const QStringList &lines)
{
    // Each string becomes one text block, which is how Lines reads them back.
    memo->setPlainText(lines.join(u'\n'));
}

QStringList Lines(const QPlainTextEdit *memo)
{
    QStringList out;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        out.append(b.text());
    return out;
}

void AddLine(QPlainTextEdit *memo, const QString &line)
{
    memo->appendPlainText(line);
}

void SetUpMemo(QPlainTextEdit *memo, const QString &accessibleName, const QStringList &lines)
{
    memo->setObjectName(QStringLiteral("Memo1"));
    memo->setAccessibleName(accessibleName);
    memo->setTabChangesFocus(true);
    SetFontHeight(memo, 20);
    SetLines(memo, lines);
}

void SetUpperCase(QLineEdit *edit)
{
    edit->setValidator(new UpperCaseValidator(edit));
}

void SelectItemAsTyped(QComboBox *box)
{
    QObject::connect(box, &QComboBox::editTextChanged, box, [box](const QString &text) {
        const int typed = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // When the matching row is already current there is nothing to do, and setCurrentIndex
        // would otherwise echo the text back into this handler.
        if (typed == box->currentIndex())
            return;
        // Selecting no item would clear what was typed: keep the text and the cursor.
        const QSignalBlocker block(box);
        QLineEdit *edit = box->lineEdit();
        const int cursor = edit ? edit->cursorPosition() : 0;
        box->setCurrentIndex(typed);
        // Selecting no row clears the edit field, so the typed text and cursor are put back.
        // Typing "0-" keeps "0-" with no row selected, and "0-5V" then selects row 0.
        if (typed < 0 && edit) {
            edit->setText(text);
            edit->setCursorPosition(cursor);
        }
    });
}

} // namespace framework
