/*
 * Builds the DAC Direct window and drives the board's DAC channels from its sixteen sliders. The
 * constructor lays out and connects the controls. FormCreate acquires a board, sets channels 0 to
 * 7 to count 0, and fills the DACTracks and DACLabels tables; DACTrackChange does nothing until
 * those tables are filled. Each slider move sets its label's caption and sending colours. In
 * immediate mode the count is then sent at once and the colours restored; in batched mode it waits
 * in PendingDACChanges until UpdateButtonClick sends the whole list in one call. The slider group
 * stays hidden until buttonConfirmClick accepts a range.
 */
#include "dacdirect/DACUnit.h"

#include "framework/Controls.h"
#include "device/DetectUnit.h"
#include "device/DeviceLibrary.h"
#include "device/RangeSelection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

using namespace Qt::Literals::StringLiterals;
using namespace framework;

// Read on every slider change rather than cached, so a mode change takes effect at the next move
// in any window.
bool UpdateEachDAC = true;

namespace {

// Two columns of eight; the layout arithmetic below and both member tables assume this count.
constexpr int kChannels = 16;

// The named controls by channel number, so that sixteen of them are built in one loop and
// the tables are filled from the names.
constexpr std::array<QSlider * TDACForm::*, kChannels> kTrackFields = {
    &TDACForm::DACTrack0,  &TDACForm::DACTrack1,  &TDACForm::DACTrack2,  &TDACForm::DACTrack3,
    &TDACForm::DACTrack4,  &TDACForm::DACTrack5,  &TDACForm::DACTrack6,  &TDACForm::DACTrack7,
    &TDACForm::DACTrack8,  &TDACForm::DACTrack9,  &TDACForm::DACTrack10, &TDACForm::DACTrack11,
    &TDACForm::DACTrack12, &TDACForm::DACTrack13, &TDACForm::DACTrack14, &TDACForm::DACTrack15};
// Same order as kTrackFields: entry n is channel n's count label, so a channel's slider and label
// share one index.
constexpr std::array<QLabel * TDACForm::*, kChannels> kLabelFields = {
    &TDACForm::DACLabel0,  &TDACForm::DACLabel1,  &TDACForm::DACLabel2,  &TDACForm::DACLabel3,
    &TDACForm::DACLabel4,  &TDACForm::DACLabel5,  &TDACForm::DACLabel6,  &TDACForm::DACLabel7,
    &TDACForm::DACLabel8,  &TDACForm::DACLabel9,  &TDACForm::DACLabel10, &TDACForm::DACLabel11,
    &TDACForm::DACLabel12, &TDACForm::DACLabel13, &TDACForm::DACLabel14, &TDACForm::DACLabel15};

// The channel number a slider carries, as its Tag.
constexpr const char *kTag = "Tag";

// ShowsSendingColours compares a label's palette with exactly these two colours, so changing them
// changes both the display and the test.
const QColor kSendingBackground(0, 128, 0);
const QColor kSendingText(255, 255, 255);

// Rows of sliders inside groupDAC: the first row's top and the distance between rows.
constexpr int kFirstRowTop = 44;
// Channel c sits in row c % 8 at top 44 + 40 * (c % 8): channel 11 is row 3, top 164, in the right
// column.
constexpr int kRowPitch = 40;
// Left edges of the two columns inside groupDAC, and where a slider's label stands.
constexpr int kColumnLeft[2] = {16, 504};
constexpr int kTrackWidth = 417;
// The label starts 7 pixels past the slider's right edge: 504 + 424 = 928 in the right column.
constexpr int kLabelOffset = kTrackWidth + 7;

// White text on green: the count is on its way to the board.
void ShowSendingColours(QLabel *label)
{
    // Edits a copy of the label's palette and sets it back, so every other role keeps its value.
    QPalette p = label->palette();
    p.setColor(QPalette::Window, kSendingBackground);
    p.setColor(QPalette::WindowText, kSendingText);
    label->setPalette(p);
    // Without auto-fill, the green Window colour would not be painted behind the text.
    label->setAutoFillBackground(true);
}

// The label takes its parent's colour and font again: it paints no background of its own,
// so whatever its parent shows behind it shows through.
void TakeParentColourAndFont(QLabel *label)
{
    // Undoes each of ShowSendingColours' three settings; with auto-fill off alone,
    // ShowsSendingColours already reports false.
    label->setAutoFillBackground(false);
    label->setPalette(QPalette());
    label->setFont(QFont());
}

} // namespace

QStringList TDACForm::InstructionLines()
{
    // Empty entries become blank lines; the constructor hands this list to SetUpMemo.
    return {
        u"Welcome to the DAC Direct utility"_s,
        u""_s,
        u"Select the Harlune-Q Family board's configured output Range from the drop-list below, then click the "_s,
        u"Confirm Selection button to begin."_s,
        u""_s,
        u"Please note: for proper calibration you must use the Calibration utility to write 1-to-1 before following these steps."_s,
        u""_s,
        u"Monitor the output voltage of the DAC channel you wish to calibrate."_s,
        u"Adjust the slider for that channel until the minimum output voltage is correct.  Unipolar ranges should see 0.0V "_s,
        u"while bipolar ranges will see -5.0 or -10.0 as appropriate."_s,
        u"NOTE: the arrow keys, page up and page down, and home/end keys can help perform more precise settings of "_s,
        u"the slider position"_s,
        u"Note the hexadecimal count value displayed to the right of the slider.  Enter this value into the CalMaker utility's "_s,
        u"Low Counts field."_s,
        u"Next adjust the slider until the maximum output voltage is correct; +5V or +10V as appropriate."_s,
        u"Note the hexadecimal count value displayed to the right of the slider.  Enter this value into the CalMaker utility's "_s,
        u"High Counts field."_s,
        u"Then click the Make Cal.txt button."_s,
        u""_s,
        u""_s,
    };
}

bool TDACForm::ShowsSendingColours(const QLabel *label)
{
    // All four conditions must hold: a palette set on the label itself, background filling on, and
    // both colours matching.
    return label->testAttribute(Qt::WA_SetPalette) && label->autoFillBackground() &&
           label->palette().color(QPalette::Window) == kSendingBackground &&
           label->palette().color(QPalette::WindowText) == kSendingText;
}

TDACForm::TDACForm()
{
    setObjectName(u"DACForm"_s);
    setWindowTitle(u"Harlune Family Sample Program"_s);
    SetClientSize(1004, 919);
    SetFormFont(u"MS Sans Serif"_s, 11);

    Memo1 = new QPlainTextEdit;
    Label1 = new QLabel(u"Range"_s);
    comboRange = new QComboBox;
    buttonConfirm = new QPushButton(u"Confirm Selection"_s);
    groupDAC = new QGroupBox(u"DAC Controls"_s);
    Label9 = new QLabel(u"DACs 0 through 7 in this column.  0 is at the top."_s);
    Label10 = new QLabel(u"DACs 8 through 15 in this column.  8 is at the top."_s);
    AutoCheck = new QCheckBox(
        u"Update Each DAC Individually as you change it (un-check for simultaneous mode.)"_s);
    UpdateButton = new QPushButton(u"&Update"_s);

    // Memo1 follows all four edges while the range row and groupDAC keep to the bottom, so a
    // taller or wider window grows the memo.
    Place(Memo1, this, {8, 8, 988, 428}, akAll);
    Place(Label1, this, {8, 452, 57, 17}, akLeft | akBottom);
    Place(comboRange, this, {72, 448, 217, 21}, akLeft | akBottom);
    Place(buttonConfirm, this, {296, 446, 137, 25}, akLeft | akBottom);
    Place(groupDAC, this, {8, 484, 988, 420}, akLeft | akRight | akBottom);

    SetUpMemo(Memo1, u"Instructions"_s, InstructionLines());

    // The range row goes to the shared range code; comboRangeChange and buttonConfirmClick pass
    // the same combo and button back to it.
    device::BuildRangeRow(Label1, comboRange, buttonConfirm);

    groupDAC->setObjectName(u"groupDAC"_s);
    // Hidden until buttonConfirmClick succeeds, so no slider can be moved before a range is
    // confirmed.
    groupDAC->hide();
    Place(Label9, groupDAC, {kColumnLeft[0], 20, 417, 17});
    Place(Label10, groupDAC, {kColumnLeft[1], 20, 417, 17});

    for (int channel = 0; channel < kChannels; ++channel) {
        // Channels 0 to 7 fill the left column, 8 to 15 the right.
        const int column = channel / 8;
        const int top = kFirstRowTop + (channel % 8) * kRowPitch;
        const QString number = QString::number(channel);

        QSlider *track = new QSlider(Qt::Horizontal);
        track->setObjectName(u"DACTrack"_s + number);
        track->setAccessibleName(u"Channel "_s + number);
        // The full 16-bit range, so the cast to uint16_t in DACTrackChange never wraps; 65535
        // shows as FFFF.
        track->setRange(0, 65535);
        track->setSingleStep(1);
        // Page keys move 256 counts, arrow keys one.
        track->setPageStep(256);
        // Marks on both sides at the two ends of the range only: a mark every page would
        // draw 256 of them on each side.
        track->setTickInterval(track->maximum() - track->minimum());
        track->setTickPosition(QSlider::TicksBothSides);
        // All sixteen sliders share one handler, so DACTrackChange reads the channel back from
        // this property.
        track->setProperty(kTag, channel);
        Place(track, groupDAC, {kColumnLeft[column], top, kTrackWidth, 33});
        // Stores the slider in its named member through the member-pointer table: channel 5 goes
        // to DACTrack5.
        this->*kTrackFields[channel] = track;

        // Starts as 0000, matching the slider's starting value 0.
        QLabel *label = new QLabel(u"0000"_s);
        label->setObjectName(u"DACLabel"_s + number);
        // Read by its caption, the count ("8000"), live; the description says whose it is.
        label->setAccessibleDescription(u"Channel "_s + number + u" count"_s);
        label->setAlignment(Qt::AlignCenter);
        Place(label, groupDAC, {kColumnLeft[column] + kLabelOffset, top + 4, 49, 25});
        // The fixed size keeps the label from resizing as its caption changes.
        label->setFixedSize(49, 25);
        this->*kLabelFields[channel] = label;
    }

    AutoCheck->setObjectName(u"AutoCheck"_s);
    // Checked, matching UpdateEachDAC's starting value true; UpdateButton starts disabled to match
    // immediate mode.
    AutoCheck->setChecked(true);
    AutoCheck->hide();
    UpdateButton->setObjectName(u"UpdateButton"_s);
    UpdateButton->setEnabled(false);
    UpdateButton->hide();
    // The line under the eight rows: 44 + 8 * 40 + 8 = 372; the check box sits 4 pixels lower to
    // line up with the button.
    const int underRows = kFirstRowTop + 8 * kRowPitch + 8;
    Place(AutoCheck, groupDAC, {kColumnLeft[0], underRows + 4, 393, 17});
    Place(UpdateButton, groupDAC, {kColumnLeft[0] + 400, underRows, 73, 25});

    // Tab runs through the range row, the left column top to bottom, the mode controls, the right
    // column, then the memo.
    setTabOrder(comboRange, buttonConfirm);
    setTabOrder(buttonConfirm, DACTrack0);
    for (int channel = 1; channel < 8; ++channel)
        setTabOrder(this->*kTrackFields[channel - 1], this->*kTrackFields[channel]);
    setTabOrder(DACTrack7, AutoCheck);
    setTabOrder(AutoCheck, UpdateButton);
    setTabOrder(UpdateButton, DACTrack8);
    for (int channel = 9; channel < kChannels; ++channel)
        setTabOrder(this->*kTrackFields[channel - 1], this->*kTrackFields[channel]);
    setTabOrder(DACTrack15, Memo1);
    comboRange->setFocus();

    // valueChanged fires for mouse drags, keyboard steps and programmatic changes alike, so every
    // change reaches DACTrackChange.
    for (QSlider *TDACForm::*field : kTrackFields)
        OnEvent(this->*field, &QSlider::valueChanged, this, &TDACForm::DACTrackChange);
    OnEvent(AutoCheck, &QCheckBox::clicked, this, &TDACForm::AutoCheckClick);
    OnEvent(UpdateButton, &QPushButton::clicked, this, &TDACForm::UpdateButtonClick);
    OnEvent(buttonConfirm, &QPushButton::clicked, this, &TDACForm::buttonConfirmClick);
    // Both signals reach comboRangeChange, so typed text updates the row just as a list choice
    // does.
    OnEvent(comboRange, &QComboBox::currentIndexChanged, this, &TDACForm::comboRangeChange);
    OnEvent(comboRange, &QComboBox::editTextChanged, this, &TDACForm::comboRangeChange);
}

void TDACForm::FormCreate()
{
    // Every creation starts from AutoDeviceIndex, not from another window's board; AcquireDevice
    // may replace it with the dialog's choice.
    DACDeviceIndex = AutoDeviceIndex;
    uint32_t productId = 0;
    // On failure bGoAhead stays false and the channel tables stay null, so slider moves change
    // nothing.
    if (!AcquireDevice(this, DACDeviceIndex, productId))
        return;
    bGoAhead = true;

    // Only the first eight channels start from count 0; the others keep their output until
    // their sliders move.
    for (uint32_t channel = 0; channel < 8; ++channel)
        pellux::DACDirect(DACDeviceIndex, channel, 0);

    // The user may change the width, not the height.
    HandleNeeded();
    // Maximum and minimum are both set to the current outer height, which pins the height.
    SetMaxOuterHeight(OuterHeight());
    SetMinOuterHeight(OuterHeight());

    // Filled last: DACTrackChange treats a null entry as a window whose creation did not succeed.
    for (int channel = 0; channel < kChannels; ++channel) {
        DACTracks[channel] = this->*kTrackFields[channel];
        DACLabels[channel] = this->*kLabelFields[channel];
    }
}

void TDACForm::DACTrackChange(TObject *Sender)
{
    // Sender is the moved slider; its Tag gives the channel, 0 to 15, so at() stays in range.
    const int channel = Sender->property(kTag).toInt();
    QSlider *track = DACTracks.at(channel);
    QLabel *label = DACLabels.at(channel);
    if (!track || !label)
        return; // the window's creation has not succeeded
    // The slider's range is 0 to 65535, so the cast keeps the value: 32768 becomes 0x8000 and the
    // caption 8000.
    const auto count = static_cast<uint16_t>(track->value());

    label->setText(QString::fromStdU16String(CountCaption(count)));
    // Set before sending, so the label is green while the count is on its way.
    ShowSendingColours(label);
    if (UpdateEachDAC) {
        pellux::DACDirect(DACDeviceIndex, static_cast<uint32_t>(channel), count);
        // Immediate mode: the colours return as soon as the single-channel call comes back.
        TakeParentColourAndFont(label);
    } else {
        // Stays green until UpdateButton sends it.
        RecordChange(PendingDACChanges, static_cast<uint16_t>(channel), count);
    }
}

void TDACForm::AutoCheckClick(TObject *)
{
    // Leaving batched mode sends what is still waiting.
    if (UpdateButton->isEnabled() && !PendingDACChanges.empty())
        UpdateButton->click();
    // The flush above must come first, while UpdateButton still has its old enabled state; a
    // disabled button's click does nothing.
    UpdateEachDAC = AutoCheck->isChecked();
    UpdateButton->setEnabled(!UpdateEachDAC);
}

void TDACForm::UpdateButtonClick(TObject *)
{
    // With nothing waiting, no library call is made.
    if (PendingDACChanges.empty())
        return;
    // One call for all waiting channels: the records lie back to back in the vector and the count
    // is its size, so changes on channels 3 and 9 give two records.
    pellux::DACMultiDirect(DACDeviceIndex, PendingDACChanges.data(),
                           static_cast<uint32_t>(PendingDACChanges.size()));
    // A channel changed several times has one record, so its label is restored once.
    for (const TDACChange &change : PendingDACChanges)
        if (QLabel *label = DACLabels.at(change.Channel))
            TakeParentColourAndFont(label);
    // Emptied after sending, so the next batch orders its records by first change again.
    PendingDACChanges.clear();
}

void TDACForm::buttonConfirmClick(TObject *)
{
    // The sliders appear only when the range confirmation succeeds; on failure they stay hidden.
    if (device::ConfirmRange(DACDeviceIndex, comboRange, buttonConfirm))
        groupDAC->show();
}

void TDACForm::comboRangeChange(TObject *)
{
    device::RangeRowChanged(comboRange, buttonConfirm);
}

