/*
 * A Qt form for the CalMaker tool, with an instruction memo, two hexadecimal count boxes and a
 * button that writes Cal.txt from the two counts. The constructor creates the widgets, places them
 * with anchors, sets the keyboard order and connects the button to MakeButtonClick. That handler
 * reads both boxes, builds the table with MakeCalTable and writes it with WriteCalTableFile,
 * keeping the button disabled while the write runs.
 */
#include "caltable/CalMakerUnit.h"

#include "caltable/CalTable.h"
#include "framework/Controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;
using namespace framework;

namespace {

// Converts the text of a count box: hexadecimal, the box's text after a "$".
int32_t CountFrom(const QLineEdit *edit)
{
    return StrToInt(u"$" + edit->text().toStdU16String());
}

// Enables a button again when the scope ends, however it ends.
class EnableOnExit
{
public:
    // The widget must still exist when the scope ends, because the destructor calls it.
    explicit EnableOnExit(QWidget *w) : fWidget(w) {}
    ~EnableOnExit() { fWidget->setEnabled(true); }
    // Copying is deleted so that exactly one destructor re-enables the widget.
    EnableOnExit(const EnableOnExit &) = delete;
    EnableOnExit &operator=(const EnableOnExit &) = delete;

private:
    QWidget *fWidget;
};

} // namespace

// Each string is one memo line, and the empty strings separate paragraphs.
QStringList TCalMakerForm::InstructionLines()
{
    return {
        u"Welcome to the CalMaker utility."_s,
        u""_s,
        u"This program will generate a calibration table file on disk based "_s,
        u"on the min-scale and max-scale count values you enter.  "_s,
        u""_s,
        u"Run a utility like DAC Direct, measure the output voltage of a "_s,
        u"DAC as you adjust the slider until the output voltage is the "_s,
        u"correct minimum scale output voltage (0 volts, for unipolar "_s,
        u"ranges, or -5V or -10V for the bipolar ranges, as appropriate).  "_s,
        u"Once the output voltage is correct, note the count value and "_s,
        u"enter it under \"Low Counts."_s,
        u"Repeat this step but measure the DAC voltage and change the "_s,
        u"slider to achieve the maximum output voltage (+5V or +10V as "_s,
        u"appropriate).  Make note of the count value and enter it under "_s,
        u"\"High Counts\"."_s,
        u"Then click the Make Cal.txt button to produce a calibration table "_s,
        u"file."_s,
        u""_s,
        u"You can then use this file in the Calibrate board utility to upload "_s,
        u"it into the onboard Flash calibration table memory for one or "_s,
        u"more DAC channels."_s,
    };
}

TCalMakerForm::TCalMakerForm()
{
    setObjectName(u"CalMakerForm"_s);
    setWindowTitle(u"CalMaker"_s);
    SetClientSize(724, 676);
    SetFormFont(u"MS Sans Serif"_s, 11);

    Label1 = new QLabel(u"Low Counts"_s);
    LoEdit = new QLineEdit(u"7FE"_s);
    Label2 = new QLabel(u"High Counts"_s);
    HiEdit = new QLineEdit(u"F801"_s);
    MakeButton = new QPushButton(u"Make Cal.txt"_s);
    Memo1 = new QPlainTextEdit;

    // Rectangles are given as x, y, width and height. The memo uses akAll, while the boxes and
    // button are anchored right and bottom, so they stay in the bottom-right corner as the form
    // resizes.
    Place(Memo1, this, {8, 8, 554, 660}, akAll);
    Place(Label1, this, {568, 587, 65, 17}, akRight | akBottom);
    Place(Label2, this, {640, 587, 65, 17}, akRight | akBottom);
    Place(LoEdit, this, {568, 603, 65, 21}, akRight | akBottom);
    Place(HiEdit, this, {640, 603, 65, 21}, akRight | akBottom);
    Place(MakeButton, this, {568, 635, 137, 25}, akRight | akBottom);

    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setBuddy(LoEdit);
    Label2->setBuddy(HiEdit);
    LoEdit->setAccessibleName(u"Low Counts"_s);
    HiEdit->setAccessibleName(u"High Counts"_s);
    SetUpperCase(LoEdit);
    SetUpperCase(HiEdit);

    SetUpMemo(Memo1, u"Instructions"_s, InstructionLines());

    // Tab moves from Low Counts to High Counts, then to the button and then to the memo, and the
    // low box starts with focus.
    setTabOrder(LoEdit, HiEdit);
    setTabOrder(HiEdit, MakeButton);
    setTabOrder(MakeButton, Memo1);
    LoEdit->setFocus();

    OnEvent(MakeButton, &QPushButton::clicked, this, &TCalMakerForm::MakeButtonClick);
}

void TCalMakerForm::FormCreate()
{
    bGoAhead = true;
}

void TCalMakerForm::MakeButtonClick(TObject *)
{
    // Both counts are read before the button is disabled, so the table uses the text as it was
    // when clicked.
    const int32_t low = CountFrom(LoEdit);
    const int32_t high = CountFrom(HiEdit);
    MakeButton->setEnabled(false);
    {
        // Enabled again also when the file cannot be made, so the user can retry here.
        EnableOnExit enable(MakeButton);
        // "Cal.txt" is a relative path, so the file lands in the current working directory.
        WriteCalTableFile(u"Cal.txt", MakeCalTable(low, high));
    }
    // This is reached only when the block ends normally. If the write throws, the button is still
    // re-enabled, but the beep and memo line are skipped.
    Beep();
    AddLine(Memo1, u"Calibration Table File created as Cal.txt"_s);
}
