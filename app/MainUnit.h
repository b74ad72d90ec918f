// The launcher: the main window, with the welcome text and one button per utility window.
#pragma once

#include "framework/Forms.h"

class QPushButton;
class QPlainTextEdit;

class TMainForm : public TForm
{
    Q_OBJECT
public:
    TMainForm();

    QPushButton *Button1; // "&DAC Direct"
    QPushButton *Button2; // "Cal&Maker"
    QPushButton *Button3; // "&Calibrate board"
    QPlainTextEdit *Memo1;

    void Button1Click(TObject *Sender);
    void Button2Click(TObject *Sender);
    void Button3Click(TObject *Sender);

    // The welcome text, one entry per line.
    static QStringList WelcomeLines();
};

// Receives the launcher instance at start-up.
extern TMainForm *MainForm;
