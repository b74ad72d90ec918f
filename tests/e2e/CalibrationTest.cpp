// A whole calibration of one channel, done as a technician does it: through the launcher's
// windows on the simulated bench, with the bench's voltmeter on the channel's output. It
// passes only when every window on the way does its part: the writer's identity table and
// upload, the DAC Direct sliders and their counts, and the table the table maker computes.
#include "app/MainUnit.h"
#include "caltable/CalMakerUnit.h"
#include "calwriter/CalLogic.h"
#include "calwriter/CalUnit.h"
#include "dacdirect/DACUnit.h"
#include "device/BoardFamily.h"
#include "device/DeviceLibrary.h"
#include "framework/Controls.h"
#include "tests/support/Bench.h"
#include "tests/support/ProgramState.h"
#include "tests/support/WindowSteps.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

void Click(QWidget *control)
{
    QTest::mouseClick(control, Qt::LeftButton);
}

// A radio item reacts to a click on its round indicator, whatever the width of its row.
void Click(QRadioButton *item)
{
    QStyleOptionButton option;
    option.initFrom(item);
    option.text = item->text();
    const QRect indicator =
        item->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, item);
    QTest::mouseClick(item, Qt::LeftButton, {}, indicator.center());
}

// Replaces an edit box's text by typing.
void TypeInto(QLineEdit *edit, const QString &text)
{
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

// What the voltmeter reads at the slider positions a calibration is judged by, and the
// counts shown beside the slider there.
struct Readings
{
    double atZero = 0, atTop = 0, atMiddle = 0;
    QStringList shown;
};

// One channel's slider in a DAC Direct window and the voltmeter on that channel's output.
class ChannelUnderTest
{
public:
    ChannelUnderTest(const Bench &bench, TDACForm *form, int board, int channel)
        : fBench(bench), fBoard(board), fChannel(channel),
          fTrack(form->findChild<QSlider *>(u"DACTrack%1"_s.arg(channel))),
          fLabel(form->findChild<QLabel *>(u"DACLabel%1"_s.arg(channel)))
    {
    }
    bool Found() const { return fTrack && fLabel; }
    QString Shown() const { return fLabel->text(); }
    double Volts() const { return fBench.Measure(fBoard, fChannel); }

    // The count whose output is nearest `target`, as the label beside the slider shows it.
    // The output rises with the count. Between two counts whose outputs bracket the target,
    // the next try is where a straight line through them meets the target, or the middle
    // when the last try did not halve the bracket; down to the first count that reaches the
    // target, which is then compared with the count one arrow key below.
    QString NearestCount(double target)
    {
        int low = 0, high = 65535;
        double atLow = DragTo(low), atHigh = DragTo(high);
        bool halve = false;
        while (high - low > 1 && atLow < target && atHigh >= target) {
            const int width = high - low;
            const int line = low + int((target - atLow) / (atHigh - atLow) * width);
            const int next = std::clamp(halve ? low + width / 2 : line, low + 1, high - 1);
            const double atNext = DragTo(next);
            if (atNext >= target) {
                high = next;
                atHigh = atNext;
            } else {
                low = next;
                atLow = atNext;
            }
            halve = high - low > width / 2;
        }
        // Below the range's reach the first count is the nearest, above it the last.
        const int first = atLow >= target ? low : high;
        const double here = DragTo(first);
        if (first > 0) {
            QTest::keyClick(fTrack, Qt::Key_Left);
            if (std::abs(here - target) < std::abs(Volts() - target))
                QTest::keyClick(fTrack, Qt::Key_Right);
        }
        return Shown();
    }

    // Home, End, and Home then 128 pages of 256 counts up: counts 0, 65535 and 32768.
    Readings Read()
    {
        Readings r;
        QTest::keyClick(fTrack, Qt::Key_Home);
        r.atZero = Volts();
        r.shown << Shown();
        QTest::keyClick(fTrack, Qt::Key_End);
        r.atTop = Volts();
        r.shown << Shown();
        QTest::keyClick(fTrack, Qt::Key_Home);
        for (int page = 0; page < 128; ++page)
            QTest::keyClick(fTrack, Qt::Key_PageUp);
        r.atMiddle = Volts();
        r.shown << Shown();
        return r;
    }

private:
    // Puts the slider at `count` as a drag does and reads the voltmeter.
    double DragTo(int count)
    {
        fTrack->setValue(count);
        return Volts();
    }

    const Bench &fBench;
    int fBoard;
    int fChannel;
    QSlider *fTrack;
    QLabel *fLabel;
};

// Cal.txt in the program's folder, where the writer's default upload finds it; gone before
// and after the test.
struct ProgramFolderTableFile
{
    const QString path = QCoreApplication::applicationDirPath() + u"/Cal.txt"_s;
    ProgramFolderTableFile() { QFile::remove(path); }
    ~ProgramFolderTableFile() { QFile::remove(path); }
};

QString Deviation(const char *where, double volts, double ideal, double step)
{
    return u"%1: %2 V, ideal %3 V, off by %4 steps"_s.arg(QString::fromLatin1(where))
        .arg(volts, 0, 'f', 6)
        .arg(ideal, 0, 'f', 6)
        .arg((volts - ideal) / step, 0, 'f', 2);
}

// A channel of a board on the bench, calibrated in one of the board's ranges.
struct ChannelCase
{
    QByteArray boards{}; // the bench's boards
    int board = 0;
    QString range{};
    double minimum = 0;
    double fullScale = 0;
    int channel = 0;
};

} // namespace

Q_DECLARE_METATYPE(ChannelCase)

class CalibrationTest : public ProgramTest
{
    Q_OBJECT

private slots:
    void oneChannelCalibratedThroughTheWindows_data()
    {
        QTest::addColumn<ChannelCase>("c");
        QTest::newRow("+-5V, channel 5") << ChannelCase{.boards = "0=0x8070"_ba,
                                                        .range = u"\u00B15V"_s,
                                                        .minimum = -5.0,
                                                        .fullScale = 5.0,
                                                        .channel = 5};
        QTest::newRow("0-10V, channel 11 of a 12-channel board at index 3")
            << ChannelCase{.boards = "3=0x8072:Bench B"_ba,
                           .board = 3,
                           .range = u"0-10V"_s,
                           .fullScale = 10.0,
                           .channel = 11};
    }
    void oneChannelCalibratedThroughTheWindows()
    {
        QFETCH(ChannelCase, c);
        const auto &[boards, board, range, minimum, fullScale, channel] = c;
        const double step = (fullScale - minimum) / 65536;
        const double ideal[3] = {minimum, fullScale - step, minimum + (fullScale - minimum) / 2};
        const char *where[3] = {"count 0", "count 65535", "count 32768"};

        ProgramFolderTableFile calFile;
        Bench bench(boards.constData());
        // The channel arrives without a usable table: only the writer's identity table lets
        // the voltmeter follow the slider.
        const uint32_t index = uint32_t(board), ch = uint32_t(channel);
        const auto erase = device::BoundLibrary().PELLUX_FlashEraseSector;
        QCOMPARE(erase(index, device::FirstSectorOf(ch)), 0u);
        QCOMPARE(erase(index, device::SecondSectorOf(ch)), 0u);

        auto *launcher = bench.app.CreateForm<TMainForm>();
        launcher->Show();

        // 1. The writer: the range, "1-to-1" for the channel, "Write".
        Click(launcher->Button3);
        TCalForm *writer = Newest<TCalForm>(bench);
        QVERIFY(writer && writer->isVisible());
        QVERIFY(ConfirmRange(writer, writer->comboRange->findText(range)));
        TRadioGroup *group = writer->ChannelGroups[size_t(channel)];
        Click(group->Item(actOneToOne));
        QCOMPARE(group->ItemIndex(), int(actOneToOne));
        Click(writer->WriteButton);
        QCOMPARE(group->title(), u"Ch %1"_s.arg(channel));
        QCOMPARE(group->ItemIndex(), int(actLeaveAlone));
        QCOMPARE(bench.pauses.size(), 1);

        // 2. DAC Direct: the same range; the counts nearest the minimum and the full scale.
        Click(launcher->Button1);
        TDACForm *dac = Newest<TDACForm>(bench);
        QVERIFY(dac && dac->isVisible());
        QVERIFY(ConfirmRange(dac, dac->comboRange->findText(range)));
        ChannelUnderTest slider(bench, dac, board, channel);
        QVERIFY(slider.Found());

        const Readings before = slider.Read();
        QCOMPARE(before.shown, (QStringList{u"0000"_s, u"FFFF"_s, u"8000"_s}));
        const double beforeVolts[3] = {before.atZero, before.atTop, before.atMiddle};
        for (int i = 0; i < 3; ++i) {
            const QString how = Deviation(where[i], beforeVolts[i], ideal[i], step);
            QVERIFY2(std::abs(beforeVolts[i] - ideal[i]) > 5 * step, qPrintable(how));
        }

        const QString low = slider.NearestCount(minimum);
        const QString high = slider.NearestCount(fullScale);
        QCOMPARE(low.size(), 4);
        QCOMPARE(high.size(), 4);

        // 3. The table maker: both counts typed, "Make Cal.txt".
        Click(launcher->Button2);
        TCalMakerForm *maker = Newest<TCalMakerForm>(bench);
        QVERIFY(maker && maker->isVisible());
        TypeInto(maker->LoEdit, low);
        TypeInto(maker->HiEdit, high);
        QCOMPARE(maker->LoEdit->text(), low);
        QCOMPARE(maker->HiEdit->text(), high);
        Click(maker->MakeButton);
        QCOMPARE(framework::Lines(maker->Memo1).last(),
                 u"Calibration Table File created as Cal.txt"_s);
        QVERIFY(QFile::exists(calFile.path));

        // 4. Back in the writer: "Upload File" with the default "Cal.txt", "Write".
        QCOMPARE(writer->FileEdit->text(), u"Cal.txt"_s);
        Click(group->Item(actUploadFile));
        QCOMPARE(group->ItemIndex(), int(actUploadFile));
        Click(writer->WriteButton);
        QCOMPARE(group->title(), u"Ch %1"_s.arg(channel));
        QCOMPARE(bench.pauses.size(), 2);

        // 5. The same three points, now within one step of the ideal line.
        const Readings after = slider.Read();
        QCOMPARE(after.shown, before.shown);
        const double afterVolts[3] = {after.atZero, after.atTop, after.atMiddle};
        for (int i = 0; i < 3; ++i) {
            const QString how = Deviation(where[i], afterVolts[i], ideal[i], step);
            QVERIFY2(std::abs(afterVolts[i] - ideal[i]) <= step, qPrintable(how));
        }
        QVERIFY(bench.errorBoxes.isEmpty());
    }
};

QTEST_MAIN(CalibrationTest)
#include "CalibrationTest.moc"
