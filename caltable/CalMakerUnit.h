// The table maker: turns a measured low and high count into the table file Cal.txt.
#pragma once

#include "framework/Forms.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TCalMakerForm : public TForm
{
    Q_OBJECT
public:
    TCalMakerForm();

    QLabel *Label1;
    QLineEdit *LoEdit;
    QLabel *Label2;
    QLineEdit *HiEdit;
    QPushButton *MakeButton;
    QPlainTextEdit *Memo1;
    bool bGoAhead = false;

    void MakeButtonClick(TObject *Sender);

    // The instructions the memo starts with, one entry per line.
    static QStringList InstructionLines();

protected:
    void FormCreate() override;
};
