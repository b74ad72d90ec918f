// The detection's lines and compatible table, made from answers a test chooses freely:
// product IDs at the family's edges, names of any reported size, queries that fail.
#include "device/DetectionLines.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using device::DeviceAnswer;

namespace {

// What the library answers for one index. `size` is the name size it reports (-1: the
// name's length); it writes the name only as far as the buffer goes, as a library must.
struct Reply
{
    uint32_t result = 0;
    uint32_t pid = 0;
    QString name;
    qint64 size = -1;
    bool writes = true; // false: a failing call that leaves every output as it found it
};

using Replies = QMap<uint32_t, Reply>;
using Lines = QMap<int, QString>; // the lines a case expects beyond "<no device ...>"
using Indices = QList<int>;

Reply Board(uint32_t pid, const QString &name, qint64 size = -1)
{
    return {0, pid, name, size, true};
}

Reply Failing(uint32_t result, bool writes = false, uint32_t pid = 0, const QString &name = {})
{
    return {result, pid, name, -1, writes};
}

QString Line(const std::u16string &s)
{
    return QString::fromStdU16String(s);
}

QStringList Expected(const Lines &lines)
{
    QStringList all;
    for (int i = 0; i < 32; ++i)
        all << lines.value(i, u"%1: <no device at this index>"_s.arg(i));
    return all;
}

} // namespace

Q_DECLARE_METATYPE(Reply)

class DetectionLinesTest : public QObject
{
    Q_OBJECT

private slots:
    void linesAndCompatibleTable_data()
    {
        QTest::addColumn<uint32_t>("mask");
        QTest::addColumn<Replies>("replies");
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<Indices>("compatible");

        const QString n256(256, u'n');
        QTest::newRow("no board") << 0u << Replies{} << Lines{} << Indices{};
        QTest::newRow("bit 0, first of the family") << 1u << Replies{{0, Board(0x8060, u"Alpha"_s)}}
                                                    << Lines{{0, u"0: Alpha"_s}} << Indices{0};
        QTest::newRow("bit 31, last of the family")
            << 0x80000000u << Replies{{31, Board(0x807F, u"Omega"_s)}}
            << Lines{{31, u"31: Omega"_s}} << Indices{31};
        QTest::newRow("bit 31, just above the family")
            << 0x80000000u << Replies{{31, Board(0x8080, u"Omega"_s)}}
            << Lines{{31, u"31: Omega <not for this sample>"_s}} << Indices{};
        QTest::newRow("just below the family")
            << 4u << Replies{{2, Board(0x805F, u"Low"_s)}}
            << Lines{{2, u"2: Low <not for this sample>"_s}} << Indices{};
        QTest::newRow("product ID 0 and the highest")
            << 3u << Replies{{0, Board(0, u"Zero"_s)}, {1, Board(0xFFFFFFFF, u"Top"_s)}}
            << Lines{{0, u"0: Zero <not for this sample>"_s},
                     {1, u"1: Top <not for this sample>"_s}}
            << Indices{};
        QTest::newRow("name size 0")
            << 0x30u << Replies{{4, Board(0x8070, u"Hidden"_s, 0)}, {5, Board(0x9000, u"X"_s, 0)}}
            << Lines{{4, u"4: "_s}, {5, u"5:  <not for this sample>"_s}} << Indices{4};
        QTest::newRow("name cut to the reported size")
            << 0x400u << Replies{{10, Board(0x8071, u"Bench A and more"_s, 7)}}
            << Lines{{10, u"10: Bench A"_s}} << Indices{10};
        QTest::newRow("name of 256 characters whole")
            << 1u << Replies{{0, Board(0x8072, n256)}} << Lines{{0, u"0: "_s + n256}} << Indices{0};
        QTest::newRow("name size above the buffer")
            << 1u << Replies{{0, Board(0x8072, n256, 100000)}} << Lines{{0, u"0: "_s + n256}}
            << Indices{0};
        QTest::newRow("characters beyond 8 bits")
            << 2u << Replies{{1, Board(0x8073, u"B\u00e4nch \u00b1 \U0001F50C"_s)}}
            << Lines{{1, u"1: B\u00e4nch \u00b1 \U0001F50C"_s}} << Indices{1};
        // A failing query may leave the outputs as the previous index's call left them:
        // the line must not show that board.
        QTest::newRow("query fails after a board answered")
            << 3u << Replies{{0, Board(0x8070, u"First"_s)}, {1, Failing(55)}}
            << Lines{{0, u"0: First"_s}, {1, u"1: <board did not answer, error 55>"_s}}
            << Indices{0};
        QTest::newRow("query fails yet writes a family product ID")
            << 1u << Replies{{0, Failing(4294967295u, true, 0x8070, u"Ghost"_s)}}
            << Lines{{0, u"0: <board did not answer, error 4294967295>"_s}} << Indices{};
        QTest::newRow("mixed bench") << 0x80000025u
                                     << Replies{{0, Board(0x8070, u"A"_s)},
                                                {2, Board(0x1234, u"Other"_s)},
                                                {5, Board(0x8076, u"Four"_s)},
                                                {31, Board(0x807E, u"Last"_s)}}
                                     << Lines{{0, u"0: A"_s},
                                              {2, u"2: Other <not for this sample>"_s},
                                              {5, u"5: Four"_s},
                                              {31, u"31: Last"_s}}
                                     << Indices{0, 5, 31};
    }
    void linesAndCompatibleTable()
    {
        QFETCH(uint32_t, mask);
        QFETCH(Replies, replies);
        QFETCH(Lines, lines);
        QFETCH(Indices, compatible);

        // The library as the detection sees it: a failing call that writes nothing leaves
        // the outputs as the detection handed them over.
        QList<uint32_t> asked;
        const auto query = [&](uint32_t index, DeviceAnswer &answer) {
            asked << index;
            const Reply r = replies.value(index, Failing(55));
            answer.Result = r.result;
            if (!r.writes)
                return;
            const qsizetype written = std::min<qsizetype>(r.name.size(), answer.Name.size());
            std::copy_n(r.name.utf16(), written, answer.Name.data());
            answer.NameSize = uint32_t(r.size >= 0 ? r.size : r.name.size());
            answer.ProductID = r.pid;
        };

        const device::Detection d = device::Detect(mask, query);

        QList<uint32_t> expectedAsked;
        for (uint32_t i = 0; i < 32; ++i)
            if (mask & (1u << i))
                expectedAsked << i;
        QCOMPARE(asked, expectedAsked);

        QStringList got;
        for (const auto &line : d.Lines)
            got << Line(line);
        QCOMPARE(got, Expected(lines));

        Indices gotCompatible;
        for (int i = 0; i < 32; ++i)
            if (d.Compatible[size_t(i)])
                gotCompatible << i;
        QCOMPARE(gotCompatible, compatible);
        QCOMPARE(d.Found, !compatible.isEmpty());
    }

    void eachQueryStartsFresh()
    {
        // The detection hands every call outputs of its own, so what one index wrote can
        // never reach the next.
        QList<DeviceAnswer> seen;
        device::Detect(0x3u, [&](uint32_t index, DeviceAnswer &answer) {
            seen << answer;
            if (index == 0) {
                answer.ProductID = 0x8070;
                answer.NameSize = 3;
                std::fill_n(answer.Name.data(), 256, u'x');
            }
        });
        QCOMPARE(seen.size(), 2);
        const DeviceAnswer &second = seen[1];
        QCOMPARE(second.ProductID, 0u);
        QCOMPARE(second.NameSize, 256u);
        QVERIFY(std::all_of(second.Name.begin(), second.Name.end(),
                            [](char16_t c) { return c == u'\0'; }));
    }

    void statusTexts()
    {
        QCOMPARE(Line(device::DetectionStatus(true)),
                 u"Select the device you want to work with and click Go."_s);
        QCOMPARE(Line(device::DetectionStatus(false)),
                 u"No compatible devices found; your device may not be installed, or may not "
                 u"be installed properly. Click Redetect to check again."_s);
    }
};

QTEST_APPLESS_MAIN(DetectionLinesTest)
#include "DetectionLinesTest.moc"
