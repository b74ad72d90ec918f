#include "calwriter/CalUnit.h"

#include "device/BoardFamily.h"
#include "calwriter/CalLogic.h"
#include "framework/Controls.h"
#include "device/DetectUnit.h"
#include "device/DeviceLibrary.h"
#include "platform/Platform.h"
#include "device/RangeSelection.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace framework;

uint32_t CalDeviceIndex = AutoDeviceIndex;

namespace {

QString Q(const String &s)
{
    return QString::fromStdU16String(s);
}

// A panel: a frame with a raised bevel, or none.
QFrame *NewPanel(bool bevel)
{
    auto *panel = new QFrame;
    panel->setFrameStyle(bevel ? QFrame::Panel | QFrame::Raised : QFrame::NoFrame);
    return panel;
}

} // namespace

// ---- TRadioGroup ---------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString &caption, const QStringList &items, QWidget *parent)
    : QGroupBox(caption, parent), fButtons(new QButtonGroup(this))
{
    auto *column = new QVBoxLayout(this);
    for (qsizetype i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items[i], this);
        fButtons->addButton(button, static_cast<int>(i));
        column->addWidget(button);
    }
}

int TRadioGroup::ItemIndex() const
{
    return fButtons->checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (QAbstractButton *button = fButtons->button(index)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; selecting none needs it lifted briefly.
    if (QAbstractButton *checked = fButtons->checkedButton()) {
        fButtons->setExclusive(false);
        checked->setChecked(false);
        fButtons->setExclusive(true);
    }
}

QRadioButton *TRadioGroup::Item(int index) const
{
    return qobject_cast<QRadioButton *>(fButtons->button(index));
}

int TRadioGroup::ItemCount() const
{
    return static_cast<int>(fButtons->buttons().size());
}

// ---- TCalForm ------------------------------------------------------------------------

QStringList TCalForm::InstructionLines()
{
    return {
        u"Welcome to the Harlune-Q Family Calibration utility."_s,
        u""_s,
        u"Each of the radio-button groups shown below allows you to modify the onboard Flash "_s,
        u"calibration table data for the associated DAC channel."_s,
        u""_s,
        u"Selecting \"Leave Alone\" will not modify that channel's region in the Flash memory."_s,
        u"Selecting \"Just Erase\" is for advanced use only, please avoid."_s,
        u"Selecting \"1 to 1\" will write an \"uncalibrated\" table to that channel's Flash memory."_s,
        u"Selecting \"Upload File\" will copy the selected file into the channel's calibration table "_s,
        u"memory."_s,
        u""_s,
        u"After you have chosen an option for all the channels please click the Write button to "_s,
        u"proceed with your selections."_s,
    };
}

QStringList TCalForm::ActionItems()
{
    return {u"Leave Alone"_s, u"Just Erase"_s, u"1-to-1"_s, u"Upload File"_s};
}

TCalForm::TCalForm()
{
    setObjectName(u"CalForm"_s);
    setWindowTitle(u"CalForm"_s);
    SetClientSize(800, 948);
    SetFormFont(u"MS Sans Serif"_s, 11);

    Panel3 = NewPanel(true);
    ChannelPanel = NewPanel(false);
    Panel1 = NewPanel(false);
    Panel2 = NewPanel(false);
    Memo1 = new QPlainTextEdit;
    Label2 = new QLabel(u"Range"_s);
    comboRange = new QComboBox;
    buttonConfirm = new QPushButton(u"Confirm Selection"_s);
    Label1 = new QLabel(u"    File To Upload"_s);
    FileEdit = new QLineEdit(u"Cal.txt"_s);
    WriteButton = new QPushButton(u"Write"_s);
    WriteProgress = new QProgressBar;

    // Panel2 is aligned to the bottom first, so it is the lowest; the channel panel takes
    // what is left between Panel3 and Panel1 (800 x 385 as designed).
    Align(Panel3, this, alTop, 481);
    Align(Panel2, this, alBottom, 41);
    Align(Panel1, this, alBottom, 41);
    Align(ChannelPanel, this, alClient);

    Place(Memo1, Panel3, {8, 8, 784, 428}, akAll);
    Place(Label2, Panel3, {8, 450, 57, 17}, akLeft | akBottom);
    Place(comboRange, Panel3, {72, 447, 185, 21}, akLeft | akBottom);
    Place(buttonConfirm, Panel3, {264, 445, 137, 25}, akLeft | akBottom);

    Align(Label1, Panel1, alTop, 17);
    Place(FileEdit, Panel1, {0, 17, 145, 21});

    Place(WriteButton, Panel2, {8, 8, 75, 25});
    Place(WriteProgress, Panel2, {96, 8, 696, 25}, akLeft | akTop | akRight);

    SetUpMemo(Memo1, u"Instructions"_s, InstructionLines());

    device::BuildRangeRow(Label2, comboRange, buttonConfirm);

    Label1->setBuddy(FileEdit);
    FileEdit->setObjectName(u"FileEdit"_s);
    FileEdit->setAccessibleName(u"File To Upload"_s);

    WriteButton->setObjectName(u"WriteButton"_s);
    WriteProgress->setObjectName(u"WriteProgress"_s);
    WriteProgress->setAccessibleName(u"Write progress"_s);
    WriteProgress->setTextVisible(false); // a smooth bar, no percentage
    WriteProgress->setRange(0, 0);
    WriteProgress->setValue(0);
    WriteProgress->hide();

    ChannelPanel->setObjectName(u"ChannelPanel"_s);
    ChannelPanel->hide();

    OnEvent(comboRange, &QComboBox::currentIndexChanged, this, &TCalForm::comboRangeChange);
    OnEvent(comboRange, &QComboBox::editTextChanged, this, &TCalForm::comboRangeChange);
    OnEvent(buttonConfirm, &QPushButton::clicked, this, &TCalForm::buttonConfirmClick);
    OnEvent(WriteButton, &QPushButton::clicked, this, &TCalForm::WriteButtonClick);
}

void TCalForm::FormCreate()
{
    // Relative names such as the default "Cal.txt" are taken against the program's folder.
    // Whether the change succeeds does not matter.
    (void)platform::ChangeDirectory(ExeFolder(Application->ExeName().toStdU16String()));

    const QStringList items = ActionItems();
    for (int i = 0; i < static_cast<int>(ChannelGroups.size()); ++i) {
        auto *group = new TRadioGroup(Q(ChannelCaption(i)), items, ChannelPanel);
        group->setObjectName(u"ChannelGroup%1"_s.arg(i));
        // Read by its caption ("Ch 3", "Error 7"), live; the description says which it is.
        group->setAccessibleDescription(u"Channel %1"_s.arg(i));
        group->SetItemIndex(actLeaveAlone);
        ChannelGroups[static_cast<size_t>(i)] = group;
    }

    OnResize = [this] { FormResize(this); };

    Align(FileEdit, Panel1, alTop, FileEdit->height());

    const uint32_t formerIndex = CalDeviceIndex;
    uint32_t productId = 0;
    bool dialogShown = false;
    if (!AcquireDevice(this, CalDeviceIndex, productId, &dialogShown))
        return;
    // The dialog hands back only the index; ask the chosen board what it is. A board that
    // no longer answers is given up like a cancelled dialog, the former index kept.
    if (dialogShown && pellux::QueryDeviceInfo(CalDeviceIndex, &productId, nullptr, nullptr,
                                               nullptr, nullptr) != 0) {
        CalDeviceIndex = formerIndex;
        return;
    }

    const int channels = static_cast<int>(device::ChannelCountFor(productId));
    if (channels == 0)
        return;
    // The cells of the channels the board lacks stay empty; the grid is not re-flowed.
    for (int i = channels; i < static_cast<int>(ChannelGroups.size()); ++i)
        ChannelGroups[static_cast<size_t>(i)]->hide();

    bGoAhead = true;
}

void TCalForm::FormResize(TObject *)
{
    // Nothing is redrawn while the sixteen groups move; the window is redrawn once.
    setUpdatesEnabled(false);
    const std::array<int, 5> x = GridEdges(ChannelPanel->width());
    const std::array<int, 5> y = GridEdges(ChannelPanel->height());
    for (size_t r = 0; r < 4; ++r) {
        for (size_t c = 0; c < 4; ++c) {
            if (TRadioGroup *group = ChannelGroups[4 * r + c])
                group->setGeometry(x[c], y[r], x[c + 1] - x[c], y[r + 1] - y[r]);
        }
    }
    setUpdatesEnabled(true);
}

void TCalForm::comboRangeChange(TObject *)
{
    device::RangeRowChanged(comboRange, buttonConfirm);
}

void TCalForm::buttonConfirmClick(TObject *)
{
    if (device::ConfirmRange(CalDeviceIndex, comboRange, buttonConfirm))
        ChannelPanel->show();
}

void TCalForm::WriteButtonClick(TObject *)
{
    // Messages are processed between channels, so "Write" can be pressed again meanwhile:
    // one write at a time.
    if (fWriting)
        return;
    fWriting = true;
    QPointer<TCalForm> self(this);
    // However the write ends, it is no longer running, and a close asked for meanwhile is
    // carried out.
    struct WriteEnd
    {
        QPointer<TCalForm> form;
        ~WriteEnd()
        {
            if (!form)
                return;
            form->fWriting = false;
            if (form->fCloseRequested) {
                form->fCloseRequested = false;
                form->close();
            }
        }
    } writeEnd{self};

    std::array<int, 16> chosen{};
    std::transform(ChannelGroups.begin(), ChannelGroups.end(), chosen.begin(),
                   [](const TRadioGroup *g) { return g->ItemIndex(); });
    WriteProgress->setMaximum(ProgressTotal(chosen));
    WriteProgress->show();

    int32_t done = 0;
    for (uint32_t i = 0; i < ChannelGroups.size(); ++i) {
        TRadioGroup *group = ChannelGroups[i];
        // Read at the channel's turn: choices may change while earlier channels are written.
        const int action = group->ItemIndex();
        uint32_t result = 0;
        switch (action) {
        case actJustErase:
            result = pellux::PELLUX_FlashEraseSector(CalDeviceIndex, device::FirstSectorOf(i));
            if (result == 0)
                result = pellux::PELLUX_FlashEraseSector(CalDeviceIndex, device::SecondSectorOf(i));
            break;
        case actOneToOne:
            result = pellux::DACSetChannelCal(CalDeviceIndex, i, IdentityTableKeyword);
            break;
        case actUploadFile: {
            const std::string name = platform::ToAnsiCodePage(FileEdit->text().toStdU16String());
            result = pellux::DACSetChannelCal(CalDeviceIndex, i, name.c_str());
            break;
        }
        default:
            continue; // left alone: no call, no pause
        }
        group->SetItemIndex(actLeaveAlone);
        if (result != 0)
            group->setTitle(Q(Utf8ToString(device::ErrorCaption(result))));
        done += ActionWeight(action);
        // A progress bar cannot go past its maximum, which a choice changed during the
        // write could ask for.
        WriteProgress->setValue(std::min(done, WriteProgress->maximum()));

        Application->ProcessMessages();
        if (!self)
            return;
        Pause(1000);
        Application->ProcessMessages();
        if (!self)
            return;
    }

    WriteProgress->hide();
    WriteProgress->setValue(0);
    Beep();
}

void TCalForm::FormClose(TCloseAction &Action)
{
    if (fWriting) {
        // The window and its groups stay until the write has ended; then it closes.
        fCloseRequested = true;
        Action = caNone;
        return;
    }
    Action = caFree;
}
