// The board calibration writer: per channel, leave the flash table alone, erase it, load an
// identity table or upload a table file, carried out channel by channel on "Write".
#pragma once

#include "framework/Forms.h"

#include <QGroupBox>

#include <array>
#include <cstdint>

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

// The board every library call of a writer window addresses. AutoDeviceIndex at start,
// replaced by the choice made in a writer window's selection dialog and never reset, so a
// board chosen once is tried first by every later writer window.
extern uint32_t CalDeviceIndex;

// One radio group: a captioned box with its items in one column, at most one selected.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    TRadioGroup(const QString &caption, const QStringList &items, QWidget *parent);

    // The selected item, -1 when none is.
    int ItemIndex() const;
    // Selects item `index`; -1 (or any index without an item) selects none.
    void SetItemIndex(int index);
    QRadioButton *Item(int index) const;
    int ItemCount() const;

private:
    QButtonGroup *fButtons;
};

class TCalForm : public TForm
{
    Q_OBJECT
public:
    TCalForm();

    QFrame *ChannelPanel;
    QFrame *Panel2;
    QPushButton *WriteButton;
    QProgressBar *WriteProgress;
    QFrame *Panel1;
    QLabel *Label1;
    QLineEdit *FileEdit;
    QFrame *Panel3;
    QPlainTextEdit *Memo1;
    QComboBox *comboRange;
    QLabel *Label2;
    QPushButton *buttonConfirm;
    bool bGoAhead = false;

    // This window's sixteen channel groups; the index is the channel number. They belong to
    // this window alone, so two writer windows never act on each other's choices.
    std::array<TRadioGroup *, 16> ChannelGroups{};

    void FormResize(TObject *Sender);
    void WriteButtonClick(TObject *Sender);
    void buttonConfirmClick(TObject *Sender);
    void comboRangeChange(TObject *Sender);

    // True while a write runs.
    bool Writing() const { return fWriting; }

    // The instructions in the memo, one entry per line.
    static QStringList InstructionLines();
    // The items of every channel group, in action order.
    static QStringList ActionItems();

protected:
    void FormCreate() override;
    void FormClose(TCloseAction &Action) override;

private:
    bool fWriting = false;
    // A close asked for while a write ran, carried out when it has ended.
    bool fCloseRequested = false;
};
