// The device selection dialog as the window tests meet it: shown modally by a window's
// device acquisition, driven from the event loop once it is up.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class QListWidget;
class QWidget;
class TDetectForm;

// The status line under the list: some compatible board found, or none.
extern const QString kBoardsFound;
extern const QString kNoBoardFound;

// The modal window as the selection dialog; ends the run (qFatal) when it is another one.
TDetectForm *SelectionDialog(QWidget *modal);

// Makes line `line` of the dialog's list current and presses "Go".
void PressGo(TDetectForm *dialog, int line);

// kNoChoice for ChooseInDialog: the dialog is closed without a choice.
inline constexpr int kNoChoice = -1;

// Queues a choice in the selection dialog, as WhenModal queues an action: queue it before the
// call that shows the dialog. Once the dialog is up, `before` runs (when given), then line
// `line` is chosen with "Go", or for kNoChoice the dialog is closed. Ends the run (qFatal)
// when the modal window is not the selection dialog.
void ChooseInDialog(int line, std::function<void()> before = {});

// The lines of the dialog's list, top to bottom.
QStringList DialogLines(const QListWidget *list);

// The 32 lines a detection lists: `lines` where given, "<no device at this index>" elsewhere.
QStringList ExpectedDialogLines(const QMap<int, QString> &lines);
