/*
 * Builds the launcher window: a welcome memo fills most of the client area, and three buttons are
 * stacked at its bottom right. The constructor lays out, fills, orders and wires the controls.
 * Each click handler only picks a form type for OpenUtility, and the new form's bGoAhead decides
 * whether it is shown or deleted at once.
 */
#include "app/MainUnit.h"

#include "caltable/CalMakerUnit.h"
#include "calwriter/CalUnit.h"
#include "framework/Controls.h"
#include "dacdirect/DACUnit.h"
#include "app/WelcomeText.h"

#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;
using namespace framework;

// Set by start-up to the launcher it creates, and nullptr until then.
TMainForm *MainForm = nullptr;

namespace {

// Creates a new instance of a utility window; shows it when it can work, destroys it
// otherwise. The launcher keeps no reference to it.
template <class T> void OpenUtility()
{
    T *form = Application->CreateForm<T>();
    // A form that cannot work is deleted at once. A shown form is left to manage its own lifetime,
    // because nothing here keeps the pointer.
    if (form->bGoAhead)
        form->Show();
    else
        delete form;
}

} // namespace

QStringList TMainForm::WelcomeLines()
{
    return app::WelcomeLines();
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

    // The buttons are anchored right and bottom, so they keep their distance from the lower right
    // corner on resize. The memo is anchored on all sides, so it grows with the window.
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
