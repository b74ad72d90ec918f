// Every device operation failing, in every window that calls it, through the launcher as a
// user opens the windows: a failed flash action shows "Error " and its result on the
// channel's group and never counts as done, a failed range confirmation changes nothing,
// the results of DACDirect, DACMultiDirect and of the detection's queries show nowhere, and
// a board that goes away in the middle of a write leaves a window that writes again once
// the board is back.
#include "app/MainUnit.h"
#include "calwriter/CalLogic.h"
#include "calwriter/CalUnit.h"
#include "dacdirect/DACUnit.h"
#include "device/DetectUnit.h"
#include "device/DeviceLibrary.h"
#include "framework/Controls.h"
#include "tests/support/Bench.h"
#include "tests/support/ProgramState.h"
#include "tests/support/SelectionDialog.h"
#include "tests/support/WindowSteps.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

using LineMap = QMap<int, QString>; // dialog lines other than "<no device at this index>"
using Lines = QList<int>;

enum Window
{
    DacDirect,
    Writer
};

// A table file whose every entry is `entry`.
QByteArray ConstantTable(int entry)
{
    const QByteArray line = u"$%1\r\n"_s.arg(entry, 4, 16, QChar(u'0')).toUpper().toLatin1();
    return line.repeated(65536);
}

// The launcher on a bench, with the board windows opened by its buttons.
struct Desk
{
    Bench bench;
    TMainForm *launcher;

    explicit Desk(const char *boards = "0=0x8070") : bench(boards)
    {
        launcher = bench.app.CreateForm<TMainForm>();
        launcher->Show();
    }

    QPushButton *Button(Window w) const
    {
        return w == DacDirect ? launcher->Button1 : launcher->Button3;
    }
    // Presses the window's button; the new window, or null when none was left open.
    TForm *Open(Window w)
    {
        const qsizetype before = bench.app.Forms().size();
        Button(w)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (bench.app.Forms().size() == before)
            return nullptr;
        if (w == DacDirect)
            return Newest<TDACForm>(bench);
        return Newest<TCalForm>(bench);
    }
    TCalForm *OpenWriter() { return static_cast<TCalForm *>(Open(Writer)); }
    TDACForm *OpenDac() { return static_cast<TDACForm *>(Open(DacDirect)); }

    // Writes a file into the test's scratch folder; returns its absolute name.
    QString File(const QString &name, const QByteArray &content) const
    {
        const QString path = bench.WorkFolder() + u'/' + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // The first and last entry of a channel's stored table.
    QStringList Ends(int channel) const
    {
        const QString table = bench.Tool({u"table"_s, u"0"_s, QString::number(channel)});
        return {table.left(5), table.right(5)};
    }
    QString RangeOfBoard() const
    {
        // INDEX PRODUCT CHANNELS RANGE NAME: the range is the fourth column of the board's line.
        const QStringList lines = bench.Tool({u"list"_s}).split(u'\n');
        return lines.size() < 2 ? QString() : lines[1].simplified().section(u' ', 3, 3);
    }
};

QStringList Titles(TCalForm *f)
{
    QStringList titles;
    for (TRadioGroup *g : f->ChannelGroups)
        titles << g->title();
    return titles;
}

QStringList DefaultTitles()
{
    QStringList titles;
    for (int i = 0; i < 16; ++i)
        titles << u"Ch %1"_s.arg(i);
    return titles;
}

// A flash action the bench fails by `rule`, the caption its channel's group then shows, and
// channel 6's first and last entry after the failure and after the action succeeded.
struct FlashFaultCase
{
    QByteArray rule{};
    int action = 0;
    QString caption{};
    QStringList leftBehind{};
    QStringList whenDone{};
};

} // namespace

Q_DECLARE_METATYPE(FlashFaultCase)

class FaultsTest : public ProgramTest
{
    Q_OBJECT

private slots:
    // A flash action that fails is shown on its channel's group and leaves the flash as the
    // failed call left it; the write goes on with the next channel, and once the fault is
    // gone the same action succeeds in the same window.
    void failedFlashActionIsShownNotDone_data()
    {
        QTest::addColumn<FlashFaultCase>("c");
        const QStringList old{u"$1234"_s, u"$1234"_s};
        const QStringList erased{u"$FFFF"_s, u"$FFFF"_s};
        const QStringList identity{u"$0000"_s, u"$FFFF"_s};
        const QStringList falling{u"$FFFF"_s, u"$0000"_s};
        const auto Case = [&](const char *rule, int action, const char *result,
                              QStringList leftBehind, QStringList whenDone) {
            return FlashFaultCase{.rule = rule,
                                  .action = action,
                                  .caption = u"Error "_s + QLatin1String(result),
                                  .leftBehind = std::move(leftBehind),
                                  .whenDone = std::move(whenDone)};
        };
        QTest::newRow("erase, first sector")
            << Case("PELLUX_FlashEraseSector/12=7", actJustErase, "7", old, erased);
        QTest::newRow("erase, second sector")
            << Case("PELLUX_FlashEraseSector/13=1117", actJustErase, "1117",
                    {u"$FFFF"_s, u"$1234"_s}, erased);
        QTest::newRow("erase, any sector")
            << Case("PELLUX_FlashEraseSector=55", actJustErase, "55", old, erased);
        QTest::newRow("identity table")
            << Case("DACSetChannelCal/6=87", actOneToOne, "87", old, identity);
        QTest::newRow("upload") << Case("DACSetChannelCal/6=13", actUploadFile, "13", old, falling);
        QTest::newRow("upload, largest result")
            << Case("DACSetChannelCal/6=4294967295", actUploadFile, "4294967295", old, falling);
    }
    void failedFlashActionIsShownNotDone()
    {
        QFETCH(FlashFaultCase, c);
        const auto &[rule, action, caption, leftBehind, whenDone] = c;
        Desk desk;
        // Channels 6 and 7 hold an old table that every action would replace.
        const QString old = desk.File(u"Old.txt"_s, ConstantTable(0x1234));
        for (uint32_t ch : {6u, 7u})
            QCOMPARE(device::BoundLibrary().DACSetChannelCal(0, ch, old.toUtf8().constData()), 0u);
        const QString upload = desk.File(u"Falling.txt"_s, FallingTable());

        TCalForm *writer = desk.OpenWriter();
        QVERIFY(writer);
        ConfirmRange(writer, 0);
        writer->FileEdit->setText(upload);
        desk.bench.SetFaults(rule.constData());
        ChooseAction(writer, 6, action);
        ChooseAction(writer, 7, actOneToOne);
        writer->WriteButton->click();

        QStringList titles = DefaultTitles();
        titles[6] = caption;
        QCOMPARE(Titles(writer), titles);
        QCOMPARE(desk.Ends(6), leftBehind);
        QCOMPARE(desk.Ends(7), (QStringList{u"$0000"_s, u"$FFFF"_s}));
        QCOMPARE(writer->ChannelGroups[6]->ItemIndex(), int(actLeaveAlone));
        QCOMPARE(desk.bench.pauses.size(), 2);
        QCOMPARE(desk.bench.beeps, 1);
        QVERIFY(writer->WriteProgress->isHidden());
        QVERIFY(desk.bench.errorBoxes.isEmpty());

        // The fault gone, the same window does the action; the caption stays.
        desk.bench.SetFaults(nullptr);
        ChooseAction(writer, 6, action);
        writer->WriteButton->click();
        QCOMPARE(desk.Ends(6), whenDone);
        QCOMPARE(Titles(writer), titles);
        QCOMPARE(desk.bench.beeps, 2);
    }

    // A range the board refuses changes nothing in either board window, before or after
    // an earlier confirmation; the user may press "Confirm Selection" again.
    void refusedRangeChangesNothing_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<int>("range");
        QTest::addColumn<bool>("confirmedBefore"); // "0-10V" confirmed first
        QTest::newRow("writer, any range") << int(Writer) << "DACSetBoardRange=87"_ba << 1 << false;
        QTest::newRow("writer, that range, after a confirmation")
            << int(Writer) << "DACSetBoardRange/3=5"_ba << 3 << true;
        QTest::newRow("DAC Direct, any range")
            << int(DacDirect) << "DACSetBoardRange=87"_ba << 1 << false;
        QTest::newRow("DAC Direct, that range, after a confirmation")
            << int(DacDirect) << "DACSetBoardRange/1=1117"_ba << 1 << true;
    }
    void refusedRangeChangesNothing()
    {
        QFETCH(int, window);
        QFETCH(QByteArray, rule);
        QFETCH(int, range);
        QFETCH(bool, confirmedBefore);
        Desk desk;
        TForm *form = desk.Open(Window(window));
        QVERIFY(form);
        QComboBox *combo;
        QPushButton *confirm;
        QWidget *controls; // what a confirmation uncovers
        if (auto *w = qobject_cast<TCalForm *>(form)) {
            combo = w->comboRange;
            confirm = w->buttonConfirm;
            controls = w->ChannelPanel;
        } else {
            auto *d = qobject_cast<TDACForm *>(form);
            combo = d->comboRange;
            confirm = d->buttonConfirm;
            controls = d->groupDAC;
        }
        if (confirmedBefore) {
            ConfirmRange(combo, confirm, 2);
        }
        const QString rangeBefore = desk.RangeOfBoard();
        QCOMPARE(rangeBefore, confirmedBefore ? u"0-10V"_s : u"0-5V"_s);

        desk.bench.SetFaults(rule.constData());
        ConfirmRange(combo, confirm, range);
        QCOMPARE(confirm->text(), u"Confirm Selection"_s);
        QVERIFY(confirm->isEnabled());
        QCOMPARE(controls->isVisible(), confirmedBefore);
        QCOMPARE(desk.RangeOfBoard(), rangeBefore);
        QVERIFY(desk.bench.errorBoxes.isEmpty());
        QCOMPARE(desk.bench.beeps, 0);

        desk.bench.SetFaults(nullptr);
        confirm->click();
        QCOMPARE(confirm->text(), u"Confirmed"_s);
        QVERIFY(!confirm->isEnabled());
        QVERIFY(controls->isVisible());
        QCOMPARE(desk.RangeOfBoard(), combo->itemText(range));
    }

    // DAC Direct does not look at what DACDirect and DACMultiDirect answer: the labels
    // show the counts and their normal colours as if the board had taken them, and the
    // window goes on working once the board answers again.
    void sendingResultsShowNowhere_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<bool>("atCreation"); // the fault is there before the window opens
        QTest::addColumn<bool>("batched");
        QTest::addColumn<Lines>("refused"); // of channels 2 and 3, those the board ignores
        QTest::newRow("DACDirect, any channel")
            << "DACDirect=5"_ba << false << false << Lines{2, 3};
        QTest::newRow("DACDirect, that channel")
            << "DACDirect/3=87"_ba << false << false << Lines{3};
        QTest::newRow("DACDirect, the start-up counts")
            << "DACDirect=55"_ba << true << false << Lines{2, 3};
        QTest::newRow("DACMultiDirect") << "DACMultiDirect=87"_ba << false << true << Lines{2, 3};
    }
    void sendingResultsShowNowhere()
    {
        QFETCH(QByteArray, rule);
        QFETCH(bool, atCreation);
        QFETCH(bool, batched);
        QFETCH(Lines, refused);
        Desk desk;
        // Channels 2 and 3 drive a count that a new window resets and the sliders move.
        QCOMPARE(device::BoundLibrary().DACDirect(0, 2, 0x4000), 0u);
        QCOMPARE(device::BoundLibrary().DACDirect(0, 3, 0x4000), 0u);
        double before[2] = {};
        const auto faultsArrive = [&] {
            before[0] = desk.bench.Measure(0, 2);
            before[1] = desk.bench.Measure(0, 3);
            desk.bench.SetFaults(rule.constData());
        };

        if (atCreation)
            faultsArrive();
        TDACForm *form = desk.OpenDac();
        QVERIFY(form && form->isVisible());
        ConfirmRange(form, 0);
        QVERIFY(form->groupDAC->isVisible());
        if (batched)
            form->AutoCheck->click();
        QCOMPARE(UpdateEachDAC, !batched);
        if (!atCreation)
            faultsArrive();

        form->DACTrack3->setValue(0x1234);
        QTest::keyClick(form->DACTrack2, Qt::Key_End);
        if (batched)
            form->UpdateButton->click();
        QCOMPARE(form->DACLabel3->text(), u"1234"_s);
        QCOMPARE(form->DACLabel2->text(), u"FFFF"_s);
        QVERIFY(!TDACForm::ShowsSendingColours(form->DACLabel3));
        QVERIFY(!TDACForm::ShowsSendingColours(form->DACLabel2));
        QVERIFY(form->PendingDACChanges.empty());
        for (int ch : {2, 3}) {
            const bool moved = desk.bench.Measure(0, ch) != before[ch - 2];
            QVERIFY2(moved != refused.contains(ch), qPrintable(u"channel %1"_s.arg(ch)));
        }
        QVERIFY(desk.bench.errorBoxes.isEmpty());

        desk.bench.SetFaults(nullptr);
        QTest::keyClick(form->DACTrack3, Qt::Key_End);
        if (batched)
            form->UpdateButton->click();
        QCOMPARE(form->DACLabel3->text(), u"FFFF"_s);
        QVERIFY(desk.bench.Measure(0, 3) > before[1]);
    }

    // When the board index a window tries first does not answer, the selection dialog lists
    // what the detection's queries found, whatever they answered, and the window opens only
    // with a board chosen there.
    void acquisitionWithFailingQueries_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<QByteArray>("boards");
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<LineMap>("lines");
        QTest::addColumn<bool>("found");
        QTest::addColumn<Lines>("tried");         // lines "Go" is pressed on, in order
        QTest::addColumn<QByteArray>("ruleAtGo"); // replaces the rule before the last "Go"
        QTest::addColumn<int>("chosen");          // the window's board; -1: no window
        const QByteArray two = "0=0x8070:Bench A,2=0x8076:Four channels";
        const QString noAnswer = u"%1: <board did not answer, error %2>"_s;
        for (int w : {int(DacDirect), int(Writer)}) {
            const char *name = w == DacDirect ? "DAC Direct" : "writer";
            QTest::addRow("%s: GetDevices finds no board", name)
                << w << two << "GetDevices=0"_ba << LineMap{} << false << Lines{0} << QByteArray()
                << -1;
            QTest::addRow("%s: the reserved index does not answer", name)
                << w << "0=0x8070:Bench A"_ba
                << "QueryDeviceInfo/4294967293=55"_ba << LineMap{{0, u"0: Bench A"_s}} << true
                << Lines{0} << QByteArray() << 0;
            QTest::addRow("%s: one board does not answer the detection", name)
                << w << two << "QueryDeviceInfo/0=31"_ba
                << LineMap{{0, noAnswer.arg(0).arg(31)}, {2, u"2: Four channels"_s}} << true
                << Lines{0, 2} << QByteArray() << 2;
            QTest::addRow("%s: no board answers", name)
                << w << "0=0x8070"_ba
                << "QueryDeviceInfo=1117"_ba << LineMap{{0, noAnswer.arg(0).arg(1117)}} << false
                << Lines{0} << QByteArray() << -1;
        }
        // Only the writer asks the chosen board again.
        QTest::newRow("writer: the chosen board stops answering")
            << int(Writer) << two << QByteArray()
            << LineMap{{0, u"0: Bench A"_s}, {2, u"2: Four channels"_s}} << true << Lines{2}
            << "QueryDeviceInfo/2=31"_ba << -1;
        QTest::newRow("DAC Direct: the chosen board stops answering")
            << int(DacDirect) << two << QByteArray()
            << LineMap{{0, u"0: Bench A"_s}, {2, u"2: Four channels"_s}} << true << Lines{2}
            << "QueryDeviceInfo/2=31"_ba << 2;
    }
    void acquisitionWithFailingQueries()
    {
        QFETCH(int, window);
        QFETCH(QByteArray, boards);
        QFETCH(QByteArray, rule);
        QFETCH(LineMap, lines);
        QFETCH(bool, found);
        QFETCH(Lines, tried);
        QFETCH(QByteArray, ruleAtGo);
        QFETCH(int, chosen);
        Desk desk(boards.constData());
        desk.bench.SetFaults(rule.isEmpty() ? nullptr : rule.constData());

        QStringList shown;
        QString status;
        int refused = -1;
        WhenModal([&](QWidget *modal) {
            QPointer<TDetectForm> dialog = SelectionDialog(modal);
            shown = DialogLines(dialog->DeviceList);
            status = dialog->StatusMemo->toPlainText();
            const int beepsBefore = desk.bench.beeps;
            for (qsizetype i = 0; i < tried.size(); ++i) {
                if (i == tried.size() - 1 && !ruleAtGo.isEmpty())
                    desk.bench.SetFaults(ruleAtGo.constData());
                PressGo(dialog, tried[i]);
                if (dialog->ModalResult() != mrNone)
                    break;
            }
            refused = desk.bench.beeps - beepsBefore;
            if (dialog->ModalResult() == mrNone)
                dialog->close();
        });
        TForm *form = desk.Open(Window(window));

        QCOMPARE(shown, ExpectedDialogLines(lines));
        QCOMPARE(status, found ? kBoardsFound : kNoBoardFound);
        // Every "Go" but a last one that chose a board beeps.
        QCOMPARE(refused, int(tried.size()) - (chosen >= 0 || !ruleAtGo.isEmpty() ? 1 : 0));
        QVERIFY(desk.bench.errorBoxes.isEmpty());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        if (chosen < 0) {
            QVERIFY(!form);
            QCOMPARE(desk.bench.app.Forms().size(), 1);
            return;
        }

        // The window works with the chosen board once the board answers again.
        QVERIFY(form && form->isVisible());
        desk.bench.SetFaults(nullptr);
        desk.bench.ClearLog();
        if (auto *writer = qobject_cast<TCalForm *>(form)) {
            QCOMPARE(CalDeviceIndex, uint32_t(chosen));
            ConfirmRange(writer, 1);
        } else {
            auto *dac = qobject_cast<TDACForm *>(form);
            ConfirmRange(dac, 1);
        }
        QCOMPARE(desk.bench.Log(), QStringList{u"DACSetBoardRange %1 1 -> 0"_s.arg(chosen)});
    }

    // A board that stops answering after the first channel of a write: every later action
    // fails and says so on its group, the write ends as usual, and once the board answers
    // again the same window writes the channels that failed.
    void boardGoneDuringAWrite_data()
    {
        QTest::addColumn<QByteArray>("rule"); // empty: the board is unplugged
        QTest::addColumn<QString>("caption");
        QTest::newRow("flash actions fail")
            << "PELLUX_FlashEraseSector=31,DACSetChannelCal=31"_ba << u"Error 31"_s;
        QTest::newRow("board unplugged") << QByteArray() << u"Error 55"_s;
    }
    void boardGoneDuringAWrite()
    {
        QFETCH(QByteArray, rule);
        QFETCH(QString, caption);
        const char *boards = "0=0x8070";
        Desk desk(boards);
        const QString upload = desk.File(u"Falling.txt"_s, FallingTable());
        TCalForm *writer = desk.OpenWriter();
        QVERIFY(writer);
        ConfirmRange(writer, 3);
        writer->FileEdit->setText(upload);
        ChooseAction(writer, 0, actOneToOne);
        ChooseAction(writer, 3, actJustErase);
        ChooseAction(writer, 7, actUploadFile);
        ChooseAction(writer, 9, actOneToOne);
        const QStringList before = desk.Ends(3);

        QList<int> progress;
        desk.bench.onPause = [&] {
            progress << writer->WriteProgress->value();
            if (desk.bench.pauses.size() > 1)
                return;
            if (rule.isEmpty())
                desk.bench.SetBoards("");
            else
                desk.bench.SetFaults(rule.constData());
        };
        writer->WriteButton->click();
        desk.bench.onPause = nullptr;

        QStringList titles = DefaultTitles();
        titles[3] = titles[7] = titles[9] = caption;
        QCOMPARE(Titles(writer), titles);
        QCOMPARE(progress, (QList<int>{19, 21, 77, 96}));
        QVERIFY(writer->WriteProgress->isHidden());
        QCOMPARE(desk.bench.beeps, 1);
        QVERIFY(desk.bench.errorBoxes.isEmpty());
        for (TRadioGroup *g : writer->ChannelGroups)
            QCOMPARE(g->ItemIndex(), int(actLeaveAlone));

        // The board back, the failed channels are written again in the same window.
        desk.bench.SetBoards(boards);
        desk.bench.SetFaults(nullptr);
        QCOMPARE(desk.Ends(3), before);
        ChooseAction(writer, 3, actJustErase);
        ChooseAction(writer, 7, actUploadFile);
        desk.bench.ClearLog();
        writer->WriteButton->click();
        QCOMPARE(
            desk.bench.Log(),
            (QStringList{u"PELLUX_FlashEraseSector %1 6 -> 0"_s.arg(AutoDeviceIndex),
                         u"PELLUX_FlashEraseSector %1 7 -> 0"_s.arg(AutoDeviceIndex),
                         u"DACSetChannelCal %1 7 \"%2\" -> 0"_s.arg(AutoDeviceIndex).arg(upload)}));
        QCOMPARE(desk.Ends(3), (QStringList{u"$FFFF"_s, u"$FFFF"_s}));
        QCOMPARE(desk.Ends(7), (QStringList{u"$FFFF"_s, u"$0000"_s}));
        QCOMPARE(desk.bench.beeps, 2);
    }
};

QTEST_MAIN(FaultsTest)
#include "FaultsTest.moc"
