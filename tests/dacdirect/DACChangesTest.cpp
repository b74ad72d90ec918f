// The batched mode's list of pending changes and the text of a count.
#include "DACChanges.h"

#include <QList>
#include <QString>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Changes as channel, count pairs laid flat: {3, 4096, 1, 255} is channel 3 at 4096, then
// channel 1 at 255.
using Flat = QList<int>;

Flat Flatten(const TDACChangeList &list)
{
    Flat flat;
    for (const TDACChange &c : list)
        flat << c.Channel << c.Counts;
    return flat;
}

} // namespace

class DACChangesTest : public QObject
{
    Q_OBJECT

private slots:
    void recordChange_data()
    {
        QTest::addColumn<Flat>("moves");
        QTest::addColumn<Flat>("expected");

        QTest::newRow("one change") << Flat{5, 0x1234} << Flat{5, 0x1234};
        QTest::newRow("count 0 on channel 0 is a change like any other")
            << Flat{0, 0} << Flat{0, 0};
        QTest::newRow("the latest count of a channel wins")
            << Flat{7, 1, 7, 2, 7, 0xFFFF} << Flat{7, 0xFFFF};
        QTest::newRow("a channel changed again keeps its place")
            << Flat{3, 0x1000, 1, 0x00FF, 3, 0x2000} << Flat{3, 0x2000, 1, 0x00FF};
        QTest::newRow("order of first change, not of channel number")
            << Flat{15, 1, 0, 2, 8, 3} << Flat{15, 1, 0, 2, 8, 3};

        Flat all, allAgain, expected;
        for (int ch = 15; ch >= 0; --ch)
            all << ch << ch;
        for (int ch = 0; ch < 16; ++ch)
            allAgain << ch << 100 + ch;
        for (int ch = 15; ch >= 0; --ch)
            expected << ch << 100 + ch;
        QTest::newRow("sixteen channels, each changed twice: sixteen records")
            << all + allAgain << expected;
    }
    void recordChange()
    {
        QFETCH(Flat, moves);
        QFETCH(Flat, expected);
        TDACChangeList list;
        for (qsizetype i = 0; i < moves.size(); i += 2)
            RecordChange(list, static_cast<uint16_t>(moves[i]),
                         static_cast<uint16_t>(moves[i + 1]));
        QCOMPARE(Flatten(list), expected);
    }

    void countCaption_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("caption");
        QTest::newRow("zero") << 0 << u"0000"_s;
        QTest::newRow("one digit") << 0xF << u"000F"_s;
        QTest::newRow("letters upper case") << 0xABCD << u"ABCD"_s;
        QTest::newRow("largest") << 0xFFFF << u"FFFF"_s;
    }
    void countCaption()
    {
        QFETCH(int, count);
        QFETCH(QString, caption);
        QCOMPARE(QString::fromStdU16String(CountCaption(static_cast<uint16_t>(count))), caption);
    }
};

QTEST_APPLESS_MAIN(DACChangesTest)
#include "DACChangesTest.moc"
