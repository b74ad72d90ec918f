/*
 * Qt tests of the launcher window. Every test builds a Launcher: a Bench, plus the main form
 * created first, shown and made active. The test then drives that form with clicks and Alt
 * accelerators and checks the windows that result, counted by type through WindowsOf or all
 * together through the application's Forms(). It also checks the bench's error boxes and its call
 * log. Each test builds its own Launcher, so no window or bench state carries from one test to the
 * next.
 */
#include "tests/support/Bench.h"
#include "caltable/CalMakerUnit.h"
#include "calwriter/CalUnit.h"
#include "framework/Controls.h"
#include "dacdirect/DACUnit.h"
#include "app/MainUnit.h"
#include "tests/support/SelectionDialog.h"
#include "tests/support/WindowSteps.h"
#include "tests/support/WindowTest.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The launcher as start-up makes it: the first form, shown and active.
struct Launcher
{
    // Declared before form: members are built in declaration order, and the form is created by
    // bench.app.
    Bench bench;
    TMainForm *form;
    Launcher()
    {
        // Being the first form made, it is the one MainForm() reports, as windowAsDesigned checks.
        form = bench.app.CreateForm<TMainForm>();
        form->Show();
        form->activateWindow();
        // The focus and accelerator tests need an active window; a failure here is only warned of
        // and leaves those checks to fail.
        if (!QTest::qWaitForWindowActive(form))
            qWarning("the launcher did not become active");
    }
};

} // namespace

class LauncherTest : public WindowTest
{
    Q_OBJECT

private slots:
    void windowAsDesigned()
    {
        Launcher l;
        QCOMPARE(l.bench.app.MainForm(), l.form);
        QCOMPARE(l.form->windowTitle(), u"MainForm"_s);
        // The resizing test's offsets are worked from this size.
        QCOMPARE(l.form->size(), QSize(1249, 633));
        QCOMPARE(l.form->Button1->text(), u"&DAC Direct"_s);
        QCOMPARE(l.form->Button2->text(), u"Cal&Maker"_s);
        QCOMPARE(l.form->Button3->text(), u"&Calibrate board"_s);

        const QStringList lines = framework::Lines(l.form->Memo1);
        QCOMPARE(lines.size(), 24);
        QVERIFY(lines[0].endsWith(u"boards.  "_s));
        QCOMPARE(lines[7].count(u'"'), 2);
        QVERIFY(lines[20].contains(u"channels..  More"_s));
        QCOMPARE(lines.mid(22), (QStringList{QString(), QString()}));
        QCOMPARE(l.form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!l.form->Memo1->isReadOnly());

        // Focus starts on Button1, and the tab chain runs Button1, Button2, Button3, Memo1.
        QCOMPARE(QApplication::focusWidget(), l.form->Button1);
        QCOMPARE(l.form->Button1->nextInFocusChain(), l.form->Button2);
        QCOMPARE(l.form->Button2->nextInFocusChain(), l.form->Button3);
        QCOMPARE(l.form->Button3->nextInFocusChain(), l.form->Memo1);
    }

    void tabLeavesTheWelcomeTextBothWays()
    {
        Launcher l;
        l.form->Memo1->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), l.form->Memo1);
        // Tab leaves the editable text instead of typing into it, wrapping to Button1; the final
        // check shows the text untouched.
        QTest::keyClick(l.form->Memo1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), l.form->Button1);
        QTest::keyClick(l.form->Button1, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), l.form->Memo1);
        QTest::keyClick(l.form->Memo1, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), l.form->Button3);
        QCOMPARE(framework::Lines(l.form->Memo1), TMainForm::WelcomeLines());
    }

    void resizingKeepsTheButtonsInTheCorner()
    {
        Launcher l;
        const QRect b3 = l.form->Button3->geometry();
        const QRect memo = l.form->Memo1->geometry();
        l.form->resize(1400, 800);
        // Going from 1249x633 to 1400x800 adds 151 across and 167 down. Button3 moves by that
        // amount and the memo grows by it, so both follow the bottom-right corner. QTRY waits for
        // the resize to be laid out.
        QTRY_COMPARE(l.form->Button3->geometry(), b3.translated(151, 167));
        QCOMPARE(l.form->Memo1->geometry(), memo.adjusted(0, 0, 151, 167));
    }

    void altMOpensANewTableMakerEachTimeEvenFromTheText()
    {
        Launcher l;
        l.form->Memo1->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), l.form->Memo1);
        // Sent to the form while the memo has focus; the line count below shows that no "m"
        // reached the text.
        QTest::keyClick(l.form, Qt::Key_M, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(WindowsOf<TCalMakerForm>(l.bench).size(), 1, 2000);
        TCalMakerForm *first = WindowsOf<TCalMakerForm>(l.bench)[0];
        QVERIFY(first->isVisible());
        QCOMPARE(framework::Lines(l.form->Memo1).size(), 24); // no "m" typed into the text

        // Closing only hides the window, so WindowsOf still lists it, and the next press adds a
        // second one.
        first->close(); // hides; the next press makes another window
        QVERIFY(first->isHidden());
        l.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(l.form));
        l.form->Button2->click();
        const auto makers = WindowsOf<TCalMakerForm>(l.bench);
        QCOMPARE(makers.size(), 2);
        QVERIFY(makers[1]->isVisible());
        QVERIFY(first->isHidden());
    }

    void aClosedDacDirectWindowIsHiddenAndTheNextPressMakesANewOne()
    {
        Launcher l;
        l.form->Button1->click();
        // value(0) gives nullptr when no window was made, so the check below fails instead of
        // crashing.
        TDACForm *first = WindowsOf<TDACForm>(l.bench).value(0);
        QVERIFY(first && first->isVisible());
        first->close();
        QVERIFY(first->isHidden());
        QCOMPARE(WindowsOf<TDACForm>(l.bench).size(), 1); // hidden, not destroyed
        l.form->Button1->click();
        const auto windows = WindowsOf<TDACForm>(l.bench);
        QCOMPARE(windows.size(), 2);
        QCOMPARE(windows[0], first);
        QVERIFY(windows[1]->isVisible());
        QVERIFY(first->isHidden());
    }

    void eachDacDirectPressMakesAWindowOfItsOwn()
    {
        Launcher l;
        l.form->Button1->click();
        l.form->Button1->click();
        const auto windows = WindowsOf<TDACForm>(l.bench);
        QCOMPARE(windows.size(), 2);
        QVERIFY(windows[0] != windows[1]);
        QVERIFY(windows[0]->isVisible() && windows[1]->isVisible());
        // Each ran its own acquisition and start-up counts.
        QCOMPARE(l.bench.Log().filter(u"QueryDeviceInfo 4294967293"_s).size(), 2);
    }

    void aDialogLeftWithoutAChoiceLeavesNoWindowAndNoMessage_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("DAC Direct") << 1;
        QTest::newRow("Calibrate board") << 3;
    }
    void aDialogLeftWithoutAChoiceLeavesNoWindowAndNoMessage()
    {
        QFETCH(int, button);
        Launcher l;
        l.bench.SetBoards(""); // no board: the acquisition asks the user
        bool dialogSeen = false;
        // Armed before the click that raises the dialog; kNoChoice leaves the dialog without a
        // choice.
        ChooseInDialog(kNoChoice, [&] { dialogSeen = true; });
        (button == 1 ? l.form->Button1 : l.form->Button3)->click();
        QVERIFY(dialogSeen);
        // Flushes deleteLater requests, so any window discarded that way is gone before Forms() is
        // counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(l.bench.app.Forms().size(), 1); // the launcher alone
        QVERIFY(l.bench.errorBoxes.isEmpty());
    }

    void aWriterForABoardWithoutChannelCountIsDiscardedSilently()
    {
        Launcher l;
        // Product 0x8065 is the board without a channel count; its writer window is dropped
        // without an error box.
        l.bench.SetBoards("0=0x8065");
        l.form->Button3->click();
        QCOMPARE(l.bench.app.Forms().size(), 1);
        QVERIFY(l.bench.errorBoxes.isEmpty());
    }

    void acceleratorsOpenTheirWindows_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Alt+D") << int(Qt::Key_D) << u"Harlune Family Sample Program"_s;
        QTest::newRow("Alt+M") << int(Qt::Key_M) << u"CalMaker"_s;
        QTest::newRow("Alt+C") << int(Qt::Key_C) << u"CalForm"_s;
    }
    void acceleratorsOpenTheirWindows()
    {
        QFETCH(int, key);
        QFETCH(QString, caption);
        Launcher l;
        QTest::keyClick(l.form, Qt::Key(key), Qt::AltModifier);
        // Two forms means the launcher plus the new one; last() is the newest.
        QTRY_COMPARE_WITH_TIMEOUT(l.bench.app.Forms().size(), 2, 2000);
        TForm *opened = l.bench.app.Forms().last();
        QCOMPARE(opened->windowTitle(), caption);
        QVERIFY(opened->isVisible());
    }

    void closingTheLauncherEndsTheProgram()
    {
        Launcher l;
        l.form->Button2->click();
        // The zero-delay timer fires only once Run's event loop is going, so the close happens
        // inside Run; afterwards even the CalMaker window opened earlier is hidden.
        QTimer::singleShot(0, l.form, [&] { l.form->close(); });
        l.bench.app.Run(); // returns only because the main window closed
        for (TForm *f : l.bench.app.Forms())
            QVERIFY(f->isHidden());
    }
};

// QTEST_MAIN makes the application and runs every private slot; the moc include supplies the
// Q_OBJECT code.
QTEST_MAIN(LauncherTest)
#include "LauncherTest.moc"
