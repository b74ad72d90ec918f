#include "tests/support/SelectionDialog.h"

#include "tests/support/Bench.h"
#include "device/DetectUnit.h"

#include <QListWidget>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

const QString kBoardsFound = u"Select the device you want to work with and click Go."_s;
const QString kNoBoardFound =
    u"No compatible devices found; your device may not be installed, or may not be "
    u"installed properly. Click Redetect to check again."_s;

TDetectForm *SelectionDialog(QWidget *modal)
{
    auto *dialog = qobject_cast<TDetectForm *>(modal);
    if (!dialog)
        qFatal("the modal window is not the device selection dialog");
    return dialog;
}

void PressGo(TDetectForm *dialog, int line)
{
    dialog->DeviceList->setCurrentRow(line);
    dialog->GoButton->click();
}

void ChooseInDialog(int line, std::function<void()> before)
{
    WhenModal([line, before](QWidget *modal) {
        TDetectForm *dialog = SelectionDialog(modal);
        if (before)
            before();
        if (line == kNoChoice)
            dialog->close();
        else
            PressGo(dialog, line);
    });
}

QStringList DialogLines(const QListWidget *list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

QStringList ExpectedDialogLines(const QMap<int, QString> &lines)
{
    QStringList all;
    for (int i = 0; i < 32; ++i)
        all << lines.value(i, u"%1: <no device at this index>"_s.arg(i));
    return all;
}
