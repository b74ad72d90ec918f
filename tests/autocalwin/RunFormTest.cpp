// The set-up form's values made into a run's request, without a window: every refusal with the
// text the status line shows, the route built from the routing fields, how the points are
// judged, and the fields the records keep only when they are given.
#include "autocalwin/RunForm.h"
#include "metrology/Decision.h"
#include "metrology/MeterTable.h"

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
    void takesHowThePointsAreJudged_data();
    void takesHowThePointsAreJudged();
    void refusesWithTheReason_data();
    void refusesWithTheReason();
    void aResourceOfNoFormOfOursNeedsAVisaLibrary();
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

// The meter's figures, the rule and the least TUR reach the engine's settings as the command
// line's options put them there; the temperature reaches both the records and the engine.
void RunFormTest::takesHowThePointsAreJudged_data()
{
    QTest::addColumn<FormValues>("form");
    QTest::addColumn<int>("period");          // metrology::Period
    QTest::addColumn<QVariant>("pctReading"); // none: the table's figures
    QTest::addColumn<double>("pctRange");
    QTest::addColumn<QString>("calibrated");  // empty: not given
    QTest::addColumn<int>("rule");            // metrology::Rule
    QTest::addColumn<QVariant>("minimumTur"); // none: any
    QTest::addColumn<QVariant>("temperature");

    const QVariant none;
    const int year = int(metrology::Period::Year1);
    const int simple = int(metrology::Rule::Simple);
    QTest::newRow("as the form opens")
        << Good() << year << none << 0.0 << QString() << simple << none << none;
    QTest::newRow("every field given")
        << With([](FormValues &f) {
               f.period = u"90d"_s;
               f.meterFigures = u" 0.0035+0.0005 "_s;
               f.meterCalibrated = QDate(2026, 2, 28);
               f.rule = u"non-binary"_s;
               f.minimumTur = u" 4 "_s;
               f.temperature = 31.5;
           })
        << int(metrology::Period::Days90) << QVariant(0.0035) << 0.0005 << u"2026-02-28"_s
        << int(metrology::Rule::NonBinary) << QVariant(4.0) << QVariant(31.5);
    QTest::newRow("24 hours, guarded, blanks for figures and TUR") << With([](FormValues &f) {
        f.period = u"24h"_s;
        f.meterFigures = u"   "_s;
        f.rule = u"guarded"_s;
        f.minimumTur = u" "_s;
    }) << int(metrology::Period::Hours24) << none << 0.0 << QString()
                                                                   << int(metrology::Rule::Guarded)
                                                                   << none << none;
    QTest::newRow("2 years, the largest TUR") << With([](FormValues &f) {
        f.period = u"2y"_s;
        f.minimumTur = u"1000"_s;
    }) << int(metrology::Period::Year2) << none
                                              << 0.0 << QString() << simple << QVariant(1000.0)
                                              << none;
}

void RunFormTest::takesHowThePointsAreJudged()
{
    QFETCH(FormValues, form);
    QFETCH(int, period);
    QFETCH(QVariant, pctReading);
    QFETCH(double, pctRange);
    QFETCH(QString, calibrated);
    QFETCH(int, rule);
    QFETCH(QVariant, minimumTur);
    QFETCH(QVariant, temperature);

    // Over settings that had other figures: the form's hold.
    RunRequest base = Base();
    base.settings.meterAccuracy = metrology::Accuracy{1, 1};
    base.settings.minimumTur = 2;
    base.settings.temperature = 40;
    const auto made = RequestFromForm(form, base);
    QVERIFY2(made.Ok(), qPrintable(made.Ok() ? QString() : made.Reason()));
    const autocal::Settings &s = made->settings;
    QCOMPARE(int(s.period), period);
    QCOMPARE(s.meterAccuracy.has_value(), pctReading.isValid());
    if (pctReading.isValid())
        QCOMPARE(*s.meterAccuracy, (metrology::Accuracy{pctReading.toDouble(), pctRange}));
    QCOMPARE(QString::fromStdString(s.meterCalibrated), calibrated);
    QCOMPARE(int(s.rule), rule);
    QCOMPARE(s.minimumTur.has_value(), minimumTur.isValid());
    if (minimumTur.isValid())
        QCOMPARE(*s.minimumTur, minimumTur.toDouble());
    QCOMPARE(s.temperature.has_value(), temperature.isValid());
    QCOMPARE(made->known.temperature.has_value(), temperature.isValid());
    if (temperature.isValid()) {
        QCOMPARE(*s.temperature, temperature.toDouble());
        QCOMPARE(*made->known.temperature, temperature.toDouble());
    }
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
    QTest::newRow("a GPIB adapter of neither form")
        << With([](FormValues &f) {
               f.meter = u"GPIB0::22::INSTR"_s;
               f.gpibAdapter = u"192.168.1.50"_s;
           })
        << u"GPIB adapter: GPIB adapter \"192.168.1.50\" is neither prologix:HOST[:PORT] nor "
           u"prologix:DEVICE"_s;
    QTest::newRow("a resource of ours, wrong") << With([](FormValues &f) {
        f.meter = u"TCPIP::127.0.0.1::0::SOCKET"_s;
    }) << u"meter 'TCPIP::127.0.0.1::0::SOCKET' is not a resource name: port \"0\" is not a "
          u"number from 1 to 65535"_s;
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
    QTest::newRow("figures without a plus")
        << With([](FormValues &f) { f.meterFigures = u"0.0035"_s; })
        << u"meter figures: give the meter's figures as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005, "
           u"not \"0.0035\""_s;
    QTest::newRow("figures negative")
        << With([](FormValues &f) { f.meterFigures = u"-0.0035+0.0005"_s; })
        << u"meter figures: the % of reading must not be negative: \"-0.0035+0.0005\""_s;
    QTest::newRow("figures of words")
        << With([](FormValues &f) { f.meterFigures = u"0.0035+abc"_s; })
        << u"meter figures: the % of range \"abc\" is not a decimal number; give the meter's "
           u"figures as PCT_RDG+PCT_RNG, e.g. 0.0035+0.0005"_s;
    QTest::newRow("a period the meter's figures have not")
        << With([](FormValues &f) { f.period = u"6m"_s; })
        << u"meter figures: the period since calibration is 24h, 90d, 1y or 2y, not \"6m\""_s;
    QTest::newRow("a rule there is not") << With([](FormValues &f) { f.rule = u"strict"_s; })
                                         << u"decision: the decision rule is simple, guarded or "
                                            u"non-binary, not \"strict\""_s;
    QTest::newRow("TUR of words") << With([](FormValues &f) { f.minimumTur = u"four"_s; })
                                  << u"least TUR 'four' is not a number above 0, at most 1000"_s;
    QTest::newRow("TUR of 0") << With([](FormValues &f) { f.minimumTur = u"0"_s; })
                              << u"least TUR '0' is not a number above 0, at most 1000"_s;
    QTest::newRow("TUR above 1000") << With([](FormValues &f) { f.minimumTur = u"1000.5"_s; })
                                    << u"least TUR '1000.5' is not a number above 0, at most "
                                       u"1000"_s;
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

// A name of no form the program reaches itself is the installed VISA library's to judge; with
// none installed, it is refused, saying so.
void RunFormTest::aResourceOfNoFormOfOursNeedsAVisaLibrary()
{
    qputenv("HARLUNE_VISA_LIBRARY", "/nonexistent/libvisa.so");
    const auto made = RequestFromForm(With([](FormValues &f) { f.meter = u"bogus"_s; }), Base());
    // A GPIB meter, then, needs its adapter; with it, the adapter goes to the meter's options.
    const auto gpib =
        RequestFromForm(With([](FormValues &f) { f.meter = u"GPIB0::22::INSTR"_s; }), Base());
    const auto adapted = RequestFromForm(With([](FormValues &f) {
                                             f.meter = u"GPIB0::22::INSTR"_s;
                                             f.gpibAdapter = u" prologix:/dev/ttyUSB0 "_s;
                                         }),
                                         Base());
    qunsetenv("HARLUNE_VISA_LIBRARY");
    QVERIFY(!gpib.Ok());
    QCOMPARE(gpib.Reason(), u"a GPIB meter is reached through an adapter, and none is entered: "
                            u"enter its GPIB adapter (prologix:HOST[:PORT] or prologix:DEVICE), "
                            u"or install a VISA library"_s);
    QVERIFY2(adapted.Ok(), qPrintable(adapted.Ok() ? QString() : adapted.Reason()));
    QCOMPARE(adapted->settings.meterOptions.gpib, std::string("prologix:/dev/ttyUSB0"));
    QVERIFY(!made.Ok());
    QVERIFY2(made.Reason().startsWith(
                 u"meter 'bogus' is not a resource name: resource \"bogus\" is none of "
                 u"TCPIP::HOST::PORT::SOCKET, ASRL<device>::INSTR and "
                 u"USB::VID::PID::SERIAL::INSTR, and no VISA library is installed"_s),
             qPrintable(made.Reason()));
}

QTEST_GUILESS_MAIN(RunFormTest)
#include "RunFormTest.moc"
