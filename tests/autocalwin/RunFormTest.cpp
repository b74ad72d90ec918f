// The set-up form's values made into a run's request, without a window: every refusal with the
// text the status line shows, the route built from the routing fields, and the fields the
// records keep only when they are given.
#include "autocalwin/RunForm.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace autocalwin;

Q_DECLARE_METATYPE(autocalwin::FormValues)

namespace {

// A form a run starts from: board 0 with four channels, all checked, a meter on the network.
FormValues Good()
{
    FormValues f;
    f.board = 0;
    f.boardChannels = 4;
    f.range = 1;
    f.channels = {0, 1, 2, 3};
    f.meter = u"TCPIP::127.0.0.1::5025::SOCKET"_s;
    f.routing = ScannerRouting;
    f.method = MultipointMethod;
    f.tolerance = 0.5;
    f.operatorName = u"A. Technician"_s;
    f.database = u"records.sqlite"_s;
    return f;
}

template <typename Change> FormValues With(Change change)
{
    FormValues f = Good();
    change(f);
    return f;
}

// What the window starts every run from: the engine's settings and the station.
RunRequest Base()
{
    RunRequest base;
    base.settings.settle = std::chrono::milliseconds(7);
    base.settings.meterOptions.timeout = std::chrono::milliseconds(300);
    base.known.station = "bench-3";
    base.known.softwareVersion = "harlune-cal 9.9";
    return base;
}

} // namespace

class RunFormTest : public QObject
{
    Q_OBJECT

private slots:
    void makesTheRequest_data();
    void makesTheRequest();
    void refusesWithTheReason_data();
    void refusesWithTheReason();
};

void RunFormTest::makesTheRequest_data()
{
    QTest::addColumn<FormValues>("form");
    QTest::addColumn<QString>("routing");      // as the records keep it
    QTest::addColumn<int>("method");           // autocal::Method
    QTest::addColumn<QVariant>("temperature"); // none: not recorded
    QTest::addColumn<QString>("meterDue");     // empty: not recorded

    const QVariant none;
    const int multipoint = int(autocal::Method::Multipoint);
    QTest::newRow("scanner without a map") << With([](FormValues &f) { f.routingText = u"  "_s; })
                                           << u"scanner"_s << multipoint << none << QString();
    QTest::newRow("scanner map, blanks around it")
        << With([](FormValues &f) { f.routingText = u" 101,102,103,104 "_s; })
        << u"scanner:101,102,103,104"_s << multipoint << none << QString();
    QTest::newRow("switch command") << With([](FormValues &f) {
        f.routing = CommandRouting;
        f.routingText = u"relay {board} {channel}"_s;
    }) << u"command:relay {board} {channel}"_s
                                    << multipoint << none << QString();
    QTest::newRow("ask: the text is not used") << With([](FormValues &f) {
        f.routing = AskRouting;
        f.routingText = u"101,102"_s;
    }) << u"ask"_s << multipoint << none << QString();
    QTest::newRow("two-point, temperature and due date") << With([](FormValues &f) {
        f.method = TwoPointMethod;
        f.temperature = 22.5;
        f.meterDue = QDate(2020, 1, 31);
    }) << u"scanner"_s << int(autocal::Method::TwoPoint) << QVariant(22.5)
                                                         << u"2020-01-31"_s;
    QTest::newRow("some channels, meter and records with blanks") << With([](FormValues &f) {
        f.channels = {1, 3};
        f.meter = u"  TCPIP::127.0.0.1::5025::SOCKET "_s;
        f.database = u" records.sqlite  "_s;
    }) << u"scanner"_s << multipoint << none << QString();
}

void RunFormTest::makesTheRequest()
{
    QFETCH(FormValues, form);
    QFETCH(QString, routing);
    QFETCH(int, method);
    QFETCH(QVariant, temperature);
    QFETCH(QString, meterDue);

    const auto made = RequestFromForm(form, Base());
    QVERIFY2(made.Ok(), qPrintable(made.Ok() ? QString() : made.Reason()));
    const autocal::Settings &s = made->settings;
    QCOMPARE(int(s.mode), int(autocal::Mode::Calibrate));
    QCOMPARE(s.board, form.board);
    QCOMPARE(s.range, uint32_t(form.range));
    QCOMPARE(s.channels, form.channels);
    QCOMPARE(QString::fromStdString(s.meterResource), u"TCPIP::127.0.0.1::5025::SOCKET"_s);
    QCOMPARE(int(s.method), method);
    QCOMPARE(s.tolerance, form.tolerance);
    // What the form does not set stays as the window had it.
    QCOMPARE(s.settle, std::chrono::milliseconds(7));
    QCOMPARE(s.meterOptions.timeout, std::chrono::milliseconds(300));

    const records::RunRecord &known = made->known;
    QCOMPARE(QString::fromStdString(known.routing), routing);
    QCOMPARE(QString::fromStdString(known.meterResource), u"TCPIP::127.0.0.1::5025::SOCKET"_s);
    QCOMPARE(QString::fromStdString(known.operatorName), u"A. Technician"_s);
    QCOMPARE(known.temperature.has_value(), temperature.isValid());
    if (temperature.isValid())
        QCOMPARE(*known.temperature, temperature.toDouble());
    QCOMPARE(QString::fromStdString(known.meterDue), meterDue);
    QCOMPARE(QString::fromStdString(known.station), u"bench-3"_s);
    QCOMPARE(QString::fromStdString(known.softwareVersion), u"harlune-cal 9.9"_s);
    QCOMPARE(made->database, u"records.sqlite"_s);
}

void RunFormTest::refusesWithTheReason_data()
{
    QTest::addColumn<FormValues>("form");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no board of the family") << With([](FormValues &f) { f.boardChannels = 0; })
                                            << u"Choose a board of the family first."_s;
    QTest::newRow("the board comes first") << With([](FormValues &f) {
        f.boardChannels = 0;
        f.channels.clear();
        f.meter.clear();
    }) << u"Choose a board of the family first."_s;
    QTest::newRow("no channel") << With([](FormValues &f) { f.channels.clear(); })
                                << u"Check at least one channel."_s;
    QTest::newRow("no meter") << With([](FormValues &f) { f.meter = u"   "_s; })
                              << u"Enter the meter's resource name."_s;
    QTest::newRow("not a resource")
        << With([](FormValues &f) { f.meter = u"bogus"_s; })
        << u"meter 'bogus' is not a resource name: resource \"bogus\" is "
           u"none of TCPIP::HOST::PORT::SOCKET, ASRL<device>::INSTR "
           u"and USB::VID::PID::SERIAL::INSTR"_s;
    QTest::newRow("scanner map of words")
        << With([](FormValues &f) { f.routingText = u"101,x"_s; })
        << u"routing: the scanner map \"101,x\" is not a list of channel numbers"_s;
    QTest::newRow("scanner map too short")
        << With([](FormValues &f) { f.routingText = u"101,102"_s; })
        << u"routing: the scanner map has no entry for channel 2"_s;
    QTest::newRow("no switch command") << With([](FormValues &f) {
        f.routing = CommandRouting;
        f.routingText = u" "_s;
    }) << u"routing: the switch command is empty"_s;
    QTest::newRow("no operator") << With([](FormValues &f) {
        f.operatorName.clear();
    }) << u"operator '' is not a name of 1 to 100 characters on one line"_s;
    QTest::newRow("operator on two lines")
        << With([](FormValues &f) { f.operatorName = u"A.\nTechnician"_s; })
        << u"operator 'A.\nTechnician' is not a name of 1 to 100 characters on one line"_s;
    QTest::newRow("records not a database")
        << With([](FormValues &f) { f.database = u"postgresql://db.lab/cal"_s; })
        << u"records: not a PostgreSQL address (postgresql://USER@HOST[:PORT]/DATABASE): the "
           u"user is missing"_s;
}

void RunFormTest::refusesWithTheReason()
{
    QFETCH(FormValues, form);
    QFETCH(QString, reason);
    const auto made = RequestFromForm(form, Base());
    QVERIFY(!made.Ok());
    QCOMPARE(made.Reason(), reason);
}

QTEST_GUILESS_MAIN(RunFormTest)
#include "RunFormTest.moc"
