#include "tests/support/Bench.h"
#include "caltable/CalMakerUnit.h"
#include "framework/Controls.h"
#include "caltable/DFileStreams.h"
#include "tests/caltable/FileFaults.h"
#include "tests/support/WindowSteps.h"
#include "tests/support/WindowTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kCreated = u"Calibration Table File created as Cal.txt"_s;

// A table-maker window as the launcher makes it, working in the bench's scratch folder.
struct Maker
{
    Bench bench;
    TCalMakerForm *form;
    Maker()
    {
        QDir::setCurrent(bench.WorkFolder());
        form = OpenWindow<TCalMakerForm>(bench);
    }
    QByteArray File() const
    {
        QFile f(u"Cal.txt"_s);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList Memo() const { return framework::Lines(form->Memo1); }
};

// True when this user may write a file that is not writable: root may, also under Wine,
// which keeps a read-only file as a file without write permission.
bool WritesReadOnlyFiles()
{
    QTemporaryDir folder;
    QFile file(folder.filePath(u"read-only"_s));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    file.setPermissions(QFile::ReadOwner);
    const bool written = file.open(QIODevice::WriteOnly);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return written;
}

} // namespace

class CalMakerTest : public WindowTest
{
    Q_OBJECT

private slots:
    void windowAsDesigned()
    {
        Maker m;
        QVERIFY(m.form->bGoAhead);
        QCOMPARE(m.form->windowTitle(), u"CalMaker"_s);
        QCOMPARE(m.form->objectName(), u"CalMakerForm"_s);
        QCOMPARE(m.form->LoEdit->text(), u"7FE"_s);
        QCOMPARE(m.form->HiEdit->text(), u"F801"_s);
        QCOMPARE(m.form->MakeButton->text(), u"Make Cal.txt"_s);
        const QStringList memo = m.Memo();
        QCOMPARE(memo.size(), 21);
        QCOMPARE(memo[3], u"on the min-scale and max-scale count values you enter.  "_s);
        QCOMPARE(memo[10], u"enter it under \"Low Counts."_s);
        QCOMPARE(memo[14], u"\"High Counts\"."_s);
        QVERIFY(!m.form->Memo1->isReadOnly());
        QCOMPARE(m.form->LoEdit->accessibleName(), u"Low Counts"_s);
        QCOMPARE(m.form->HiEdit->accessibleName(), u"High Counts"_s);

        // Tab order: the two counts, the button, the memo, and round again; the memo
        // passes Tab on instead of typing it.
        QVERIFY(QTest::qWaitForWindowActive(m.form));
        QCOMPARE(QApplication::focusWidget(), m.form->LoEdit);
        for (QWidget *next :
             QList<QWidget *>{m.form->HiEdit, m.form->MakeButton, m.form->Memo1, m.form->LoEdit}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        for (QWidget *previous : QList<QWidget *>{m.form->Memo1, m.form->MakeButton}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), previous);
        }
        QCOMPARE(m.Memo(), TCalMakerForm::InstructionLines());
    }

    void controlsStayAtTheBottomRightCorner()
    {
        Maker m;
        const QRect button = m.form->MakeButton->geometry();
        const QRect memo = m.form->Memo1->geometry();
        m.form->resize(m.form->width() + 100, m.form->height() + 50);
        QTRY_COMPARE(m.form->MakeButton->geometry(), button.translated(100, 50));
        QCOMPARE(m.form->Label1->geometry().topLeft(), QPoint(568 + 100, 587 + 50));
        QCOMPARE(m.form->Memo1->geometry(), memo.adjusted(0, 0, 100, 50));
    }

    void makeWritesTheTableBeepsAndSaysSo()
    {
        Maker m;
        m.form->MakeButton->click();
        const QByteArray file = m.File();
        QCOMPARE(file.size(), 458752);
        QCOMPARE(file.left(7), QByteArray("$07FE\r\n"));
        QCOMPARE(file.right(7), QByteArray("$F800\r\n"));
        QCOMPARE(m.bench.beeps, 1);
        QCOMPARE(m.Memo().size(), 22);
        QCOMPARE(m.Memo().last(), kCreated);
        QVERIFY(m.form->MakeButton->isEnabled());
        QVERIFY(m.bench.errorBoxes.isEmpty());

        m.form->LoEdit->setText(u"0"_s);
        m.form->HiEdit->setText(u"5"_s);
        m.form->MakeButton->click();
        QCOMPARE(m.File().mid(32767 * 7, 21), QByteArray("$0002\r\n$0002\r\n$0003\r\n"));
        QCOMPARE(m.Memo().mid(21), (QStringList{kCreated, kCreated}));
        QCOMPARE(m.bench.beeps, 2);
    }

    void typedLettersBecomeUpperCase()
    {
        Maker m;
        m.form->LoEdit->clear();
        QTest::keyClicks(m.form->LoEdit, u"7fe"_s);
        QCOMPARE(m.form->LoEdit->text(), u"7FE"_s);
    }

    void countsThatDoNotConvertChangeNothing_data()
    {
        QTest::addColumn<QString>("low");
        QTest::addColumn<QString>("high");
        QTest::addColumn<QString>("box");
        QTest::newRow("empty low")
            << QString() << u"F801"_s << u"'$' is not a valid integer value."_s;
        QTest::newRow("blank after low")
            << u"7FE "_s << u"F801"_s << u"'$7FE ' is not a valid integer value."_s;
        QTest::newRow("sign in high")
            << u"7FE"_s << u"-1"_s << u"'$-1' is not a valid integer value."_s;
        QTest::newRow("nine digits in high")
            << u"7FE"_s << u"000123456789"_s << u"'$000123456789' is not a valid integer value."_s;
    }
    void countsThatDoNotConvertChangeNothing()
    {
        QFETCH(QString, low);
        QFETCH(QString, high);
        QFETCH(QString, box);
        Maker m;
        m.form->LoEdit->setText(low);
        m.form->HiEdit->setText(high);
        m.form->MakeButton->click();
        QCOMPARE(m.bench.errorBoxes, QStringList{box});
        QVERIFY(!QFile::exists(u"Cal.txt"_s));
        QVERIFY(m.form->MakeButton->isEnabled());
        QCOMPARE(m.bench.beeps, 0);
        QCOMPARE(m.Memo().size(), 21);
    }

    void aFileThatCannotBeCreatedIsReportedAndTheButtonStaysUsable_data()
    {
        QTest::addColumn<bool>("readOnlyFile"); // else a folder of that name
        QTest::addColumn<int>("error");
        QTest::newRow("a folder named Cal.txt") << false << FolderInTheWayError;
        QTest::newRow("a read-only Cal.txt") << true << ReadOnlyFileError;
    }
    void aFileThatCannotBeCreatedIsReportedAndTheButtonStaysUsable()
    {
        QFETCH(bool, readOnlyFile);
        QFETCH(int, error);
        if (readOnlyFile && WritesReadOnlyFiles())
            QSKIP("this user writes read-only files (root does)");
        Maker m;
        const QByteArray former = "0000\r\n"_ba;
        QFile file(u"Cal.txt"_s);
        if (readOnlyFile) {
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(former) == former.size());
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        } else {
            QVERIFY(QDir().mkdir(u"Cal.txt"_s));
        }
        m.form->MakeButton->click();
        QCOMPARE(m.bench.errorBoxes.size(), 1);
        const QString expected = u"Cannot create file Cal.txt, error %1: "_s.arg(error) +
                                 QString::fromStdU16String(SystemErrorText(error));
        QCOMPARE(m.bench.errorBoxes[0].left(expected.size()), expected);
        QVERIFY(m.form->MakeButton->isEnabled());
        QCOMPARE(m.bench.beeps, 0);
        QCOMPARE(m.Memo().size(), 21);
        if (readOnlyFile)
            QCOMPARE(m.File(), former);

        // The user mends it and tries again.
        if (readOnlyFile)
            QVERIFY(file.setPermissions(file.permissions() | QFile::WriteOwner));
        else
            QVERIFY(QDir().rmdir(u"Cal.txt"_s));
        m.form->MakeButton->click();
        QCOMPARE(m.File().size(), 458752);
        QCOMPARE(m.Memo().last(), kCreated);
    }

    void aShortWriteIsReportedNotCelebrated()
    {
        Maker m;
        // A file-size limit makes the one write stop short, as a full disk would.
        if (!SystemLimitsFileSize)
            QSKIP("this system does not limit the size of a process's files");
        QVERIFY(LimitFileSize(100000));
        m.form->MakeButton->click();
        LiftFileSizeLimit();

        const QString expected = u"Cannot write file Cal.txt, error %1: "_s.arg(FileTooLargeError) +
                                 QString::fromStdU16String(SystemErrorText(FileTooLargeError));
        QCOMPARE(m.bench.errorBoxes.size(), 1);
        QCOMPARE(m.bench.errorBoxes[0].left(expected.size()), expected);
        QCOMPARE(m.bench.beeps, 0);
        QCOMPARE(m.Memo().size(), 21);
        QVERIFY(m.form->MakeButton->isEnabled());
    }
};

QTEST_MAIN(CalMakerTest)
#include "CalMakerTest.moc"
