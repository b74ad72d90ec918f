#include "MainUnit.h"

#include "CalMakerUnit.h"
#include "CalUnit.h"
#include "Controls.h"
#include "DACUnit.h"

#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;
using namespace framework;

TMainForm *MainForm = nullptr;

namespace {

// Creates a new instance of a utility window; shows it when it can work, destroys it
// otherwise. The launcher keeps no reference to it.
template <class T> void OpenUtility()
{
    T *form = Application->CreateForm<T>();
    if (form->bGoAhead)
        form->Show();
    else
        delete form;
}

} // namespace

QStringList TMainForm::WelcomeLines()
{
    return {
        u"Welcome to the Trimvale utility for the Harlune-Q Family of USB DAC boards.  "_s,
        u""_s,
        u"This program will allow you to modify the calibration data stored in the on-board Flash calibration memory for one or more DAC "_s,
        u"channels.  You can write a simple 1-to-1 calibration table (effectively uncalibrated) or upload a calibration table from a file on "_s,
        u"disk."_s,
        u"You can also produce these on-disk calibration table files using the CalMaker option."_s,
        u""_s,
        u"For a simple 1-to-1 calibration click the \"Calibrate board\" button at the bottom right and the Calibration utility will appear;"_s,
        u"follow the provided instructions."_s,
        u""_s,
        u"To perform a true calibration of the DAC output please first perform a 1-to-1 calibration, then click both the DAC Direct button"_s,
        u"and the CalMaker button, in addition to the Calibrate board button."_s,
        u""_s,
        u"Each of these buttons will launch a utility window."_s,
        u"The DAC Direct button will produce a utility that allows you to set the output counts for any DAC channel.  This is useful both to "_s,
        u"confirm your calibration, and when performing a true calibration."_s,
        u"To produce a true calibration table file please use the DAC Direct utility to determine the actual count values needed to achieve "_s,
        u"the min- and full-scale output voltages, then provide those values to the CalMaker utility to save a calibration table based on "_s,
        u"those count values.  More instructions are provided with the CalMaker utility."_s,
        u"Once you have produced a calibration table file using the DAC Direct and CalMaker utilities, the Calibrate board utility will allow "_s,
        u"you to upload the file into the on-board Flash calibration memory for one or more DAC channels..  More instructions are "_s,
        u"provided in that utility."_s,
        u""_s,
        u""_s,
    };
}

TMainForm::TMainForm()
{
    setObjectName(u"MainForm"_s);
    setWindowTitle(u"MainForm"_s);
    SetClientSize(1249, 633);
    SetFormFont(u"MS Sans Serif"_s, 11);

    Button1 = new QPushButton(u"&DAC Direct"_s);
    Button2 = new QPushButton(u"Cal&Maker"_s);
    Button3 = new QPushButton(u"&Calibrate board"_s);
    Memo1 = new QPlainTextEdit;
    Button1->setObjectName(u"Button1"_s);
    Button2->setObjectName(u"Button2"_s);
    Button3->setObjectName(u"Button3"_s);

    Place(Button1, this, {1128, 536, 113, 25}, akRight | akBottom);
    Place(Button2, this, {1128, 568, 113, 25}, akRight | akBottom);
    Place(Button3, this, {1128, 600, 113, 25}, akRight | akBottom);
    Place(Memo1, this, {8, 16, 1114, 609}, akAll);

    SetUpMemo(Memo1, u"Welcome text"_s, WelcomeLines());
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WordWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Memo1);
    Button1->setFocus();

    OnEvent(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
    OnEvent(Button2, &QPushButton::clicked, this, &TMainForm::Button2Click);
    OnEvent(Button3, &QPushButton::clicked, this, &TMainForm::Button3Click);
}

void TMainForm::Button1Click(TObject *)
{
    OpenUtility<TDACForm>();
}

void TMainForm::Button2Click(TObject *)
{
    OpenUtility<TCalMakerForm>();
}

void TMainForm::Button3Click(TObject *)
{
    OpenUtility<TCalForm>();
}
