// The DAC Direct window on the simulated bench: what a new window sends, the range
// confirmation, the counts the sliders send and show, the batched mode, and two windows at
// once each driving its own board.
#include "tests/support/Accessibility.h"
#include "tests/support/Bench.h"
#include "calwriter/CalUnit.h"
#include "framework/Controls.h"
#include "dacdirect/DACUnit.h"
#include "device/DeviceLibrary.h"
#include "tests/support/SelectionDialog.h"
#include "tests/support/WindowSteps.h"
#include "tests/support/WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// AutoDeviceIndex in decimal, as the bench log writes the index of a window that used the
// automatic index.
const QString kAuto = QString::number(AutoDeviceIndex);

// The bench log line for one DACDirect call, with the index, channel and count in decimal:
// Direct(kAuto, 2, 0x0FFF) ends in "2 4095 -> 0".
QString Direct(const QString &index, int channel, int count, int result = 0)
{
    return u"DACDirect %1 %2 %3 -> %4"_s.arg(index).arg(channel).arg(count).arg(result);
}

// Channels 0 to 7 at count 0, in channel order: what a new window sends once it has its board.
QStringList ResetOfFirstEight(const QString &index)
{
    QStringList lines;
    for (int channel = 0; channel < 8; ++channel)
        lines << Direct(index, channel, 0);
    return lines;
}

// The window's own controls, found by name so that a wrong table in the window shows.
QSlider *Track(TDACForm *form, int channel)
{
    // findChild gives nullptr when no child has the name; only windowAsDesigned checks for that,
    // and the other helpers dereference the result directly.
    return form->findChild<QSlider *>(u"DACTrack%1"_s.arg(channel));
}
QLabel *CountLabel(TDACForm *form, int channel)
{
    return form->findChild<QLabel *>(u"DACLabel%1"_s.arg(channel));
}
// Captions of all sixteen labels in channel order, ready to compare with a whole expected list.
QStringList Captions(TDACForm *form)
{
    QStringList captions;
    for (int channel = 0; channel < 16; ++channel)
        captions << CountLabel(form, channel)->text();
    return captions;
}
// Channels whose labels show the sending colours at the moment of the call, in ascending order
// whatever order they were moved in.
QList<int> Sending(TDACForm *form)
{
    QList<int> channels;
    for (int channel = 0; channel < 16; ++channel)
        if (TDACForm::ShowsSendingColours(CountLabel(form, channel)))
            channels << channel;
    return channels;
}

// Selecting all first makes the typed text replace the box's current text rather than add to it.
void Type(QComboBox *combo, const QString &text)
{
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), text);
}

// Channel, count pairs laid flat, as the pending list holds them.
QList<int> Pending(const TDACForm *form)
{
    QList<int> flat;
    // Reads the window's pending list directly, in its own order, so a test sees the first-change
    // order and not an order by channel.
    for (const TDACChange &c : form->PendingDACChanges)
        flat << c.Channel << c.Counts;
    return flat;
}

// Puts itself between the window and the library's DACDirect, noting what a count label
// showed while the call was under way.
class DirectSpy
{
public:
    // Spy is handed over as a plain function pointer and so has no object, which is why the label,
    // the log and the original pointer live in statics; one spy at a time can be live.
    explicit DirectSpy(QLabel *label)
    {
        sLabel = label;
        sSeen.clear();
        sOriginal = device::BoundLibrary().DACDirect;
        device::BoundLibrary().DACDirect = &Spy;
    }
    // Putting the library's own DACDirect back bounds the interception to the spy's scope.
    ~DirectSpy() { device::BoundLibrary().DACDirect = sOriginal; }
    // With copying deleted, no second object can restore the pointer a second time.
    DirectSpy(const DirectSpy &) = delete;
    DirectSpy &operator=(const DirectSpy &) = delete;

    // For each call: the label's caption, and "sending" when it showed white on green.
    QStringList Seen() const { return sSeen; }

private:
    // Notes the label before forwarding, so each entry shows the caption and colours that were on
    // screen while the board call was under way; the library's result is passed back unchanged.
    static uint32_t PELLUX_CALL Spy(uint32_t index, uint32_t channel, uint16_t counts)
    {
        sSeen << sLabel->text() + (TDACForm::ShowsSendingColours(sLabel) ? u" sending"_s : u""_s);
        return sOriginal(index, channel, counts);
    }
    static inline DACDirect_t sOriginal = nullptr;
    static inline QLabel *sLabel = nullptr;
    static inline QStringList sSeen;
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name.
class DACDirectTest : public WindowTest
{
    Q_OBJECT

public:
    // The mode belongs to the program, not to a window: each test starts as the program does.
    DACDirectTest() : WindowTest([] { UpdateEachDAC = true; }) {}

private slots:
    // The window as built, before any range is confirmed.
    void windowAsDesigned()
    {
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        QVERIFY(form->bGoAhead);
        QCOMPARE(form->windowTitle(), u"Harlune Family Sample Program"_s);
        QCOMPARE(form->size(), QSize(1004, 919));

        const QStringList memo = framework::Lines(form->Memo1);
        QCOMPARE(memo.size(), 20);
        QCOMPARE(memo.first(), u"Welcome to the DAC Direct utility"_s);
        QCOMPARE(memo[3], u"Confirm Selection button to begin."_s);
        QCOMPARE(memo[17], u"Then click the Make Cal.txt button."_s);
        for (int i = 0; i < memo.size(); ++i) {
            const bool blankAtEnd = QList<int>{2, 8, 10, 12, 15}.contains(i);
            QVERIFY2(memo[i].endsWith(u' ') == blankAtEnd, qPrintable(memo[i]));
        }
        QCOMPARE(memo[1] + memo[4] + memo[18] + memo[19], QString());
        QVERIFY(!form->Memo1->isReadOnly());
        QCOMPARE(form->Memo1->accessibleName(), u"Instructions"_s);

        QCOMPARE(form->Label1->text(), u"Range"_s);
        QCOMPARE(form->comboRange->accessibleName(), u"Range"_s);
        QVERIFY(form->comboRange->isEditable());
        QCOMPARE(form->comboRange->currentText(), u"Select an output Range"_s);
        // Index -1 in an editable box: the current text is the prompt, and no item is selected.
        QCOMPARE(form->comboRange->currentIndex(), -1);
        QCOMPARE(ItemTexts(form->comboRange),
                 (QStringList{u"0-5V"_s, u"\u00B15V"_s, u"0-10V"_s, u"\u00B110V"_s}));
        QCOMPARE(form->buttonConfirm->text(), u"Confirm Selection"_s);
        QVERIFY(!form->buttonConfirm->isEnabled());
        QCOMPARE(form->groupDAC->title(), u"DAC Controls"_s);
        // The sliders stay hidden until a range is confirmed.
        QVERIFY(form->groupDAC->isHidden());
        QCOMPARE(form->Label9->text(), u"DACs 0 through 7 in this column.  0 is at the top."_s);
        QCOMPARE(form->Label10->text(), u"DACs 8 through 15 in this column.  8 is at the top."_s);
        QCOMPARE(
            form->AutoCheck->text(),
            u"Update Each DAC Individually as you change it (un-check for simultaneous mode.)"_s);
        QVERIFY(form->AutoCheck->isChecked());
        QVERIFY(form->AutoCheck->isHidden());
        QCOMPARE(form->UpdateButton->text(), u"&Update"_s);
        QVERIFY(!form->UpdateButton->isEnabled());
        QVERIFY(form->UpdateButton->isHidden());

        for (int channel = 0; channel < 16; ++channel) {
            const QString name = u"Channel %1"_s.arg(channel);
            QSlider *track = Track(form, channel);
            QLabel *label = CountLabel(form, channel);
            QVERIFY2(track && label, qPrintable(name));
            QCOMPARE(form->DACTracks[channel], track);
            QCOMPARE(form->DACLabels[channel], label);
            // The Tag property carries the channel number on each slider.
            QCOMPARE(track->property("Tag").toInt(), channel);
            QCOMPARE(track->orientation(), Qt::Horizontal);
            QCOMPARE(track->minimum(), 0);
            QCOMPARE(track->maximum(), 65535);
            QCOMPARE(track->singleStep(), 1);
            // A page is 256 counts: PageUp from 0x1234 gives 0x1334, as the spy test below shows.
            QCOMPARE(track->pageStep(), 256);
            // Marks on both sides, at the two ends of the range and nowhere between.
            QCOMPARE(track->tickInterval(), track->maximum() - track->minimum());
            QCOMPARE(track->tickPosition(), QSlider::TicksBothSides);
            QCOMPARE(track->value(), 0);
            QCOMPARE(track->accessibleName(), name);
            QCOMPARE(label->text(), u"0000"_s);
            QCOMPARE(label->size(), QSize(49, 25));
            QCOMPARE(label->alignment(), Qt::AlignCenter);
            // The label's accessible name is its caption, and the description names the channel.
            QCOMPARE(AccessibleText(label, QAccessible::Name), u"0000"_s);
            QCOMPARE(AccessibleText(label, QAccessible::Description), name + u" count"_s);
            QVERIFY(!TDACForm::ShowsSendingColours(label));
        }
    }

    // Eight sliders a column, 40 pixels apart: channel 11 stands 3 * 40 = 120 pixels below channel
    // 8, in the column that channel 8 heads.
    void slidersStandInTwoColumnsWithTheirLabels()
    {
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        for (int channel = 0; channel < 16; ++channel) {
            const QRect track = Track(form, channel)->geometry();
            const QRect label = CountLabel(form, channel)->geometry();
            const QRect columnTop = Track(form, channel < 8 ? 0 : 8)->geometry();
            QCOMPARE(track.left(), columnTop.left());
            QCOMPARE(track.top() - columnTop.top(), (channel % 8) * 40);
            // The label sits to the right of its slider, less than 20 pixels away, with the two
            // centres within 2 pixels of each other in height.
            QVERIFY(label.left() > track.right() && label.left() - track.right() < 20);
            QVERIFY(qAbs(label.center().y() - track.center().y()) <= 2);
        }
        const QRect left = Track(form, 7)->geometry();
        QVERIFY(Track(form, 8)->geometry().left() > CountLabel(form, 7)->geometry().right());
        QCOMPARE(Track(form, 8)->geometry().top(), Track(form, 0)->geometry().top());
        QVERIFY(form->Label9->geometry().bottom() < Track(form, 0)->geometry().top());
        QCOMPARE(form->Label10->geometry().left(), Track(form, 8)->geometry().left());
        // The batched-mode check box and button sit below the left column and to the left of the
        // right one.
        for (QWidget *w : {static_cast<QWidget *>(form->AutoCheck),
                           static_cast<QWidget *>(form->UpdateButton)}) {
            QVERIFY(w->geometry().top() > left.bottom());
            QVERIFY(w->geometry().right() < Track(form, 8)->geometry().left());
        }
        QVERIFY(form->AutoCheck->geometry().right() < form->UpdateButton->geometry().left());
    }

    void heightIsFixedWidthIsFree()
    {
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        // Minimum and maximum height both equal the height, so only the width can change.
        QCOMPARE(form->minimumHeight(), form->height());
        QCOMPARE(form->maximumHeight(), form->height());
        QCOMPARE(form->minimumWidth(), 0);
        QCOMPARE(form->maximumWidth(), QWIDGETSIZE_MAX);

        const QRect combo = form->comboRange->geometry();
        const QRect group = form->groupDAC->geometry();
        const QRect memo = form->Memo1->geometry();
        // Asked for 200 more pixels of width and 100 more of height, the window takes only the
        // width; QTRY_COMPARE waits until the resize has taken effect.
        form->resize(form->width() + 200, form->height() + 100);
        QTRY_COMPARE(form->width(), 1204);
        QCOMPARE(form->height(), 919);
        // The group and the instructions widen by the full 200 pixels while the range box keeps
        // its place and size.
        QCOMPARE(form->groupDAC->geometry(), group.adjusted(0, 0, 200, 0));
        QCOMPARE(form->comboRange->geometry(), combo);
        QCOMPARE(form->Memo1->geometry(), memo.adjusted(0, 0, 200, 0));
    }

    void tabOrderRunsDownTheLeftColumnThenTheRight()
    {
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        // Confirming range 0 shows the group: a hidden slider cannot take focus.
        ConfirmRange(form, 0);
        // The two batched-mode controls are hidden in the window as built; shown here so
        // that their place in the order can be seen.
        form->AutoCheck->show();
        form->UpdateButton->show();
        form->UpdateButton->setEnabled(true);
        // Keyboard focus and Tab need the window to be the active one.
        QVERIFY(QTest::qWaitForWindowActive(form));

        QList<QWidget *> order;
        for (int channel = 0; channel < 8; ++channel)
            order << Track(form, channel);
        order << form->AutoCheck << form->UpdateButton;
        for (int channel = 8; channel < 16; ++channel)
            order << Track(form, channel);
        // The instructions take no tab: Tab goes on, round to the range box.
        order << form->Memo1 << form->comboRange;
        order.first()->setFocus();
        QCOMPARE(QApplication::focusWidget(), order.first());
        for (QWidget *next : order.mid(1)) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // Shift+Tab from the range box walks back through the instructions to channel 15.
        for (QWidget *previous : QList<QWidget *>{form->Memo1, Track(form, 15)}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), previous);
        }
        // The instructions are editable, so unchanged text shows that Tab moved the focus on from
        // them instead of typing into them.
        QCOMPARE(framework::Lines(form->Memo1), TDACForm::InstructionLines());
    }

    // The accessible text follows the slider at once: 0x8000 reads as "8000".
    void aCountLabelIsReadAsItsCountLive()
    {
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        ConfirmRange(form, 0);
        Track(form, 3)->setValue(0x8000);
        QLabel *label = CountLabel(form, 3);
        QCOMPARE(AccessibleText(label), u"8000"_s);
        QCOMPARE(AccessibleText(label, QAccessible::Description), u"Channel 3 count"_s);
    }

    void newWindowZeroesChannelsZeroToSevenOnly()
    {
        Bench bench;
        // Channel 3's output at startup, at count 0, is the reference for the reset.
        const double zero = bench.Measure(0, 3);
        // Channels 3 and 9 are driven through the library before any window exists.
        pellux::DACDirect(AutoDeviceIndex, 3, 0x8000);
        pellux::DACDirect(AutoDeviceIndex, 9, 0x8000);
        const double before9 = bench.Measure(0, 9);
        bench.ClearLog();

        TDACForm *form = OpenWindow<TDACForm>(bench);
        // The window queries the automatic index first, then sends the eight resets; channel 3
        // goes back to its zero reading while channel 9 keeps its output.
        QCOMPARE(bench.Log(), QStringList{u"QueryDeviceInfo %1 -> 0 pid=0x8070"_s.arg(kAuto)} +
                                  ResetOfFirstEight(kAuto));
        QCOMPARE(form->DACDeviceIndex, AutoDeviceIndex);
        QCOMPARE(bench.Measure(0, 3), zero);
        QCOMPARE(bench.Measure(0, 9), before9);
        // Every caption reads 0000, channel 9 among them, although its output is not at zero.
        QCOMPARE(Captions(form), QStringList(16, u"0000"_s));
        for (int channel = 0; channel < 16; ++channel)
            QCOMPARE(Track(form, channel)->value(), 0);
    }

    void acquisitionThroughTheDialog_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("goAhead");
        QTest::addColumn<uint32_t>("index");
        QTest::newRow("board 1 chosen") << 1 << true << 1u;
        // kNoChoice closes the dialog without a choice, leaving the window at the automatic index
        // with bGoAhead false.
        QTest::newRow("dialog closed without a choice") << kNoChoice << false << AutoDeviceIndex;
    }
    void acquisitionThroughTheDialog()
    {
        QFETCH(int, row);
        QFETCH(bool, goAhead);
        QFETCH(uint32_t, index);
        Bench bench("0=0x8070:Bench A,1=0x8074:Bench B");
        ChooseInDialog(row);
        TDACForm *form = OpenWindow<TDACForm>(bench);
        QCOMPARE(form->bGoAhead, goAhead);
        QCOMPARE(form->DACDeviceIndex, index);

        QStringList sent = bench.Log().filter(u"DACDirect"_s);
        // Without a choice nothing is sent, no sliders are built and the height is not fixed.
        QCOMPARE(sent, goAhead ? ResetOfFirstEight(QString::number(index)) : QStringList());
        QCOMPARE(form->DACTracks[0] != nullptr, goAhead);
        QCOMPARE(form->DACLabels[15] != nullptr, goAhead);
        QCOMPARE(form->maximumHeight() == form->height(), goAhead);
    }

    void aWritersChoiceLeavesANewWindowStartingFromTheAutomaticIndex()
    {
        // Two boards on the bench, so a choice has to come from the dialog.
        Bench bench("0=0x8070:Bench A,1=0x8074:Bench B");
        ChooseInDialog(1);
        TCalForm *writer = OpenWindow<TCalForm>(bench);
        QVERIFY(writer->bGoAhead);
        QCOMPARE(CalDeviceIndex, 1u);
        bench.ClearLog();

        ChooseInDialog(0);
        TDACForm *form = OpenWindow<TDACForm>(bench);
        // The query at the automatic index gives 87 with two boards; the row chosen in the dialog
        // then gives the window index 0, while the writer's index stays 1.
        QCOMPARE(bench.Log().value(0), u"QueryDeviceInfo %1 -> 87"_s.arg(kAuto));
        QCOMPARE(form->DACDeviceIndex, 0u);
        QCOMPARE(CalDeviceIndex, 1u);
        // CalDeviceIndex is program-wide, so it is reset for the tests that follow.
        CalDeviceIndex = AutoDeviceIndex;
    }

    void sliderPositionShowsAsFourHexDigitsAndIsSent_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("boards"); // empty: the default 16-channel board
        QTest::newRow("0 on channel 0") << 0 << 0 << u"0000"_s << 0 << QString();
        QTest::newRow("255 on channel 7") << 7 << 255 << u"00FF"_s << 0 << QString();
        QTest::newRow("4096 on channel 8") << 8 << 4096 << u"1000"_s << 0 << QString();
        QTest::newRow("65535 on channel 15") << 15 << 65535 << u"FFFF"_s << 0 << QString();
        // The board refuses with 87, yet the label shows the new count and no error box appears.
        QTest::newRow("a refused count is shown all the same")
            << 3 << 0xBEEF << u"BEEF"_s << 87 << QString();
        // The window offers all sixteen sliders whatever the board has; the library refuses
        // a channel the board lacks.
        QTest::newRow("channel 8 of an 8-channel board")
            << 8 << 0x1234 << u"1234"_s << 87 << u"0=0x8074"_s;
        QTest::newRow("channel 15 of an 8-channel board")
            << 15 << 65535 << u"FFFF"_s << 87 << u"0=0x8074"_s;
    }
    void sliderPositionShowsAsFourHexDigitsAndIsSent()
    {
        QFETCH(int, channel);
        QFETCH(int, position);
        QFETCH(QString, caption);
        QFETCH(int, result);
        QFETCH(QString, boards);
        Bench bench(boards.isEmpty() ? nullptr : qPrintable(boards));
        TDACForm *form = OpenWindow<TDACForm>(bench);
        ConfirmRange(form, 0);
        // Starting every row at 0x8000 makes each position, 0 included, a change the slider
        // reports; the log is cleared after it.
        Track(form, channel)->setValue(0x8000); // so that every position is a change
        bench.ClearLog();
        // A fault is set only for the default board; on the 8-channel board the 87 for channels 8
        // and 15 comes from the library itself.
        if (result && boards.isEmpty())
            bench.SetFaults(qPrintable(u"DACDirect=%1"_s.arg(result)));

        Track(form, channel)->setValue(position);
        QStringList expected(16, u"0000"_s);
        expected[channel] = caption;
        QCOMPARE(Captions(form), expected);
        QCOMPARE(bench.Log(), QStringList{Direct(kAuto, channel, position, result)});
        // Once the call returns, no label is left in the sending colours.
        QCOMPARE(Sending(form), QList<int>());
        QVERIFY(bench.errorBoxes.isEmpty());
    }

    void labelShowsTheSendingColoursOnlyDuringTheCall()
    {
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        ConfirmRange(form, 0);
        QLabel *label = CountLabel(form, 5);
        {
            DirectSpy spy(label);
            Track(form, 5)->setValue(0x1234);
            QTest::keyClick(Track(form, 5), Qt::Key_PageUp);
            // Each of the two calls, one for setValue and one for PageUp, found the new caption
            // already set and the sending colours on.
            QCOMPARE(spy.Seen(), (QStringList{u"1234 sending"_s, u"1334 sending"_s}));
        }
        QVERIFY(!TDACForm::ShowsSendingColours(label));
        // Back to its parent's colours and font, not to copies of them.
        QVERIFY(!label->testAttribute(Qt::WA_SetPalette));
        QVERIFY(!label->testAttribute(Qt::WA_SetFont));
        QVERIFY(!label->autoFillBackground());
        QCOMPARE(label->palette().color(QPalette::Window),
                 form->groupDAC->palette().color(QPalette::Window));
    }

    void sliderMovesTheMeasuredOutput()
    {
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        ConfirmRange(form, 0); // 0-5V
        const double low = bench.Measure(0, 4);
        const double neighbour = bench.Measure(0, 5);

        QTest::keyClick(Track(form, 4), Qt::Key_End);
        QCOMPARE(CountLabel(form, 4)->text(), u"FFFF"_s);
        // On 0-5V, count FFFF raises channel 4 more than 4.5 V above its zero reading; the message
        // prints the reading when it falls short.
        QVERIFY2(bench.Measure(0, 4) > low + 4.5, qPrintable(QString::number(bench.Measure(0, 4))));
        // Moving channel 4 leaves channel 5's output as it was.
        QCOMPARE(bench.Measure(0, 5), neighbour);

        QTest::keyClick(Track(form, 4), Qt::Key_Home);
        QCOMPARE(CountLabel(form, 4)->text(), u"0000"_s);
        // Home returns channel 4 to count 0 and exactly to its first reading.
        QCOMPARE(bench.Measure(0, 4), low);
    }

    void rangeFailureThenSuccess()
    {
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        bench.ClearLog();
        // A refusal with 31 on the range call, then ConfirmRange with item 1, the ±5V range.
        bench.SetFaults("DACSetBoardRange=31");
        ConfirmRange(form, 1);
        QCOMPARE(bench.Log(), QStringList{u"DACSetBoardRange %1 1 -> 31"_s.arg(kAuto)});
        // After the refusal the sliders stay hidden and the button stays enabled with its first
        // caption, so the user can try again; no error box appears.
        QVERIFY(form->groupDAC->isHidden());
        QVERIFY(form->buttonConfirm->isEnabled());
        QCOMPARE(form->buttonConfirm->text(), u"Confirm Selection"_s);
        QVERIFY(bench.errorBoxes.isEmpty());

        bench.SetFaults(nullptr);
        form->buttonConfirm->click();
        QCOMPARE(bench.Log().last(), u"DACSetBoardRange %1 1 -> 0"_s.arg(kAuto));
        QVERIFY(form->groupDAC->isVisible());
        QVERIFY(!form->buttonConfirm->isEnabled());
        QCOMPARE(form->buttonConfirm->text(), u"Confirmed"_s);
        // The board tool's listing shows ±5V once the second attempt succeeds.
        QVERIFY(bench.Tool({u"list"_s}).contains(u"\u00B15V"_s));
    }

    void anotherRangeAfterAConfirmation()
    {
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        ConfirmRange(form, 0);
        bench.ClearLog();

        // Choosing another item after a confirmation enables the button again and restores its
        // first caption, but sends nothing until it is clicked.
        form->comboRange->setCurrentIndex(3);
        QVERIFY(form->buttonConfirm->isEnabled());
        QCOMPARE(form->buttonConfirm->text(), u"Confirm Selection"_s);
        QVERIFY(form->groupDAC->isVisible());
        QCOMPARE(bench.Log(), QStringList()); // choosing alone sends nothing

        // The sliders go on working under the range confirmed before.
        Track(form, 2)->setValue(0x0FFF);
        // The sliders go on sending at once.
        QCOMPARE(bench.Log(), QStringList{Direct(kAuto, 2, 0x0FFF)});

        form->buttonConfirm->click();
        QCOMPARE(bench.Log().last(), u"DACSetBoardRange %1 3 -> 0"_s.arg(kAuto));
        QCOMPARE(form->buttonConfirm->text(), u"Confirmed"_s);
        QVERIFY(!form->buttonConfirm->isEnabled());
        QVERIFY(form->groupDAC->isVisible());
    }

    void typedRangeText_data()
    {
        QTest::addColumn<bool>("confirmedBefore");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("selected");
        // Only a typed text equal to an item's text selects that item; any other text leaves the
        // index at -1.
        QTest::newRow("no item's text, never confirmed") << false << u"12V"_s << -1;
        QTest::newRow("no item's text, after a confirmation") << true << u"12V"_s << -1;
        QTest::newRow("an item's text") << false << u"0-10V"_s << 2;
        // Nothing completes a typed beginning into an item.
        QTest::newRow("the beginning of an item's text") << false << u"0"_s << -1;
        QTest::newRow("the sign of a bipolar range") << false << u"\u00B1"_s << -1;
        QTest::newRow("a beginning, after a confirmation") << true << u"0-1"_s << -1;
    }
    void typedRangeText()
    {
        QFETCH(bool, confirmedBefore);
        QFETCH(QString, typed);
        QFETCH(int, selected);
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        // Item 1 is selected first so the button starts enabled; the click in the confirmed rows
        // changes its caption to "Confirmed".
        form->comboRange->setCurrentIndex(1);
        if (confirmedBefore)
            form->buttonConfirm->click();
        const QString caption = form->buttonConfirm->text();

        Type(form->comboRange, typed);
        QCOMPARE(form->comboRange->currentText(), typed);
        QCOMPARE(form->comboRange->currentIndex(), selected);
        QCOMPARE(form->comboRange->count(), 4);
        // The button is enabled exactly when the text selects an item; otherwise it keeps the
        // caption it had before typing.
        QCOMPARE(form->buttonConfirm->isEnabled(), selected >= 0);
        QCOMPARE(form->buttonConfirm->text(), selected >= 0 ? u"Confirm Selection"_s : caption);
        // Typing neither shows nor hides the sliders: they stay as the last confirmation left
        // them.
        QCOMPARE(form->groupDAC->isVisible(), confirmedBefore);
    }

    void batchedModeCollectsPerChannelAndSendsTogether_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("board takes them") << 0;
        QTest::newRow("board refuses them") << 87;
    }
    void batchedModeCollectsPerChannelAndSendsTogether()
    {
        QFETCH(int, result);
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        ConfirmRange(form, 0);
        bench.ClearLog();

        // Unchecking the box sets the program-wide UpdateEachDAC to false and enables Update;
        // Update with nothing pending sends nothing.
        form->AutoCheck->click();
        QVERIFY(!UpdateEachDAC);
        QVERIFY(form->UpdateButton->isEnabled());
        form->UpdateButton->click(); // nothing pending
        QCOMPARE(bench.Log(), QStringList());

        // Channel 3 moves twice: the pending list keeps one record for it, in its first place,
        // with the latest count, and both moved labels keep the sending colours until the update.
        Track(form, 3)->setValue(0x1000);
        Track(form, 1)->setValue(0x00FF);
        Track(form, 3)->setValue(0x2000);
        QCOMPARE(bench.Log(), QStringList());
        QCOMPARE(Pending(form), (QList<int>{3, 0x2000, 1, 0x00FF}));
        QCOMPARE(Sending(form), (QList<int>{1, 3}));
        QCOMPARE(CountLabel(form, 3)->text(), u"2000"_s);
        QCOMPARE(CountLabel(form, 1)->text(), u"00FF"_s);

        if (result)
            bench.SetFaults(qPrintable(u"DACMultiDirect=%1"_s.arg(result)));
        // One DACMultiDirect call carries the pending list in its order, with counts in decimal
        // (0x2000 is 8192, 0xFF is 255); accepted or refused with 87, the list and the colours are
        // cleared while the captions stay.
        form->UpdateButton->click();
        QCOMPARE(bench.Log(),
                 QStringList{u"DACMultiDirect %1 3:8192 1:255 -> %2"_s.arg(kAuto).arg(result)});
        QCOMPARE(Sending(form), QList<int>());
        QCOMPARE(Pending(form), QList<int>());
        QCOMPARE(CountLabel(form, 3)->text(), u"2000"_s);

        // With the list empty, a second Update adds nothing to the one-line log.
        form->UpdateButton->click();
        QCOMPARE(bench.Log().size(), 1);
        QVERIFY(bench.errorBoxes.isEmpty());
    }

    void backToImmediateModeSendsWhatIsPendingFirst()
    {
        Bench bench;
        TDACForm *form = OpenWindow<TDACForm>(bench);
        ConfirmRange(form, 0);
        form->AutoCheck->click();
        Track(form, 12)->setValue(0x0100);
        Track(form, 5)->setValue(0x0ABC);
        bench.ClearLog();

        // Rechecking the box sends what is pending as one call first, channel 12 before 5 in
        // first-change order (0x0100 is 256, 0x0ABC is 2748), and disables Update.
        form->AutoCheck->click();
        QVERIFY(form->AutoCheck->isChecked());
        QVERIFY(UpdateEachDAC);
        QVERIFY(!form->UpdateButton->isEnabled());
        QCOMPARE(bench.Log(), QStringList{u"DACMultiDirect %1 12:256 5:2748 -> 0"_s.arg(kAuto)});
        QCOMPARE(Pending(form), QList<int>());
        QCOMPARE(Sending(form), QList<int>());

        // After that a move goes out at once as a single DACDirect.
        Track(form, 5)->setValue(0x0ABD);
        QCOMPARE(bench.Log().last(), Direct(kAuto, 5, 0x0ABD));
    }

    void twoWindowsEachDriveTheirOwnBoard()
    {
        // Two boards with the same product id, chosen by row in the dialog, one for each window.
        Bench bench("0=0x8070:Bench A,1=0x8070:Bench B");
        ChooseInDialog(0);
        TDACForm *older = OpenWindow<TDACForm>(bench);
        ConfirmRange(older, 0);
        ChooseInDialog(1);
        TDACForm *newer = OpenWindow<TDACForm>(bench);
        ConfirmRange(newer, 2);
        QCOMPARE(older->DACDeviceIndex, 0u);
        QCOMPARE(newer->DACDeviceIndex, 1u);
        const double newerBefore = bench.Measure(1, 2);
        bench.ClearLog();

        // The older window sends to index 0 only: the newer window's label and board 1's output do
        // not change.
        Track(older, 2)->setValue(0xC000);
        QCOMPARE(bench.Log(), QStringList{Direct(u"0"_s, 2, 0xC000)});
        QCOMPARE(CountLabel(older, 2)->text(), u"C000"_s);
        QCOMPARE(CountLabel(newer, 2)->text(), u"0000"_s);
        QCOMPARE(bench.Measure(1, 2), newerBefore);

        Track(newer, 2)->setValue(0x0400);
        QCOMPARE(bench.Log().last(), Direct(u"1"_s, 2, 0x0400));
        QCOMPARE(CountLabel(newer, 2)->text(), u"0400"_s);
        QCOMPARE(CountLabel(older, 2)->text(), u"C000"_s);

        // The mode is the program's: batched mode chosen in one window holds in the other.
        bench.ClearLog();
        // Unchecking in the older window sets the program-wide mode, so the newer window batches
        // too; the pending lists are still per window.
        older->AutoCheck->click();
        Track(newer, 6)->setValue(0x0600);
        QCOMPARE(bench.Log(), QStringList());
        QCOMPARE(Pending(newer), (QList<int>{6, 0x0600}));
        QCOMPARE(Pending(older), QList<int>());
        Track(older, 6)->setValue(0x0700);
        // The older window's Update sends only its own channel 6 at 0x0700 (1792) to board 0, and
        // the newer window's record stays pending.
        older->UpdateButton->click();
        QCOMPARE(bench.Log(), QStringList{u"DACMultiDirect 0 6:1792 -> 0"_s});
        QCOMPARE(Pending(newer), (QList<int>{6, 0x0600}));
    }
};

// QTEST_MAIN supplies main for this class; the moc include is there because a Q_OBJECT class
// declared in a .cpp file needs its meta-object code built from that file.
QTEST_MAIN(DACDirectTest)
#include "DACDirectTest.moc"
