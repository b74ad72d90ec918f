// The steps every window test takes: opening a window as the launcher does, finding the
// windows the application owns, reading a list's items, confirming a range in a board window,
// choosing a channel's action in the writer, and the check that no window outlives its test.
#pragma once

#include "tests/support/Bench.h"

#include <QList>
#include <QStringList>

class QComboBox;
class QPushButton;

// Opens a window of kind T as the launcher's buttons do: creates it through the application,
// which runs its creation handler (the device acquisition, the selection dialog included),
// and shows it when that went ahead (bGoAhead). Unlike the launcher, a window that gave up is
// not destroyed but left hidden, so that the test can look at what it holds; the bench
// destroys it with every other window.
template <class T> T *OpenWindow(Bench &bench)
{
    T *form = bench.app.CreateForm<T>();
    if (form->bGoAhead)
        form->Show();
    return form;
}

// The windows of kind T the application still owns, oldest first.
template <class T> QList<T *> WindowsOf(const Bench &bench)
{
    QList<T *> windows;
    for (TForm *f : bench.app.Forms())
        if (auto *t = qobject_cast<T *>(f))
            windows << t;
    return windows;
}

// The newest window of kind T the application owns, or null.
template <class T> T *Newest(const Bench &bench)
{
    const QList<T *> windows = WindowsOf<T>(bench);
    return windows.isEmpty() ? nullptr : windows.last();
}

// The texts of a list's items, in order.
QStringList ItemTexts(const QComboBox *list);

// Confirms a range in a board window's range row: selects item `range` of the list and
// presses "Confirm Selection" with the mouse. True when the board took the range: the button
// then reads "Confirmed" and is disabled. False, with nothing pressed, when the list has no
// item `range` (e.g. -1, what findText gives for a name it lacks).
bool ConfirmRange(QComboBox *list, QPushButton *confirm, int range);

// The same on a board window (the writer, DAC Direct): its comboRange and buttonConfirm.
template <class BoardWindow> bool ConfirmRange(BoardWindow *window, int range)
{
    return ConfirmRange(window->comboRange, window->buttonConfirm, range);
}

// Chooses `action` (actLeaveAlone .. actUploadFile) for `channel` in a writer window: clicks
// that item of the channel's group.
template <class Writer> void ChooseAction(Writer *writer, int channel, int action)
{
    writer->ChannelGroups[size_t(channel)]->Item(action)->click();
}

// Fails the running test when a top-level window is left once the test's bench is gone,
// naming each. Every window test class runs it after each test (WindowTest), so that a window a
// test opens goes with that test and cannot act on the next.
void ExpectNoWindowLeft();
