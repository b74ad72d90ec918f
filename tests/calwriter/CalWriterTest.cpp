#include "calwriter/CalLogic.h"
#include "calwriter/CalUnit.h"
#include "device/Pellux.h"
#include "framework/Controls.h"
#include "tests/support/Accessibility.h"
#include "tests/support/Bench.h"
#include "tests/support/SelectionDialog.h"
#include "tests/support/WindowSteps.h"
#include "tests/support/WindowTest.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kAuto = QString::number(AutoDeviceIndex);

// A file that exists for the lifetime of the object.
struct ScratchFile
{
    QString path;
    ScratchFile(const QString &p, const QByteArray &content) : path(p)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    ~ScratchFile() { QFile::remove(path); }
};

// Opens a writer window as the launcher does, on a bench of `boards`, with the writer's
// device index at `index`. A stand-in launcher is the main window, as in the program, so
// closing a writer window does not end the run.
struct Writer
{
    Bench bench;
    TForm *launcher;
    QPointer<TCalForm> form;

    explicit Writer(const char *boards = "0=0x8070", uint32_t index = 0) : bench(boards)
    {
        launcher = bench.app.CreateForm<TForm>();
        CalDeviceIndex = index;
        QDir::setCurrent(bench.WorkFolder());
        form = OpenWindow<TCalForm>(bench);
    }

    // Another writer window, which must go ahead.
    TCalForm *Open()
    {
        TCalForm *f = OpenWindow<TCalForm>(bench);
        if (!f->bGoAhead)
            qFatal("a writer window gave up");
        return f;
    }

    void Confirm(int range) { ConfirmRange(form.data(), range); }
    void Choose(int channel, int action) { ChooseAction(form.data(), channel, action); }
    // Presses "Write" with a fresh call log.
    void Write(TCalForm *f = nullptr)
    {
        bench.ClearLog();
        (f ? f : form.data())->WriteButton->click();
    }
    QList<int> Chosen(TCalForm *f = nullptr) const
    {
        QList<int> items;
        for (TRadioGroup *g : (f ? f : form.data())->ChannelGroups)
            items << g->ItemIndex();
        return items;
    }
};

QList<int> AllLeftAlone()
{
    return QList<int>(16, actLeaveAlone);
}

QRect Cell(const std::array<int, 5> &x, const std::array<int, 5> &y, int channel)
{
    const int c = channel % 4, r = channel / 4;
    return QRect(x[c], y[r], x[c + 1] - x[c], y[r + 1] - y[r]);
}

// Records whether the window's updates were enabled whenever a watched group moved.
class UpdateWatch : public QObject
{
public:
    explicit UpdateWatch(QWidget *window) : fWindow(window) {}
    QList<bool> enabledAtMove;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Resize || e->type() == QEvent::Move)
            enabledAtMove << fWindow->updatesEnabled();
        return false;
    }

private:
    QWidget *fWindow;
};

// A board chosen in the selection dialog, as the first writer window opens on it.
struct DialogCase
{
    QByteArray boards{};
    QByteArray faults{}; // none
    uint startIndex = AutoDeviceIndex;
    QString firstCall{}; // the first call of the first window
    int mask = 0;        // what GetDevices answers
};

// One action of a write that the bench fails.
struct FailedActionCase
{
    QByteArray faults{};
    int action = actLeaveAlone;
    QString file{}; // the file to upload; empty: the window's own
    QStringList calls{};
    QString caption{};
};

// Text typed into the range box.
struct TypedRangeCase
{
    bool confirmed = false; // the range was confirmed before
    QString caption{};      // of the confirmation button
    bool replace = false;   // the typed text replaces the item's, else follows it
    QString typed{};
    QString text{}; // what the box then holds
};

} // namespace

Q_DECLARE_METATYPE(DialogCase)
Q_DECLARE_METATYPE(FailedActionCase)
Q_DECLARE_METATYPE(TypedRangeCase)

class CalWriterTest : public WindowTest
{
    Q_OBJECT

private slots:
    void windowAsDesigned()
    {
        Writer w;
        TCalForm *f = w.form;
        QVERIFY(f->bGoAhead);
        QCOMPARE(f->windowTitle(), u"CalForm"_s);
        QCOMPARE(f->size(), QSize(800, 948));

        const QStringList memo = framework::Lines(f->Memo1);
        QCOMPARE(memo.size(), 13);
        QCOMPARE(memo[0], u"Welcome to the Harlune-Q Family Calibration utility."_s);
        QCOMPARE(
            memo[2],
            u"Each of the radio-button groups shown below allows you to modify the onboard Flash "_s);
        QCOMPARE(
            memo[7],
            u"Selecting \"1 to 1\" will write an \"uncalibrated\" table to that channel's Flash memory."_s);
        QCOMPARE(
            memo[8],
            u"Selecting \"Upload File\" will copy the selected file into the channel's calibration table "_s);
        QCOMPARE(
            memo[11],
            u"After you have chosen an option for all the channels please click the Write button to "_s);
        QCOMPARE(memo[12], u"proceed with your selections."_s);
        for (int empty : {1, 4, 10})
            QVERIFY(memo[empty].isEmpty());
        QCOMPARE(f->Memo1->font().pixelSize(), 20);

        QCOMPARE(f->Label2->text(), u"Range"_s);
        QVERIFY(f->comboRange->isEditable());
        QCOMPARE(f->comboRange->currentIndex(), -1);
        QCOMPARE(f->comboRange->currentText(), u"Select an output Range"_s);
        QCOMPARE(ItemTexts(f->comboRange),
                 (QStringList{u"0-5V"_s, u"\u00B15V"_s, u"0-10V"_s, u"\u00B110V"_s}));
        QCOMPARE(f->buttonConfirm->text(), u"Confirm Selection"_s);
        QVERIFY(!f->buttonConfirm->isEnabled());

        // Top to bottom: Panel3, the channel panel, Panel1, Panel2 lowest.
        QCOMPARE(f->Panel3->geometry(), QRect(0, 0, 800, 481));
        QCOMPARE(f->ChannelPanel->geometry(), QRect(0, 481, 800, 385));
        QCOMPARE(f->Panel1->geometry(), QRect(0, 866, 800, 41));
        QCOMPARE(f->Panel2->geometry(), QRect(0, 907, 800, 41));
        QVERIFY(f->ChannelPanel->isHidden());
        QCOMPARE(f->Label1->text(), u"    File To Upload"_s);
        QCOMPARE(f->Label1->geometry(), QRect(0, 0, 800, 17));
        QCOMPARE(f->FileEdit->text(), u"Cal.txt"_s);
        QCOMPARE(f->FileEdit->geometry().topLeft(), QPoint(0, 17));
        QCOMPARE(f->FileEdit->width(), 800);
        QCOMPARE(f->WriteButton->text(), u"Write"_s);
        QVERIFY(f->WriteProgress->isHidden());

        QCOMPARE(f->comboRange->accessibleName(), u"Range"_s);
        QCOMPARE(f->FileEdit->accessibleName(), u"File To Upload"_s);
        QCOMPARE(f->Memo1->accessibleName(), u"Instructions"_s);
        QCOMPARE(f->WriteProgress->accessibleName(), u"Write progress"_s);

        for (int i = 0; i < 16; ++i) {
            TRadioGroup *g = f->ChannelGroups[size_t(i)];
            QCOMPARE(g->parentWidget(), f->ChannelPanel);
            QCOMPARE(g->title(), u"Ch %1"_s.arg(i));
            QCOMPARE(AccessibleText(g), u"Ch %1"_s.arg(i));
            QCOMPARE(AccessibleText(g, QAccessible::Description), u"Channel %1"_s.arg(i));
            QCOMPARE(g->ItemCount(), 4);
            QCOMPARE(g->Item(0)->text(), u"Leave Alone"_s);
            QCOMPARE(g->Item(1)->text(), u"Just Erase"_s);
            QCOMPARE(g->Item(2)->text(), u"1-to-1"_s);
            QCOMPARE(g->Item(3)->text(), u"Upload File"_s);
            QCOMPARE(g->ItemIndex(), actLeaveAlone);
        }

        // Anchors: the progress bar stretches, the range row stays at the bottom left.
        const QRect combo = f->comboRange->geometry();
        const int barWidth = f->WriteProgress->width();
        f->resize(900, 1000);
        QCOMPARE(f->WriteProgress->width(), barWidth + 100);
        QCOMPARE(f->comboRange->geometry(), combo);
        QCOMPARE(f->ChannelPanel->geometry(), QRect(0, 481, 900, 437));
    }

    void groupsFollowTheWindowOnAGrid_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QList<int>>("columns");
        QTest::addColumn<QList<int>>("rows");
        // The channel panel is the window less 481 + 41 + 41 pixels of height.
        QTest::newRow("designed 800 x 385") << QSize(800, 948) << QList<int>{0, 200, 400, 600, 800}
                                            << QList<int>{0, 96, 192, 289, 385};
        QTest::newRow("802 wide") << QSize(802, 948) << QList<int>{0, 200, 401, 602, 802}
                                  << QList<int>{0, 96, 192, 289, 385};
        QTest::newRow("386 high") << QSize(800, 949) << QList<int>{0, 200, 400, 600, 800}
                                  << QList<int>{0, 96, 193, 290, 386};
    }
    void groupsFollowTheWindowOnAGrid()
    {
        QFETCH(QSize, window);
        QFETCH(QList<int>, columns);
        QFETCH(QList<int>, rows);
        // A four-channel board: the hidden groups are placed too.
        Writer w("0=0x8076");
        w.Confirm(0);
        UpdateWatch watch(w.form);
        w.form->ChannelGroups[1]->installEventFilter(&watch);
        w.form->resize(640, 700);
        w.form->resize(window);
        QCOMPARE(w.form->ChannelPanel->size(), QSize(columns[4], rows[4]));
        std::array<int, 5> x{}, y{};
        std::copy(columns.begin(), columns.end(), x.begin());
        std::copy(rows.begin(), rows.end(), y.begin());
        for (int i = 0; i < 16; ++i)
            QCOMPARE(w.form->ChannelGroups[size_t(i)]->geometry(), Cell(x, y, i));
        // Every move of a group happened under the update lock, and the lock is lifted.
        QVERIFY(!watch.enabledAtMove.isEmpty());
        QVERIFY(!watch.enabledAtMove.contains(true));
        QVERIFY(w.form->updatesEnabled());
    }

    void firstShowLaysOutTheGrid()
    {
        Writer w;
        const std::array<int, 5> x{0, 200, 400, 600, 800}, y{0, 96, 192, 289, 385};
        for (int i = 0; i < 16; ++i)
            QCOMPARE(w.form->ChannelGroups[size_t(i)]->geometry(), Cell(x, y, i));
        // Showing the channel panel keeps the grid.
        w.Confirm(0);
        QVERIFY(w.form->ChannelPanel->isVisible());
        QCOMPARE(w.form->ChannelGroups[15]->geometry(), Cell(x, y, 15));
    }

    void channelCountFromTheProductId_data()
    {
        QTest::addColumn<QByteArray>("boards");
        QTest::addColumn<int>("channels"); // 0: no window
        QTest::newRow("0x8070") << "0=0x8070"_ba << 16;
        QTest::newRow("0x807A") << "0=0x807A"_ba << 12;
        QTest::newRow("0x807D") << "0=0x807D"_ba << 8;
        QTest::newRow("0x8076") << "0=0x8076"_ba << 4;
        QTest::newRow("0x8065") << "0=0x8065"_ba << 0;
        QTest::newRow("0x8060") << "0=0x8060"_ba << 0;
    }
    void channelCountFromTheProductId()
    {
        QFETCH(QByteArray, boards);
        QFETCH(int, channels);
        Writer w(boards.constData(), AutoDeviceIndex);
        QCOMPARE(w.form->bGoAhead, channels > 0);
        // One query of the reserved index and nothing else: no dialog either way.
        QCOMPARE(w.bench.Log(), QStringList{u"QueryDeviceInfo %1 -> 0 pid=0x%2"_s.arg(
                                    kAuto, QString::fromLatin1(boards.mid(4)))});
        QCOMPARE(CalDeviceIndex, AutoDeviceIndex);
        // The program's folder became the current directory, and the groups exist, even
        // for a window that gives up.
        QCOMPARE(QDir::currentPath(), QCoreApplication::applicationDirPath());
        QVERIFY(w.form->ChannelGroups[15] != nullptr);
        QVERIFY(w.form->OnResize);
        if (channels == 0)
            return;
        w.Confirm(0);
        for (int i = 0; i < 16; ++i)
            QCOMPARE(w.form->ChannelGroups[size_t(i)]->isVisible(), i < channels);
        QCOMPARE(w.bench.Log().last(), u"DACSetBoardRange %1 0 -> 0"_s.arg(kAuto));
    }

    void dialogChoiceServesLaterWindows_data()
    {
        QTest::addColumn<DialogCase>("c");
        QTest::newRow("several boards")
            << DialogCase{.boards = "0=0x8070,2=0x8076"_ba,
                          .firstCall = u"QueryDeviceInfo %1 -> 87"_s.arg(kAuto),
                          .mask = 0x5};
        QTest::newRow("reserved index fails")
            << DialogCase{.boards = "2=0x8076"_ba,
                          .faults = "QueryDeviceInfo/4294967293=55"_ba,
                          .firstCall = u"QueryDeviceInfo %1 -> 55"_s.arg(kAuto),
                          .mask = 0x4};
        QTest::newRow("absent index") << DialogCase{.boards = "0=0x8070,2=0x8076"_ba,
                                                    .startIndex = 9,
                                                    .firstCall = u"QueryDeviceInfo 9 -> 55"_s,
                                                    .mask = 0x5};
        QTest::newRow("foreign board")
            << DialogCase{.boards = "0=0x8070,2=0x8076,9=0x1234"_ba,
                          .startIndex = 9,
                          .firstCall = u"QueryDeviceInfo 9 -> 0 pid=0x1234"_s,
                          .mask = 0x205};
    }
    void dialogChoiceServesLaterWindows()
    {
        QFETCH(DialogCase, c);
        Bench bench(c.boards, c.faults);
        bench.app.CreateForm<TForm>();
        CalDeviceIndex = c.startIndex;

        ChooseInDialog(2);
        TCalForm *first = OpenWindow<TCalForm>(bench);
        QVERIFY(first->bGoAhead);
        QCOMPARE(CalDeviceIndex, 2u);
        const QStringList log = bench.Log();
        QCOMPARE(log.first(), c.firstCall);
        QVERIFY(log.contains(u"GetDevices -> %1"_s.arg(c.mask)));
        // The channel count comes from the chosen board, asked again.
        QCOMPARE(log.last(), u"QueryDeviceInfo 2 -> 0 pid=0x8076"_s);
        QVERIFY(first->ChannelGroups[3]->isHidden() == false);
        QVERIFY(first->ChannelGroups[4]->isHidden());

        // The next writer window tries the chosen board first, and no dialog opens.
        bench.ClearLog();
        TCalForm *second = OpenWindow<TCalForm>(bench);
        QVERIFY(second->bGoAhead);
        QCOMPARE(bench.Log(), QStringList{u"QueryDeviceInfo 2 -> 0 pid=0x8076"_s});
        ConfirmRange(second, 1);
        ChooseAction(second, 3, actOneToOne);
        second->WriteButton->click();
        QCOMPARE(bench.Log().mid(1), (QStringList{u"DACSetBoardRange 2 1 -> 0"_s,
                                                  u"DACSetChannelCal 2 3 \":1TO1:\" -> 0"_s}));
    }

    void cancelledDialogKeepsTheIndex_data()
    {
        QTest::addColumn<uint>("startIndex");
        QTest::newRow("reserved index") << AutoDeviceIndex;
        QTest::newRow("absent index") << 7u;
    }
    void cancelledDialogKeepsTheIndex()
    {
        QFETCH(uint, startIndex);
        Bench bench("0=0x8070,2=0x8076");
        bench.app.CreateForm<TForm>();
        CalDeviceIndex = startIndex;
        QDir::setCurrent(bench.WorkFolder());
        ChooseInDialog(kNoChoice);
        TCalForm *form = OpenWindow<TCalForm>(bench);
        QVERIFY(!form->bGoAhead);
        QCOMPARE(CalDeviceIndex, startIndex);
        QVERIFY(bench.Log().contains(u"GetDevices -> 5"_s));
        QCOMPARE(QDir::currentPath(), QCoreApplication::applicationDirPath());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void chosenBoardWithoutAChannelCountGivesUpKeepingTheChoice()
    {
        Bench bench("0=0x8070,2=0x8065");
        bench.app.CreateForm<TForm>();
        CalDeviceIndex = AutoDeviceIndex;
        ChooseInDialog(2); // of the family, but no writer board
        TCalForm *form = OpenWindow<TCalForm>(bench);
        QVERIFY(!form->bGoAhead);
        QCOMPARE(bench.Log().last(), u"QueryDeviceInfo 2 -> 0 pid=0x8065"_s);
        QCOMPARE(CalDeviceIndex, 2u);
        QVERIFY(bench.errorBoxes.isEmpty());
    }

    void chosenBoardThatNoLongerAnswersGivesUp()
    {
        Bench bench("0=0x8070,2=0x8076");
        bench.app.CreateForm<TForm>();
        CalDeviceIndex = AutoDeviceIndex;
        // The board at 2 answers the dialog's detection, then stops answering.
        ChooseInDialog(2, [&bench] { bench.SetFaults("QueryDeviceInfo/2=31"); });
        TCalForm *form = OpenWindow<TCalForm>(bench);
        QVERIFY(!form->bGoAhead);
        QCOMPARE(bench.Log().last(), u"QueryDeviceInfo 2 -> 31"_s);
        QCOMPARE(CalDeviceIndex, AutoDeviceIndex);
    }

    void writeWithNothingToDoOnlyBeeps_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("range not confirmed") << false;
        QTest::newRow("every channel left alone") << true;
    }
    void writeWithNothingToDoOnlyBeeps()
    {
        QFETCH(bool, confirmed);
        Writer w;
        if (confirmed)
            w.Confirm(2);
        w.Write();
        QCOMPARE(w.bench.Log(), QStringList());
        QCOMPARE(w.bench.pauses, QList<uint32_t>());
        QCOMPARE(w.bench.beeps, 1);
        QCOMPARE(w.form->WriteProgress->maximum(), 0);
        QVERIFY(w.form->WriteProgress->isHidden());
        QCOMPARE(w.form->WriteProgress->value(), 0);
        QVERIFY(!w.form->Writing());
    }

    void uploadThenEraseInChannelOrder()
    {
        const QByteArray table = FallingTable();
        ScratchFile calFile(QCoreApplication::applicationDirPath() + u"/Cal.txt"_s, table);
        Writer w;
        w.Confirm(0);
        // Chosen out of channel order: the write still goes 0, 1.
        w.Choose(1, actJustErase);
        w.Choose(0, actUploadFile);

        QList<int> positions, maxima;
        QList<bool> visible;
        int handled = 0;
        QList<int> handledAtPause;
        w.bench.onPause = [&] {
            positions << w.form->WriteProgress->value();
            maxima << w.form->WriteProgress->maximum();
            visible << w.form->WriteProgress->isVisible();
            handledAtPause << handled;
            // Handled only if messages are processed after this pause.
            QMetaObject::invokeMethod(
                &w.bench.app, [&] { ++handled; }, Qt::QueuedConnection);
        };
        // Handled only if messages are processed before the first pause.
        QMetaObject::invokeMethod(
            &w.bench.app, [&] { ++handled; }, Qt::QueuedConnection);
        w.Write();

        QCOMPARE(w.bench.Log(), (QStringList{u"DACSetChannelCal 0 0 \"Cal.txt\" -> 0"_s,
                                             u"PELLUX_FlashEraseSector 0 2 -> 0"_s,
                                             u"PELLUX_FlashEraseSector 0 3 -> 0"_s}));
        QCOMPARE(maxima, (QList<int>{58, 58}));
        QCOMPARE(positions, (QList<int>{56, 58}));
        QCOMPARE(visible, (QList<bool>{true, true}));
        QCOMPARE(w.bench.pauses, (QList<uint32_t>{1000, 1000}));
        QCOMPARE(handledAtPause, (QList<int>{1, 2}));
        QCOMPARE(handled, 3);
        QCOMPARE(w.bench.beeps, 1);
        QVERIFY(w.form->WriteProgress->isHidden());
        QCOMPARE(w.form->WriteProgress->value(), 0);
        QCOMPARE(w.form->WriteProgress->maximum(), 58);
        QCOMPARE(w.Chosen(), AllLeftAlone());
        QCOMPARE(w.form->ChannelGroups[0]->title(), u"Ch 0"_s);
        QCOMPARE(w.form->ChannelGroups[1]->title(), u"Ch 1"_s);

        // The board holds the uploaded table for channel 0 and an erased region for 1.
        QCOMPARE(w.bench.Tool({u"table"_s, u"0"_s, u"0"_s}), QString::fromLatin1(table).trimmed());
        QVERIFY(w.bench.Tool({u"table"_s, u"0"_s, u"1"_s}).startsWith(u"$FFFF\r\n"_s));

        // Everything is back on "Leave Alone": a second write only beeps.
        w.Write();
        QCOMPARE(w.bench.Log(), QStringList());
        QCOMPARE(w.bench.pauses.size(), 2);
        QCOMPARE(w.bench.beeps, 2);
    }

    void theFileBoxIsReadAtEachUpload()
    {
        Writer w;
        const QString first = w.bench.WorkFolder() + u"/first.txt"_s;
        const QString second = w.bench.WorkFolder() + u"/second.txt"_s;
        ScratchFile firstFile(first, FallingTable());
        ScratchFile secondFile(second, FallingTable());
        w.Confirm(0);
        w.form->FileEdit->setText(first);
        w.Choose(1, actUploadFile);
        w.Choose(2, actUploadFile);
        // While channel 1 pauses, the user types another name.
        w.bench.onPause = [&] {
            if (w.bench.pauses.size() == 1)
                w.form->FileEdit->setText(second);
        };
        w.Write();
        QCOMPARE(w.bench.Log(), (QStringList{u"DACSetChannelCal 0 1 \"%1\" -> 0"_s.arg(first),
                                             u"DACSetChannelCal 0 2 \"%1\" -> 0"_s.arg(second)}));
    }

    void uploadPassesTheNameUnchanged()
    {
        Writer w;
        const QByteArray table = FallingTable();
        const QString name = w.bench.WorkFolder() + u"/Kalibrierung \u00B110V.txt"_s;
        ScratchFile calFile(name, table);
        w.Confirm(3);
        w.form->FileEdit->setText(name);
        w.Choose(5, actUploadFile);
        w.Write();
        QCOMPARE(w.bench.Log(), QStringList{u"DACSetChannelCal 0 5 \"%1\" -> 0"_s.arg(name)});
        QCOMPARE(w.bench.Tool({u"table"_s, u"0"_s, u"5"_s}), QString::fromLatin1(table).trimmed());
    }

    void failedActionShowsItsResult_data()
    {
        QTest::addColumn<FailedActionCase>("c");
        QTest::newRow("first erase fails")
            << FailedActionCase{.faults = "PELLUX_FlashEraseSector/2=7"_ba,
                                .action = actJustErase,
                                .calls = {u"PELLUX_FlashEraseSector 0 2 -> 7"_s},
                                .caption = u"Error 7"_s};
        QTest::newRow("second erase fails")
            << FailedActionCase{.faults = "PELLUX_FlashEraseSector/3=1117"_ba,
                                .action = actJustErase,
                                .calls = {u"PELLUX_FlashEraseSector 0 2 -> 0"_s,
                                          u"PELLUX_FlashEraseSector 0 3 -> 1117"_s},
                                .caption = u"Error 1117"_s};
        QTest::newRow("identity table refused")
            << FailedActionCase{.faults = "DACSetChannelCal/1=4294967295"_ba,
                                .action = actOneToOne,
                                .calls = {u"DACSetChannelCal 0 1 \":1TO1:\" -> 4294967295"_s},
                                .caption = u"Error 4294967295"_s};
        QTest::newRow("no such file")
            << FailedActionCase{.action = actUploadFile,
                                .file = u"NoSuchTable.txt"_s,
                                .calls = {u"DACSetChannelCal 0 1 \"NoSuchTable.txt\" -> 2"_s},
                                .caption = u"Error 2"_s};
    }
    void failedActionShowsItsResult()
    {
        QFETCH(FailedActionCase, c);
        Writer w;
        w.Confirm(0);
        w.bench.SetFaults(c.faults.isEmpty() ? nullptr : c.faults.constData());
        if (!c.file.isEmpty())
            w.form->FileEdit->setText(c.file);
        w.Choose(1, c.action);
        w.Choose(2, actOneToOne);
        QList<int> positions;
        w.bench.onPause = [&] { positions << w.form->WriteProgress->value(); };
        w.Write();

        // The write goes on with the next channel; the failed action counts in full.
        QCOMPARE(w.bench.Log(), c.calls + QStringList{u"DACSetChannelCal 0 2 \":1TO1:\" -> 0"_s});
        QCOMPARE(positions, (QList<int>{ActionWeights[size_t(c.action)],
                                        ActionWeights[size_t(c.action)] + 19}));
        QCOMPARE(w.form->ChannelGroups[1]->title(), c.caption);
        QCOMPARE(AccessibleText(w.form->ChannelGroups[1]), c.caption);
        QCOMPARE(w.form->ChannelGroups[2]->title(), u"Ch 2"_s);
        QCOMPARE(w.Chosen(), AllLeftAlone());
        QCOMPARE(w.bench.beeps, 1);
        QVERIFY(w.bench.errorBoxes.isEmpty());

        // A later success on the channel leaves the error caption.
        w.bench.SetFaults(nullptr);
        w.Choose(1, actOneToOne);
        w.Write();
        QCOMPARE(w.bench.Log(), QStringList{u"DACSetChannelCal 0 1 \":1TO1:\" -> 0"_s});
        QCOMPARE(w.form->ChannelGroups[1]->title(), c.caption);
    }

    void tabLeavesTheInstructionsBothWays()
    {
        Writer w;
        w.form->Memo1->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), w.form->Memo1);
        QTest::keyClick(w.form->Memo1, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != w.form->Memo1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), w.form->Memo1);
        QTest::keyClick(w.form->Memo1, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(QApplication::focusWidget() != w.form->Memo1);
        QCOMPARE(framework::Lines(w.form->Memo1), TCalForm::InstructionLines());
    }

    void confirmedRangeShowsTheChannels()
    {
        Writer w;
        w.form->comboRange->setCurrentIndex(1);
        QVERIFY(w.form->buttonConfirm->isEnabled());
        w.form->buttonConfirm->click();
        QCOMPARE(w.bench.Log().last(), u"DACSetBoardRange 0 1 -> 0"_s);
        QCOMPARE(w.form->buttonConfirm->text(), u"Confirmed"_s);
        QVERIFY(!w.form->buttonConfirm->isEnabled());
        QVERIFY(w.form->ChannelPanel->isVisible());
        QVERIFY(w.bench.Tool({u"list"_s}).contains(u"\u00B15V"_s));

        // Another range enables the button again; the groups stay, the board keeps its range.
        w.bench.ClearLog();
        w.form->comboRange->setCurrentIndex(3);
        QVERIFY(w.form->buttonConfirm->isEnabled());
        QCOMPARE(w.form->buttonConfirm->text(), u"Confirm Selection"_s);
        QVERIFY(w.form->ChannelPanel->isVisible());
        QCOMPARE(w.bench.Log(), QStringList());
        QVERIFY(w.bench.Tool({u"list"_s}).contains(u"\u00B15V"_s));
        w.Choose(0, actOneToOne);
        w.Write();
        QCOMPARE(w.bench.Log(), QStringList{u"DACSetChannelCal 0 0 \":1TO1:\" -> 0"_s});
        w.form->buttonConfirm->click();
        QCOMPARE(w.bench.Log().last(), u"DACSetBoardRange 0 3 -> 0"_s);
        QVERIFY(w.bench.Tool({u"list"_s}).contains(u"\u00B110V"_s));
    }

    void typedRangeTextSelectsNothing_data()
    {
        QTest::addColumn<TypedRangeCase>("c");
        QTest::newRow("after a confirmation") << TypedRangeCase{
            .confirmed = true, .caption = u"Confirmed"_s, .typed = u"x"_s, .text = u"0-10Vx"_s};
        QTest::newRow("before a confirmation") << TypedRangeCase{
            .caption = u"Confirm Selection"_s, .typed = u"x"_s, .text = u"0-10Vx"_s};
        // Nothing completes a typed beginning into an item.
        QTest::newRow("the beginning of an item's text") << TypedRangeCase{
            .caption = u"Confirm Selection"_s, .replace = true, .typed = u"0"_s, .text = u"0"_s};
        QTest::newRow("the sign of a bipolar range") << TypedRangeCase{.confirmed = true,
                                                                       .caption = u"Confirmed"_s,
                                                                       .replace = true,
                                                                       .typed = u"\u00B1"_s,
                                                                       .text = u"\u00B1"_s};
    }
    void typedRangeTextSelectsNothing()
    {
        QFETCH(TypedRangeCase, c);
        Writer w;
        w.form->comboRange->setCurrentIndex(2);
        if (c.confirmed)
            w.form->buttonConfirm->click();
        QLineEdit *edit = w.form->comboRange->lineEdit();
        edit->setFocus();
        if (c.replace)
            edit->selectAll();
        else
            edit->end(false);
        QTest::keyClicks(edit, c.typed);
        QCOMPARE(w.form->comboRange->currentIndex(), -1);
        QCOMPARE(w.form->comboRange->currentText(), c.text);
        QVERIFY(!w.form->buttonConfirm->isEnabled());
        QCOMPARE(w.form->buttonConfirm->text(), c.caption);
        // Enter does not add the typed text as a range.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(w.form->comboRange->count(), 4);
        QCOMPARE(w.form->comboRange->currentIndex(), -1);
    }

    void failedRangeChangesNothing()
    {
        Writer w;
        w.bench.SetFaults("DACSetBoardRange/1=87");
        w.Confirm(1);
        QCOMPARE(w.bench.Log().last(), u"DACSetBoardRange 0 1 -> 87"_s);
        QCOMPARE(w.form->buttonConfirm->text(), u"Confirm Selection"_s);
        QVERIFY(w.form->buttonConfirm->isEnabled());
        QVERIFY(w.form->ChannelPanel->isHidden());
        QVERIFY(w.bench.errorBoxes.isEmpty());
        QCOMPARE(w.bench.beeps, 0);
        // The user may try again.
        w.bench.SetFaults(nullptr);
        w.form->buttonConfirm->click();
        QCOMPARE(w.form->buttonConfirm->text(), u"Confirmed"_s);
        QVERIFY(w.form->ChannelPanel->isVisible());
    }

    void choicesAreReadAtEachChannelsTurn()
    {
        Writer w;
        w.Confirm(0);
        w.Choose(0, actOneToOne);
        w.Choose(2, actJustErase);
        QList<int> positions;
        w.bench.onPause = [&] {
            positions << w.form->WriteProgress->value();
            if (w.bench.pauses.size() == 1) {
                // While channel 0 pauses: channel 1 is chosen, channel 2 changes its mind.
                w.Choose(1, actOneToOne);
                w.Choose(2, actOneToOne);
            }
        };
        w.Write();
        QCOMPARE(w.bench.Log(), (QStringList{u"DACSetChannelCal 0 0 \":1TO1:\" -> 0"_s,
                                             u"DACSetChannelCal 0 1 \":1TO1:\" -> 0"_s,
                                             u"DACSetChannelCal 0 2 \":1TO1:\" -> 0"_s}));
        // The bar was sized for the 21 units chosen at the start; it stops at its maximum.
        QCOMPARE(w.form->WriteProgress->maximum(), 21);
        QCOMPARE(positions, (QList<int>{19, 21, 21}));
        QCOMPARE(w.Chosen(), AllLeftAlone());
        QCOMPARE(w.bench.beeps, 1);
    }

    void closeAndWriteDuringAWrite()
    {
        Writer w;
        w.Confirm(0);
        w.Choose(0, actOneToOne);
        w.Choose(1, actOneToOne);
        QPointer<TCalForm> form = w.form;
        QList<bool> open;
        w.bench.onPause = [&] {
            if (w.bench.pauses.size() == 1) {
                form->close();
                form->WriteButton->click();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            open << (form && form->isVisible() && form->Writing());
        };
        w.Write();
        // The second press did nothing and the close waited for the write to end.
        QCOMPARE(w.bench.Log(), (QStringList{u"DACSetChannelCal 0 0 \":1TO1:\" -> 0"_s,
                                             u"DACSetChannelCal 0 1 \":1TO1:\" -> 0"_s}));
        QCOMPARE(open, (QList<bool>{true, true}));
        QCOMPARE(w.bench.beeps, 1);
        QVERIFY(form);
        QVERIFY(!form->isVisible());
        QTRY_VERIFY(form.isNull());
        QCOMPARE(w.bench.app.Forms(), QList<TForm *>{w.launcher});
    }

    void closeFreesTheWindow()
    {
        Writer w;
        QPointer<TCalForm> form = w.form;
        form->close();
        QTRY_VERIFY(form.isNull());
        QCOMPARE(w.bench.app.Forms(), QList<TForm *>{w.launcher});
    }

    void twoWritersKeepTheirOwnChoices()
    {
        Writer w;
        QPointer<TCalForm> a = w.form;
        TCalForm *b = w.Open();
        ConfirmRange(a.data(), 0);
        ConfirmRange(b, 0);
        ChooseAction(a.data(), 0, actOneToOne);
        ChooseAction(b, 1, actOneToOne);

        // Each window lays out its own groups.
        const QRect bCell = b->ChannelGroups[3]->geometry();
        a->resize(802, 948);
        QCOMPARE(a->ChannelGroups[3]->geometry(), QRect(602, 0, 200, 96));
        QCOMPARE(b->ChannelGroups[3]->geometry(), bCell);
        QCOMPARE(b->ChannelGroups[3]->geometry(), QRect(600, 0, 200, 96));

        w.Write(a);
        QCOMPARE(w.bench.Log(), QStringList{u"DACSetChannelCal 0 0 \":1TO1:\" -> 0"_s});
        QCOMPARE(b->ChannelGroups[1]->ItemIndex(), actOneToOne);

        // The earlier window gone, the later one writes through its own groups.
        a->close();
        QTRY_VERIFY(a.isNull());
        w.Write(b);
        QCOMPARE(w.bench.Log(), QStringList{u"DACSetChannelCal 0 1 \":1TO1:\" -> 0"_s});
        b->resize(700, 948);
        QCOMPARE(b->ChannelGroups[3]->geometry(), QRect(525, 0, 175, 96));
    }
};

QTEST_MAIN(CalWriterTest)
#include "CalWriterTest.moc"
