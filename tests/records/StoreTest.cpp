// The records on both databases for real: a SQLite file in a temporary folder and PostgreSQL
// on a private server (PgServer.h), each test on a database of its own. The same cases run on
// both.
#include "tests/support/AppEnvironment.h"
#include "tests/records/PgServer.h"
#include "tests/support/SampleRuns.h"
#include "records/Recorder.h"
#include "records/Store.h"
#include "meter/Profiles.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using records::ChannelRecord;
using records::DatabaseTarget;
using records::PointRecord;
using records::RunFilter;
using records::RunRecord;
using records::Store;
using recordstest::PgServer;

namespace {

// The shared server is stopped once every test is done.
testing::Environment *const gEnvironment =
    testing::AddGlobalTestEnvironment(new testsupport::AppEnvironment(
        "records_test", QStringLiteral("harlune-cal"), [] { PgServer::StopShared(); }));

// "%.17g" prints enough significant digits that two different doubles always give different text.
// A comparison of Describe texts therefore catches a change in the last bit, e.g. 0.1 + 0.2 prints
// as 0.30000000000000004, not 0.3. Forty characters hold the longest such output, a negative
// number with a three-digit exponent.
std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// "none" keeps an absent value apart from every number, including 0. Infinity goes through printf
// and prints as "inf", so a stored infinite value and a NULL read back as absent still differ.
std::string Number(const std::optional<double> &value)
{
    return value ? Number(*value) : "none";
}

// Every field, a line each, doubles to the last bit: two records are equal when their texts
// are, and a difference shows as the line that differs.
std::string Describe(const ChannelRecord &c)
{
    // Each point gets its own indented line under its channel. Optional raw codes and reading
    // counts print "none" rather than 0, so a NULL that came back as 0 shows as a differing line.
    std::ostringstream s;
    s << "channel " << c.channel << " | " << c.state << " | " << c.verdict << " | ends "
      << Number(c.low) << ' ' << Number(c.high) << " | sha " << c.tableSha256 << " | worst "
      << Number(c.worstAsFound) << ' ' << Number(c.worstAsLeft) << " | " << c.failure
      << " | U " << Number(c.uAsFound) << ' ' << Number(c.uAsLeft) << " TUR " << Number(c.tur);
    for (const PointRecord &p : c.points)
        s << "\n  point " << p.channel << ' ' << p.phase << ' ' << p.count << " raw "
          << (p.rawCode ? std::to_string(*p.rawCode) : "none") << ' ' << Number(p.volts) << ' '
          << Number(p.ideal) << ' ' << Number(p.error) << " readings "
          << (p.readings ? std::to_string(*p.readings) : "none") << " s " << Number(p.deviation)
          << " U " << Number(p.u) << ' ' << Number(p.uSteps) << " k " << Number(p.k) << " dof "
          << Number(p.dof) << " type A " << p.typeA;
    return s.str();
}

// Every run field goes on its own line, then the meter notes in their stored order, the channels
// asked, and each channel through the overload above. EXPECT_EQ on two such texts then points at
// the first field that differs.
std::string Describe(const RunRecord &r)
{
    std::ostringstream s;
    s << "id " << r.id << "\nmode " << r.mode << "\nstart " << r.start << "\nend " << r.end
      << "\nstatus " << r.status << "\nfailure " << r.failure << "\noperator " << r.operatorName
      << "\nstation " << r.station << "\nsoftware " << r.softwareVersion << "\ntemperature "
      << Number(r.temperature) << "\nboard " << r.boardIndex << ' ' << r.productId << ' '
      << r.boardName << "\nrange " << r.range << ' ' << Number(r.rangeMinimum) << ' '
      << Number(r.rangeFullScale) << "\nmeter " << r.meterResource << " | " << r.meterMaker
      << " | " << r.meterModel << " | " << r.meterSerial << " | " << r.meterFirmware
      << " | due " << r.meterDue << "\nrouting " << r.routing << "\nmethod " << r.method
      << "\ntolerance " << Number(r.tolerance) << "\nrule " << r.decisionRule << "\nnplc "
      << Number(r.nplc) << "\nsettle " << Number(r.settleSeconds) << "\nsimulated bench "
      << (r.simulatedBench ? (*r.simulatedBench ? "yes" : "no") : "not recorded")
      << "\nmeter range " << Number(r.meterRange) << " | figures " << r.meterFigures << " | "
      << r.meterFiguresSource << " | period " << r.meterPeriod << " | calibrated "
      << r.meterCalibrated << "\ndecision " << r.decision << " | " << r.guardBand
      << "\nmeter profile " << r.meterProfile;
    // Each note gets its own line, so a reordered or dropped note shows, not only a changed one.
    for (const std::string &note : r.meterNotes)
        s << "\nmeter note " << note;
    s << "\nchannels asked";
    for (const uint32_t channel : r.channelsAsked)
        s << ' ' << channel;
    for (const ChannelRecord &c : r.channels)
        s << '\n' << Describe(c);
    return s.str();
}

// Parses an ISO 8601 time with milliseconds, as the tests write them, into a system_clock point at
// millisecond resolution. This is how the engine hands start and end times to the Recorder.
std::chrono::system_clock::time_point TimeOf(const char *iso)
{
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// A file that cannot be opened reads as an empty array. The tests compare a SQLite file's bytes
// before and after a refused Open, and only read paths they have just written.
QByteArray ReadBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A run's start fields, as InsertRun takes them.
RunRecord StartOf(const std::string &id, uint32_t board, const std::string &start)
{
    // Only the fields a run's start carries are set; end and status keep their defaults, and a
    // single channel 0 is asked. The fixed product id and full scale let Describe comparisons
    // across tests use the same known values.
    RunRecord run;
    run.id = id;
    run.mode = "verify";
    run.start = start;
    run.operatorName = "Bea";
    run.station = "bench-2";
    run.softwareVersion = "harlune-cal 0.1.0";
    run.boardIndex = board;
    run.productId = 0x2A;
    run.boardName = "Board";
    run.range = "0-10V";
    run.rangeFullScale = 10;
    run.meterResource = "tcp:192.0.2.7:5025";
    run.decisionRule = "rule";
    run.channelsAsked = {0};
    return run;
}

// A run to start: its id, board and start, the rest StartOf's fields.
struct RunStart
{
    std::string id;
    uint32_t board;
    std::string start;
};

// Starts each run in `store`, in the order given; fails on the first the store refuses.
testing::AssertionResult InsertRuns(Store &store, std::initializer_list<RunStart> runs)
{
    // The runs go in one by one in list order, so a test can insert them out of their start order.
    // The first refusal returns at once, leaves later runs unwritten, and names the failing id for
    // ASSERT_TRUE to report.
    for (const RunStart &run : runs) {
        QString error;
        if (!store.InsertRun(StartOf(run.id, run.board, run.start), error))
            return testing::AssertionFailure() << "run " << run.id << ": " << error.toStdString();
    }
    return testing::AssertionSuccess();
}

// A channel of `points` made-up points.
ChannelRecord ChannelOf(uint32_t channel, int points)
{
    // The values are deterministic in channel and index, so a channel read back can be compared
    // with a fresh ChannelOf. For example, channel 2 with 3 points gives worstAsFound 0.5, counts
    // 0, 4096 and 8192, and volts 2, 2.333… and 2.666…. The count is cast to uint16_t, so 16 or
    // more points would wrap; the tests use at most 15, whose last count is 57344.
    ChannelRecord c;
    c.channel = channel;
    c.state = "table unchanged";
    c.verdict = "pass";
    c.worstAsFound = 0.25 * channel;
    // i / 3.0 and -1.0 / (i + 1) are mostly not exact in binary, so the round trip through each
    // database is checked to the last bit.
    for (int i = 0; i < points; ++i) {
        PointRecord p;
        p.channel = channel;
        p.phase = "as-found";
        p.count = uint16_t(i * 4096);
        p.volts = i / 3.0 + channel;
        p.ideal = i / 3.0;
        p.error = -1.0 / (i + 1);
        c.points.push_back(p);
    }
    return c;
}

// A run with every field the uncertainty brought, set: the meter's figures, the decision, and
// a channel whose points carry their U (Type A from repeated readings, from the pooled
// deviation, and not evaluated with infinite degrees of freedom) beside one without.
RunRecord WithUncertainty(RunRecord run)
{
    // Every run-level uncertainty field gets a non-empty value, so a column that is not written or
    // read back shows as a differing line in Describe.
    run.meterRange = 10;
    run.meterFigures = "±(0.0035 % of reading + 0.0005 % of range), 1-year";
    run.meterFiguresSource = "the table's keysight 34461A row";
    run.meterPeriod = "1y";
    run.meterCalibrated = "2026-09-30";
    run.decision = "non-binary";
    run.guardBand = "w = U";
    run.meterProfile = "Rigol DM3058";
    run.meterNotes = {"the Rigol DM3058 has no integration time of 10 power line cycles: 2.5 (its "
                      "rate M) is used"};
    // Built with no made-up points, so that only the four listed below are kept.
    ChannelRecord c = ChannelOf(3, 0);
    c.uAsFound = 1.5137;
    c.uAsLeft = 1.4981;
    c.tur = 1.0 / 1.4981;
    // Fields follow Describe's order: channel, phase, count, raw code, volts, ideal, error,
    // readings, deviation, U, U in steps, k, degrees of freedom, Type A. The as-found point uses
    // the pooled deviation and has no deviation of its own. The characterise point has three
    // repeated readings. The as-left point has infinite degrees of freedom and no Type A. The
    // probe point stops after its deviation, so all its uncertainty fields stay empty.
    c.points = {
        {3, "as-found", 0, std::nullopt, -4.9997, -5, 0.98, 1u, std::nullopt, 4.62e-4, 1.5137,
         2.0312, 61.25, "pooled"},
        {3, "characterise", 4096, 4096, -4.3, -4.375, 245.76, 3u, 1.25e-5, 4.4e-4, 1.4418, 2.87,
         4.125, "repeated"},
        {3, "as-left", 65535, 65530, 4.9998, 4.99985, -0.16, 1u, std::nullopt, 4.57e-4, 1.4981,
         2, std::numeric_limits<double>::infinity(), "none"},
        {3, "probe", 16384, std::nullopt, -2.5, -2.5, 0, 2u, 3e-6},
    };
    run.channels = {c};
    return run;
}

// Each of the four phases is tried through PhaseName, so this inverts exactly the names the
// Recorder writes. An unknown name fails the test but still returns Probe, so the caller can carry
// on and report further differences.
autocal::Phase PhaseOf(const std::string &name)
{
    using autocal::Phase;
    for (const Phase phase : {Phase::Probe, Phase::AsFound, Phase::Characterise, Phase::AsLeft})
        if (name == autocal::PhaseName(phase))
            return phase;
    ADD_FAILURE() << "no phase " << name;
    return Phase::Probe;
}

// The test parameter: every StoreTest case runs once on each backend.
enum class Backend
{
    Sqlite,
    Postgres,
};

// A database of the test's own on `GetParam()`, and a connection of its own beside the
// store's to look at the tables or tamper with them.
class StoreTest : public testing::TestWithParam<Backend>
{
protected:
    // The PostgreSQL server is shared by the whole run. When it is reported absent, the case is
    // skipped, not failed; a null server without that flag is a failure. SQLite needs only the
    // temporary folder.
    void SetUp() override
    {
        if (GetParam() == Backend::Postgres) {
            QString why;
            bool absent = false;
            fServer = PgServer::Shared(why, absent);
            if (absent)
                GTEST_SKIP() << why.toStdString();
            ASSERT_NE(fServer, nullptr) << why.toStdString();
            // Static, so the port and start time print once per process rather than once per test.
            static bool told = false;
            if (!told) {
                told = true;
                std::printf("PostgreSQL server on port %d, started in %.1f s\n", fServer->Port(),
                            fServer->StartSeconds());
            }
        } else {
            ASSERT_TRUE(fFolder.isValid());
        }
        NewDatabase();
    }

    // Drops the side connection so the next test's database or folder is not held open by this
    // one.
    void TearDown() override { CloseSide(); }

    // An empty database of the test's own (a SQLite file in a folder not made yet).
    void NewDatabase()
    {
        // The side connection points at the previous database, so it is closed before the target
        // changes. Each call gives a fresh target, so a case loop can start every case on empty
        // records.
        CloseSide();
        if (GetParam() == Backend::Sqlite) {
            fTarget.kind = DatabaseTarget::Sqlite;
            // A new subfolder per call keeps databases from the same fixture apart. The folder is
            // created only when the side connection opens, so Store::Open is exercised on a path
            // whose folder does not exist yet.
            fTarget.sqlitePath = fFolder.filePath(QUuid::createUuid().toString(QUuid::Id128) +
                                                  QStringLiteral("/records.sqlite"));
            return;
        }
        QString name;
        QString why;
        // A fatal failure here returns only from this helper, so the test carries on with the
        // previous fTarget.
        ASSERT_TRUE(fServer->CreateDatabase(name, why)) << why.toStdString();
        fTarget = fServer->Target(name);
    }

    // Does nothing when no side connection was made.
    void CloseSide()
    {
        if (fSide.isEmpty())
            return;
        {
            // The handle is scoped so it is destroyed before removeDatabase. Qt keeps a connection
            // that still has live QSqlDatabase copies and warns about it.
            QSqlDatabase db = QSqlDatabase::database(fSide, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(fSide);
        fSide.clear();
    }

    void OpenStore(Store &store)
    {
        QString error;
        ASSERT_TRUE(store.Open(fTarget, error)) << error.toStdString();
    }

    // The side connection, as the records' owner.
    QSqlDatabase Side()
    {
        if (fSide.isEmpty()) {
            fSide = QStringLiteral("side-") + QUuid::createUuid().toString(QUuid::Id128);
            QSqlDatabase db;
            if (fTarget.kind == DatabaseTarget::Sqlite) {
                QDir().mkpath(QFileInfo(fTarget.sqlitePath).absolutePath());
                db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), fSide);
                db.setDatabaseName(fTarget.sqlitePath);
            } else {
                db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), fSide);
                db.setHostName(fTarget.host);
                db.setPort(fTarget.port);
                db.setUserName(fTarget.user);
                db.setDatabaseName(fTarget.database);
            }
            // A failed open is a non-fatal expectation; the queries that follow then fail with the
            // driver's reason.
            EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        }
        return QSqlDatabase::database(fSide, false);
    }

    // A failing statement is reported with its SQL and the driver's error, and the test goes on.
    void Exec(const QString &sql)
    {
        QSqlQuery q(Side());
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }

    // Every row `sql` gives, its columns joined by '|'.
    std::vector<std::string> Rows(const QString &sql)
    {
        std::vector<std::string> rows;
        QSqlQuery q(Side());
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        while (q.next()) {
            QStringList columns;
            for (int i = 0; i < q.record().count(); ++i)
                columns << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
            rows.push_back(columns.join(QLatin1Char('|')).toStdString());
        }
        return rows;
    }

    // Each backend has its own catalog query. Both are sorted by name, so two lists compare equal
    // whatever order the tables were created in.
    std::vector<std::string> Tables()
    {
        return Rows(fTarget.kind == DatabaseTarget::Sqlite
                        ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"
                                         " ORDER BY name")
                        : QStringLiteral("SELECT table_name FROM information_schema.tables"
                                         " WHERE table_schema = 'public' ORDER BY table_name"));
    }

    // On failure the expectation is recorded and a default RunRecord comes back, so the caller's
    // comparison also fails with a readable difference.
    RunRecord Load(Store &store, const std::string &id)
    {
        RunRecord run;
        QString error;
        EXPECT_TRUE(store.LoadRun(QString::fromStdString(id), run, error)) << error.toStdString();
        return run;
    }

    // fFolder is removed with the fixture together with every SQLite file under it. fServer points
    // at the shared server, which this fixture does not own. fSide is empty whenever no side
    // connection is open.
    QTemporaryDir fFolder;
    PgServer *fServer = nullptr;
    DatabaseTarget fTarget;
    QString fSide;
};

// Gives each parameterised case a readable suffix, e.g. StoreTest/Sqlite instead of a numeric
// index.
std::string BackendName(const testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// A calibration of two channels as the engine reports it, written by the Recorder: the first
// calibrated and passed, the second stopped at its probe check; the run failed after it.
TEST_P(StoreTest, RecordedRunReadsBackPointForPoint)
{
    // The run is written through the Recorder and read back through Store::LoadRun, so the whole
    // path from engine events to database rows is compared field by field.
    Store store;
    OpenStore(store);

    // What the records must read back: the sample run with texts that need quoting, a product
    // ID beyond a signed column, a failed end, and settings other than the sample's. The
    // engine and the front end tell the recorder its parts below.
    RunRecord expected = testsupport::SampleRun();
    // A single quote, a backslash and double quotes check that values are bound or escaped rather
    // than pasted into SQL.
    expected.operatorName = "Ada O'Neil \\ \"night\"";
    // This product id is above the largest signed 32-bit value, so it only round-trips if the
    // column or its reading keeps the full unsigned value.
    expected.productId = 0xFFFF0001u;
    expected.boardName = "Board \"A\" ±";
    expected.meterMaker = "Maker, Inc.";
    expected.meterFirmware = "1.2'3";
    expected.routing = "command:switch --to {channel}";
    expected.method = "two-point";
    expected.tolerance = 0.5;
    expected.decisionRule = autocal::DecisionRule(metrology::Rule::Simple, 0.5);
    expected.settleSeconds = 1.5;
    expected.channelsAsked = {0, 2};
    expected.simulatedBench = true;
    expected.end = "2026-12-16T08:09:01.007Z";
    expected.status = "failed";
    expected.failure = "the meter stopped answering";
    expected.decision = "simple";
    expected.guardBand = "w = 0";
    expected.meterPeriod = "1y";
    // The generic profile and what its choice warned of, the notes kept in their order.
    expected.meterProfile = "generic SCPI";
    expected.meterNotes = {"no profile for the Maker, Inc. MX-9 ±: it is driven with the generic "
                           "SCPI commands",
                           "a second note, kept after the first"};

    // What the front end knows beside the engine.
    RunRecord known;
    known.operatorName = expected.operatorName;
    known.station = expected.station;
    known.softwareVersion = expected.softwareVersion;
    known.temperature = expected.temperature;
    known.meterDue = expected.meterDue;
    known.routing = expected.routing;
    int failures = 0;
    // Every write failure the Recorder reports is counted; the run must finish with none.
    records::Recorder recorder(store, known, [&](const QString &) { ++failures; });

    autocal::Settings settings;
    settings.mode = autocal::Mode::Calibrate;
    settings.range = 1; // ±5V
    settings.channels = {0, 2};
    settings.meterResource = expected.meterResource;
    settings.method = autocal::Method::TwoPoint;
    settings.tolerance = 0.5;
    settings.nplc = 10;
    settings.settle = 1500ms;
    autocal::RunInfo info;
    info.settings = &settings;
    info.board = {expected.boardIndex, expected.productId, expected.boardName, 4, true};
    info.meter = {expected.meterMaker, expected.meterModel, expected.meterSerial,
                  expected.meterFirmware};
    info.meterProfile = &meter::GenericProfile();
    info.meterNotes = expected.meterNotes;
    info.channels = {0, 2};
    info.start = TimeOf(expected.start.c_str());
    recorder.RunStarted(info);
    ASSERT_FALSE(recorder.RunId().empty());

    using autocal::Phase;
    // Several values are chosen for precision: 0.1 + 0.2, -1/3, 1e-300 and 0.0013107200000000001
    // must come back with every bit. Channel 2's single probe point comes after channel 0 has
    // finished.
    const autocal::Point points[] = {
        {0, Phase::Probe, 16384, std::nullopt, -2.5000123, -2.5, -0.16121856},
        {0, Phase::Probe, 49152, std::nullopt, 2.4999, 2.5, 1.31072},
        {0, Phase::AsFound, 0, std::nullopt, -5.000031, -5, -0.4063232},
        {0, Phase::AsFound, 32768, std::nullopt, 0.1 + 0.2, 0, 3932.16},
        {0, Phase::AsFound, 65535, std::nullopt, 4.99984741210937, 4.999847412109375, -1.0 / 3.0},
        {0, Phase::Characterise, 0x051F, 0x051F, -4.8, -4.79996948, 1e-300},
        {0, Phase::AsLeft, 32768, 32771, 1e-7, 0, 0.0013107200000000001},
        {0, Phase::AsLeft, 65535, 65535, 4.9998, 4.999847412109375, -0.62},
        {2, Phase::Probe, 16384, std::nullopt, 0.0001, -2.5, 32769.31072},
    };
    for (const autocal::Point &point : points) {
        recorder.PointMeasured(point);
        // Channel 0 ends right after its eighth point (index 7), so its result is written before
        // channel 2's probe point arrives, as the engine reports them.
        if (&point == &points[7]) {
            autocal::ChannelResult passed;
            passed.channel = 0;
            passed.state = autocal::TableState::NewVerified;
            passed.verdict = autocal::Verdict::Pass;
            passed.worstAsFound = 3932.16;
            passed.worstAsLeft = -0.62;
            passed.ends = autocal::Ends{1234.5678901234, 64321.000000001};
            passed.tableSha256 = std::string(64, 'c');
            recorder.ChannelFinished(passed);
        }
    }
    // Only a failure is set, so the expected record below shows what an otherwise empty result is
    // stored as: table unchanged and not decided.
    autocal::ChannelResult stopped;
    stopped.channel = 2;
    stopped.failure = "the probe did not follow the output";
    recorder.ChannelFinished(stopped);
    autocal::RunResult result;
    result.status = autocal::RunStatus::Failed;
    result.failure = expected.failure;
    result.end = TimeOf(expected.end.c_str());
    recorder.RunFinished(result);
    EXPECT_EQ(failures, 0);

    expected.id = recorder.RunId();
    ChannelRecord first;
    first.channel = 0;
    first.state = "new table, verified";
    first.verdict = "pass";
    first.low = 1234.5678901234;
    first.high = 64321.000000001;
    first.tableSha256 = std::string(64, 'c');
    first.worstAsFound = 3932.16;
    first.worstAsLeft = -0.62;
    ChannelRecord second;
    second.channel = 2;
    second.state = "table unchanged";
    second.verdict = "not decided";
    second.failure = "the probe did not follow the output";
    // The expected points come from the same array, one reading each, so every point the engine
    // sent must be stored under its channel in the order it was sent.
    for (const autocal::Point &p : points)
        (p.channel == 0 ? first : second)
            .points.push_back({p.channel, autocal::PhaseName(p.phase), p.count, p.rawCode,
                               p.volts, p.ideal, p.error, 1u});
    expected.channels = {first, second};

    // The first check reads through the writing Store. The second opens a new Store, so nothing
    // can come from state held in the writer.
    EXPECT_EQ(Describe(Load(store, recorder.RunId())), Describe(expected));
    // Another connection, as another program would read them.
    Store reader;
    OpenStore(reader);
    EXPECT_EQ(Describe(Load(reader, recorder.RunId())), Describe(expected));
}

// The recorder takes the run's figures from the meter's published figures and the settings, and a
// channel's points from the engine's list of them with their uncertainties, rather than from
// those it heard as they were read; a meter without figures leaves the uncertainty empty and
// says why.
TEST_P(StoreTest, RecorderKeepsTheEnginesUncertainties)
{
    // runRow is the seven run columns selected below, joined by '|'. In the no-figures case
    // meter_figures is NULL, while the source text still explains why.
    const struct
    {
        const char *name;
        metrology::Rule rule;
        std::optional<metrology::Accuracy> accuracy;
        const char *source;
        const char *runRow; // meter_range .. guard_band
    } cases[] = {
        {"evaluated, non-binary", metrology::Rule::NonBinary, metrology::Accuracy{0.002, 0.0005},
         "the table's keysight 34461A row",
         "10|±(0.002 % of reading + 0.0005 % of range), 90-day|the table's keysight 34461A row|"
         "90d|2026-10-01|non-binary|w = U"},
        {"no figures, simple", metrology::Rule::Simple, std::nullopt,
         "the table has no 90-day figure for this meter's 10 V range",
         "10|NULL|the table has no 90-day figure for this meter's 10 V range|90d|2026-10-01|"
         "simple|w = 0"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts on empty records, so the single-row query on runs below sees only this
        // case's run.
        NewDatabase();
        Store store;
        OpenStore(store);
        int failures = 0;
        // No front-end fields are given, so operator, station and the rest stay at their defaults.
        records::Recorder recorder(store, {}, [&](const QString &) { ++failures; });
        autocal::Settings settings;
        settings.channels = {3};
        settings.tolerance = 1;
        settings.rule = k.rule;
        settings.period = metrology::Period::Days90;
        settings.meterCalibrated = "2026-10-01";
        autocal::RunInfo info;
        info.settings = &settings;
        info.channels = {3};
        info.start = TimeOf("2026-12-16T10:00:00.000Z");
        info.figures.range = 10;
        info.figures.accuracy = k.accuracy;
        info.figures.source = k.source;
        info.figures.period = metrology::Period::Days90;
        recorder.RunStarted(info);

        // The engine's points, as its channel's end lists them.
        const RunRecord given = WithUncertainty({});
        autocal::ChannelResult result;
        result.channel = 3;
        result.asFoundU = given.channels[0].uAsFound;
        result.asLeftU = given.channels[0].uAsLeft;
        result.tur = given.channels[0].tur;
        for (const PointRecord &p : given.channels[0].points) {
            autocal::Point point{3, PhaseOf(p.phase), p.count, p.rawCode,
                                 p.volts, p.ideal, p.error, *p.readings, p.deviation};
            // The uncertainty is attached only when the meter has figures. The probe point has no
            // U and never gets one, so it is stored without uncertainty in both cases.
            if (p.u && k.accuracy) {
                metrology::PointUncertainty u;
                u.expanded = *p.u;
                u.expandedSteps = *p.uSteps;
                u.coverage = *p.k;
                u.effectiveDof = *p.dof;
                u.typeAEvaluated = p.typeA != "none";
                u.pooledUsed = p.typeA == "pooled";
                point.uncertainty = u;
            }
            // Heard as read: the reading alone, then replaced by the engine's list.
            recorder.PointMeasured({3, point.phase, point.count, point.rawCode, 9, 9, 9});
            result.points.push_back(point);
        }
        recorder.ChannelFinished(result);
        EXPECT_EQ(failures, 0);

        EXPECT_EQ(Rows(QStringLiteral("SELECT meter_range, meter_figures, meter_figures_source,"
                                      " meter_period, meter_calibrated, decision, guard_band"
                                      " FROM runs")),
                  std::vector<std::string>{k.runRow});
        const RunRecord loaded = Load(store, recorder.RunId());
        ASSERT_EQ(loaded.channels.size(), 1u);
        // State, verdict and worst as-found are left unset in the result, so the expected record
        // takes the defaults: table unchanged, not decided, and no worst value.
        ChannelRecord expected = given.channels[0];
        expected.state = "table unchanged";
        expected.verdict = "not decided";
        expected.worstAsFound.reset();
        // Without figures no point keeps U, U in steps, k, degrees of freedom or a Type A label,
        // even where the engine's list had them.
        if (!k.accuracy)
            for (PointRecord &p : expected.points) {
                p.u = p.uSteps = p.k = p.dof = std::nullopt;
                p.typeA.clear();
            }
        EXPECT_EQ(Describe(loaded.channels[0]), Describe(expected));
        EXPECT_EQ(records::UncertaintyEvaluated(loaded), k.accuracy.has_value());
    }
}

// Three runs on two boards about midnight; the newest has no end record.
TEST_P(StoreTest, ListRunsFiltersByBoardAndStartNewestFirst)
{
    // The ids sort in the alphabetical order a, b, c, so an order matching start time rather than
    // id or insertion shows in the expected lists.
    Store store;
    OpenStore(store);
    const std::string a = "a0000000-0000-4000-8000-000000000000";
    const std::string b = "b0000000-0000-4000-8000-000000000000";
    const std::string c = "c0000000-0000-4000-8000-000000000000";
    // Inserted out of start order: b, a, c. Run a starts one millisecond before midnight and b
    // exactly at midnight.
    ASSERT_TRUE(InsertRuns(store, {{b, 2, "2026-12-15T00:00:00.000Z"},
                                   {a, 1, "2026-12-14T23:59:59.999Z"},
                                   {c, 1, "2026-12-16T08:00:00.000Z"}}));
    QString error;
    ASSERT_TRUE(store.InsertChannel(a, ChannelOf(0, 3), error)) << error.toStdString();
    ASSERT_TRUE(store.InsertRunEnd(a, "2026-12-15T00:01:00.000Z", "complete", "", error));
    ASSERT_TRUE(store.InsertRunEnd(b, "2026-12-15T00:00:30.000Z", "aborted", "aborted", error));

    // A since is inclusive and compared in UTC. A bare date means midnight. A time exactly at a
    // run's start keeps it, and one millisecond later drops it. A time without a zone is read as
    // UTC. A +01:00 offset at one o'clock equals midnight UTC, so b stays in. The board filter and
    // the since combine, so board 2 after the last day has nothing.
    const struct
    {
        std::optional<uint32_t> board;
        const char *since;
        std::vector<std::string> ids;
    } cases[] = {
        {std::nullopt, "", {c, b, a}},
        {1, "", {c, a}},
        {7, "", {}},
        {std::nullopt, "2026-12-15", {c, b}},
        {std::nullopt, "2026-12-15T00:00:00Z", {c, b}},
        {std::nullopt, "2026-12-15T00:00:00.001", {c}},
        {std::nullopt, "2026-12-14T23:59:59.999Z", {c, b, a}},
        {std::nullopt, "2026-12-15T01:00:00+01:00", {c, b}},
        {2, "2026-12-16", {}},
        {1, "2026-12-15", {c}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string("board ") + (k.board ? std::to_string(*k.board) : "any") +
                     ", since " + k.since);
        std::vector<RunRecord> runs;
        ASSERT_TRUE(store.ListRuns({k.board, QString::fromLatin1(k.since)}, runs, error))
            << error.toStdString();
        std::vector<std::string> ids;
        for (const RunRecord &run : runs)
            ids.push_back(run.id);
        EXPECT_EQ(ids, k.ids);
    }

    // An empty filter lists all three runs, newest first.
    std::vector<RunRecord> runs;
    ASSERT_TRUE(store.ListRuns({}, runs, error));
    ASSERT_EQ(runs.size(), 3u);
    // Run c has no end row, so it lists as interrupted with an empty end. This status is derived
    // when read, not stored.
    EXPECT_EQ(runs[0].status, records::StatusInterrupted);
    EXPECT_EQ(runs[0].end, "");
    EXPECT_EQ(runs[1].status, "aborted");
    EXPECT_EQ(runs[1].failure, "aborted");
    EXPECT_EQ(runs[2].status, "complete");
    EXPECT_EQ(runs[2].end, "2026-12-15T00:01:00.000Z");
    EXPECT_TRUE(runs[2].channels.empty()) << "a list is of runs alone";

    // A since that is neither a date nor a date and time fails with an error quoting it, rather
    // than listing everything.
    EXPECT_FALSE(store.ListRuns({std::nullopt, QStringLiteral("yesterday")}, runs, error));
    EXPECT_EQ(error.toStdString(),
              "\"yesterday\" is not a UTC date (YYYY-MM-DD) or date and time "
              "(YYYY-MM-DDTHH:MM:SS)");
}

// Writing more of a run adds to it; what was written stays as it was, and nothing is written
// twice over.
TEST_P(StoreTest, WritesOnlyAddToTheRecords)
{
    // The run's start and first channel are read back as `before`, to be compared after further
    // writes and refused ones.
    Store store;
    OpenStore(store);
    const std::string id = records::NewRunId();
    QString error;
    ASSERT_TRUE(store.InsertRun(StartOf(id, 4, "2026-12-16T09:00:00.000Z"), error));
    ASSERT_TRUE(store.InsertChannel(id, ChannelOf(0, 4), error)) << error.toStdString();
    const RunRecord before = Load(store, id);
    ASSERT_EQ(before.channels.size(), 1u);

    ASSERT_TRUE(store.InsertChannel(id, ChannelOf(1, 2), error)) << error.toStdString();
    ASSERT_TRUE(store.InsertRunEnd(id, "2026-12-16T09:05:00.000Z", "complete", "", error));
    RunRecord after = Load(store, id);
    ASSERT_EQ(after.channels.size(), 2u);
    EXPECT_EQ(Describe(after.channels[1]), Describe(ChannelOf(1, 2)));

    // The same run again, or a second end: refused, the first kept.
    RunRecord again = StartOf(id, 9, "2030-01-01T00:00:00.000Z");
    EXPECT_FALSE(store.InsertRun(again, error));
    EXPECT_FALSE(store.InsertRunEnd(id, "2026-12-16T10:00:00.000Z", "aborted", "late", error));
    // A channel of a run that was never started.
    EXPECT_FALSE(store.InsertChannel(records::NewRunId(), ChannelOf(3, 1), error));

    // Removing what was added after `before` (the second channel, the end, and the status back to
    // interrupted) must give exactly the text read before, so the first rows were not rewritten.
    RunRecord reread = Load(store, id);
    EXPECT_EQ(reread.end, "2026-12-16T09:05:00.000Z");
    EXPECT_EQ(reread.status, "complete");
    reread.channels.pop_back();
    reread.end.clear();
    reread.status = records::StatusInterrupted;
    EXPECT_EQ(Describe(reread), Describe(before));
    // 4 points from channel 0 plus 2 from channel 1 make 6. The refused channel of the unstarted
    // run must have left none behind.
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM points")), std::vector<std::string>{"6"});
}

TEST_P(StoreTest, LoadsByAUniquePrefixOfTheId)
{
    Store store;
    OpenStore(store);
    const std::string one = "aaaaaaaa-0000-4000-8000-000000000001";
    const std::string two = "aaaaaaaa-0000-4000-8000-000000000002";
    const std::string other = "bbbbbbbb-1111-4000-8000-000000000003";
    const char *at = "2026-12-16T09:00:00.000Z";
    // All three share the start time, so only the id decides which run is loaded.
    ASSERT_TRUE(InsertRuns(store, {{one, 0, at}, {two, 0, at}, {other, 0, at}}));
    QString error;
    ASSERT_TRUE(store.InsertChannel(other, ChannelOf(5, 2), error));

    // Error texts name the database as DescribeDatabase gives it, so the expected strings are
    // built from the same call.
    const QString target = records::DescribeDatabase(fTarget);
    // Surrounding spaces are trimmed and letter case is ignored. Fewer than 8 characters are
    // refused before any lookup. A prefix matching two runs lists both and asks for more. '%' and
    // '_' are SQL LIKE wildcards, and here they must match only themselves: "aaaaaaa%" and
    // "aaaaaaa_-0000" find no run, although both would match the aaaaaaaa runs as patterns.
    const struct
    {
        const char *given;
        std::string id;    // loaded, or
        std::string error; // the error
    } cases[] = {
        {"bbbbbbbb", other, ""},
        {" BBBBBBBB-1111 ", other, ""},
        {"aaaaaaaa-0000-4000-8000-000000000002", two, ""},
        {"aaaaaaaa-0000",
         "",
         "the run id aaaaaaaa-0000 is ambiguous in " + target.toStdString() + ": it begins 2 runs (" +
             one + ", " + two + "); give more of it"},
        {"bbbbbbb", "", "a run is named by its id or by its first 8 characters or more, not \"bbbbbbb\""},
        {"cccccccc", "", "no run cccccccc in " + target.toStdString()},
        {"aaaaaaa%", "", "no run aaaaaaa% in " + target.toStdString()},
        {"aaaaaaa_-0000", "", "no run aaaaaaa_-0000 in " + target.toStdString()},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.given);
        RunRecord run;
        QString error;
        const bool loaded = store.LoadRun(QString::fromLatin1(k.given), run, error);
        if (k.id.empty()) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(error.toStdString(), k.error);
        } else {
            ASSERT_TRUE(loaded) << error.toStdString();
            EXPECT_EQ(run.id, k.id);
        }
    }
    // A prefix load must bring the channels too, not only the run row.
    RunRecord run;
    ASSERT_TRUE(store.LoadRun(QStringLiteral("bbbbbbbb"), run, error));
    ASSERT_EQ(run.channels.size(), 1u);
    EXPECT_EQ(Describe(run.channels[0]), Describe(ChannelOf(5, 2)));
}

// Records the program cannot keep are left exactly as they were.
TEST_P(StoreTest, RefusesRecordsItDoesNotKnowAndChangesNothing)
{
    // error is a QString pattern whose %1 is filled with the target's description. The first case
    // bumps the schema version of real records above 4. The second adds an unknown table to an
    // empty database.
    const struct
    {
        const char *name;
        bool records; // the records set up first
        const char *tamper;
        std::string error; // after the target's description
    } cases[] = {
        {"newer schema", true, "INSERT INTO schema_info (version) VALUES (5)",
         "the records in %1 have schema version 5; this program knows up to 4"},
        {"another program's tables", false, "CREATE TABLE parts (name TEXT)",
         "cannot use %1: it holds tables that are not harlune-cal records (parts)"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        NewDatabase();
        // The Store is opened and dropped at once, just to lay down the current schema before the
        // tampering.
        if (k.records) {
            Store store;
            OpenStore(store);
        }
        Exec(QString::fromLatin1(k.tamper));
        // The tables, versions and, for SQLite, the file's exact bytes are taken before the
        // refused Open, to show afterwards that it changed nothing.
        const std::vector<std::string> tables = Tables();
        const std::vector<std::string> versions =
            k.records ? Rows(QStringLiteral("SELECT version FROM schema_info ORDER BY version"))
                      : std::vector<std::string>{};
        const QByteArray bytes =
            fTarget.kind == DatabaseTarget::Sqlite ? ReadBytes(fTarget.sqlitePath) : QByteArray();

        Store store;
        QString error;
        // Open must fail, leave the Store closed, and leave every table, version row and byte as
        // it was.
        EXPECT_FALSE(store.Open(fTarget, error));
        EXPECT_EQ(error, QString::fromStdString(k.error).arg(records::DescribeDatabase(fTarget)));
        EXPECT_FALSE(store.IsOpen());
        EXPECT_EQ(Tables(), tables);
        if (k.records) {
            EXPECT_EQ(Rows(QStringLiteral("SELECT version FROM schema_info ORDER BY version")),
                      versions);
        }
        if (fTarget.kind == DatabaseTarget::Sqlite) {
            EXPECT_EQ(ReadBytes(fTarget.sqlitePath), bytes);
        }
    }
}

// Records as the first version of the program made them, frozen here: its tables, and a run
// with a channel, a point and its end, written before the records kept the bench.
const char *const kVersion1Records[] = {
    "CREATE TABLE schema_info (version INTEGER NOT NULL)",
    "CREATE TABLE runs ("
    " id TEXT PRIMARY KEY, mode TEXT NOT NULL, started_at TEXT NOT NULL, operator TEXT NOT NULL,"
    " station TEXT NOT NULL, software_version TEXT NOT NULL, temperature DOUBLE PRECISION,"
    " board_index BIGINT NOT NULL, product_id BIGINT NOT NULL, board_name TEXT NOT NULL,"
    " range_name TEXT NOT NULL, range_minimum DOUBLE PRECISION NOT NULL,"
    " range_full_scale DOUBLE PRECISION NOT NULL, meter_resource TEXT NOT NULL,"
    " meter_maker TEXT NOT NULL, meter_model TEXT NOT NULL, meter_serial TEXT NOT NULL,"
    " meter_firmware TEXT NOT NULL, meter_due TEXT, routing TEXT NOT NULL, method TEXT NOT NULL,"
    " tolerance DOUBLE PRECISION NOT NULL, decision_rule TEXT NOT NULL,"
    " nplc DOUBLE PRECISION NOT NULL, settle_seconds DOUBLE PRECISION NOT NULL,"
    " channels_asked TEXT NOT NULL)",
    "CREATE TABLE run_ends (run_id TEXT PRIMARY KEY REFERENCES runs (id),"
    " ended_at TEXT NOT NULL, status TEXT NOT NULL, failure TEXT NOT NULL)",
    "CREATE TABLE channel_results (id TEXT PRIMARY KEY, run_id TEXT NOT NULL REFERENCES runs (id),"
    " channel BIGINT NOT NULL, state TEXT NOT NULL, verdict TEXT NOT NULL, low DOUBLE PRECISION,"
    " high DOUBLE PRECISION, table_sha256 TEXT NOT NULL, worst_as_found DOUBLE PRECISION,"
    " worst_as_left DOUBLE PRECISION, failure TEXT NOT NULL)",
    "CREATE TABLE points (id TEXT PRIMARY KEY, run_id TEXT NOT NULL REFERENCES runs (id),"
    " channel BIGINT NOT NULL, seq INTEGER NOT NULL, phase TEXT NOT NULL, count INTEGER NOT NULL,"
    " raw_code INTEGER, volts DOUBLE PRECISION NOT NULL, ideal DOUBLE PRECISION NOT NULL,"
    " error DOUBLE PRECISION NOT NULL)",
    "CREATE INDEX runs_started_at ON runs (started_at)",
    "CREATE INDEX channel_results_run_id ON channel_results (run_id)",
    "CREATE INDEX points_run_id ON points (run_id, channel, seq)",
    "INSERT INTO schema_info (version) VALUES (1)",
    "INSERT INTO runs VALUES ('0dd00000-0000-4000-8000-000000000001', 'calibrate',"
    " '2026-06-01T09:00:00.000Z', 'Bea', 'bench-2', 'harlune-cal 0.1.0', 21.5, 1, 32886,"
    " 'Old board', '0-10V', 0, 10, 'tcp:192.0.2.7:5025', 'Maker', 'M1', 'SN-1', '1.0',"
    " '2027-01-31', 'scanner', 'two-point', 0.5, 'rule', 10, 1.5, '0')",
    "INSERT INTO channel_results VALUES ('0dd00000-0000-4000-8000-0000000000c0',"
    " '0dd00000-0000-4000-8000-000000000001', 0, 'new table, verified', 'pass', 2046.5,"
    " 63489.25, '', -12.5, 0.25, '')",
    "INSERT INTO points VALUES ('0dd00000-0000-4000-8000-0000000000f0',"
    " '0dd00000-0000-4000-8000-000000000001', 0, 0, 'as-left', 65535, 63489, 9.75, 10, -0.125)",
    "INSERT INTO run_ends VALUES ('0dd00000-0000-4000-8000-000000000001',"
    " '2026-06-01T09:05:00.000Z', 'complete', '')",
};

// Records as the second version made them: the first version's, with the bench kept.
const char *const kVersion2Steps[] = {
    "ALTER TABLE runs ADD COLUMN simulated_bench INTEGER",
    "UPDATE runs SET simulated_bench = 1",
    "INSERT INTO schema_info (version) VALUES (2)",
};

// Records of the first and second versions are brought up to this program's schema once and
// read as they did: their bench as it was kept ("not recorded" before the second), their
// uncertainty not evaluated and their rule simple. A run recorded after keeps its bench and
// every figure of its uncertainty.
TEST_P(StoreTest, RecordsOfEarlierVersionsAreUpgradedAndReadTheSame)
{
    // The start fields of StartOf (operator, station, software, range, meter, rule, channels)
    // and the rest as the rows of kVersion1Records hold them.
    RunRecord old = StartOf("0dd00000-0000-4000-8000-000000000001", 1, "2026-06-01T09:00:00.000Z");
    // These values mirror the INSERTs of kVersion1Records column for column, so the upgraded run
    // must read back to exactly this record.
    old.mode = "calibrate";
    old.end = "2026-06-01T09:05:00.000Z";
    old.status = "complete";
    old.temperature = 21.5;
    old.productId = 0x8076;
    old.boardName = "Old board";
    old.meterMaker = "Maker";
    old.meterModel = "M1";
    old.meterSerial = "SN-1";
    old.meterFirmware = "1.0";
    old.meterDue = "2027-01-31";
    old.routing = "scanner";
    old.method = "two-point";
    old.tolerance = 0.5;
    old.nplc = 10;
    old.settleSeconds = 1.5;
    ChannelRecord channel;
    channel.channel = 0;
    channel.state = "new table, verified";
    channel.verdict = "pass";
    channel.low = 2046.5;
    channel.high = 63489.25;
    channel.worstAsFound = -12.5;
    channel.worstAsLeft = 0.25;
    // The single as-left point, with raw code 63489; readings and every uncertainty field stay
    // empty, as in a version 1 row.
    channel.points = {{0, "as-left", 65535, 63489, 9.75, 10, -0.125}};
    old.channels = {channel};

    // bench is what the old run should read back as. benchKept is the raw simulated_bench value:
    // NULL after version 1 and 1 after version 2's UPDATE.
    const struct
    {
        const char *name;
        int version;
        std::optional<bool> bench; // the old run's
        const char *benchText;
        const char *benchKept; // as the column keeps it
    } cases[] = {
        {"version 1", 1, std::nullopt, "bench not recorded", "NULL"},
        {"version 2", 2, true, "simulated bench", "1"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        NewDatabase();
        // The old schema is written through the side connection before any Store opens this
        // database, so the Store meets version 1 or 2 records.
        for (const char *statement : kVersion1Records)
            Exec(QString::fromLatin1(statement));
        if (k.version == 2)
            for (const char *statement : kVersion2Steps)
                Exec(QString::fromLatin1(statement));
        old.simulatedBench = k.bench;

        // The first Open upgrades. The second must find the records current and change nothing. In
        // both cases schema_info holds one row per version, 1 to 4, and the old run reads the
        // same.
        for (int open = 0; open < 2; ++open) {
            SCOPED_TRACE(open == 0 ? "upgraded" : "opened again");
            Store store;
            OpenStore(store);
            EXPECT_EQ(Rows(QStringLiteral("SELECT version FROM schema_info ORDER BY version")),
                      (std::vector<std::string>{"1", "2", "3", "4"}));
            const RunRecord loaded = Load(store, old.id);
            EXPECT_EQ(Describe(loaded), Describe(old));
            EXPECT_FALSE(records::UncertaintyEvaluated(loaded));
            EXPECT_EQ(records::DecisionText(loaded), "simple");
            std::vector<RunRecord> runs;
            QString error;
            ASSERT_TRUE(store.ListRuns({}, runs, error)) << error.toStdString();
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(std::string(records::BenchText(runs[0])), k.benchText);
            EXPECT_EQ(records::DecisionText(runs[0]), "simple");
        }

        // After the upgrade, new runs must keep every field the upgrade added: a simulated and a
        // real bench, and the full uncertainty.
        Store store;
        OpenStore(store);
        for (const bool simulated : {true, false}) {
            RunRecord run =
                WithUncertainty(StartOf(records::NewRunId(), 2, "2026-12-16T09:00:00.000Z"));
            run.simulatedBench = simulated;
            run.status = records::StatusInterrupted;
            QString error;
            ASSERT_TRUE(store.InsertRun(run, error)) << error.toStdString();
            ASSERT_TRUE(store.InsertChannel(run.id, run.channels[0], error))
                << error.toStdString();
            EXPECT_EQ(Describe(Load(store, run.id)), Describe(run));
        }
        // Row order is not specified, so both lists are sorted. The two new runs give 0 and 1, and
        // the old run gives NULL or 1 as the case kept it.
        std::vector<std::string> kept = Rows(QStringLiteral("SELECT simulated_bench FROM runs"));
        std::sort(kept.begin(), kept.end());
        std::vector<std::string> expected = {"0", "1", k.benchKept};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected);
    }
}

// What the new columns hold: an infinite number of degrees of freedom as NULL, a missing
// figure as NULL, never 0 or ''.
TEST_P(StoreTest, UncertaintyColumnsKeepInfinityAndMissingAsNull)
{
    // The run is recorded in the same way as the new runs in the upgrade test, but without the
    // calibration date, so a missing text figure must become NULL.
    Store store;
    OpenStore(store);
    RunRecord run = WithUncertainty(StartOf(records::NewRunId(), 2, "2026-12-16T09:00:00.000Z"));
    run.meterCalibrated.clear();
    QString error;
    ASSERT_TRUE(store.InsertRun(run, error)) << error.toStdString();
    ASSERT_TRUE(store.InsertChannel(run.id, run.channels[0], error)) << error.toStdString();
    // The as-left point's infinite degrees of freedom are stored as NULL. The probe point has no
    // U, so every uncertainty column is NULL and its Type A is NULL, not an empty string.
    EXPECT_EQ(Rows(QStringLiteral("SELECT phase, readings, deviation, u_steps, k, dof, type_a"
                                  " FROM points ORDER BY seq")),
              (std::vector<std::string>{"as-found|1|NULL|1.5137|2.0312|61.25|pooled",
                                        "characterise|3|1.25e-05|1.4418|2.87|4.125|repeated",
                                        "as-left|1|NULL|1.4981|2|NULL|none",
                                        "probe|2|3e-06|NULL|NULL|NULL|NULL"}));
    EXPECT_EQ(Rows(QStringLiteral("SELECT meter_range, meter_period, meter_calibrated, decision,"
                                  " guard_band, u_as_found FROM runs r JOIN channel_results c"
                                  " ON c.run_id = r.id")),
              std::vector<std::string>{"10|1y|NULL|non-binary|w = U|1.5137"});
}

// A write that fails is told once, with the reason; the channel's half-written rows go, and
// the run writes nothing more, so it shows as interrupted.
TEST_P(StoreTest, AFailedWriteIsToldOnceAndLeavesNoHalfChannel)
{
    // Every failure text is kept, so both the count and the wording can be checked.
    Store store;
    OpenStore(store);
    std::vector<QString> failures;
    records::Recorder recorder(store, {}, [&](const QString &why) { failures.push_back(why); });
    autocal::Settings settings;
    autocal::RunInfo info;
    info.settings = &settings;
    info.channels = {0, 1};
    info.start = TimeOf("2026-12-16T10:00:00.000Z");
    recorder.RunStarted(info);
    ASSERT_TRUE(failures.empty());

    // Another program takes the points table away.
    Exec(QStringLiteral("DROP TABLE points"));
    // The point is only held by the Recorder. The missing table shows when ChannelFinished writes
    // the channel.
    recorder.PointMeasured({0, autocal::Phase::Probe, 100, std::nullopt, 1, 1, 0});
    autocal::ChannelResult channel;
    channel.channel = 0;
    recorder.ChannelFinished(channel);
    ASSERT_EQ(failures.size(), 1u);
    // The reason begins with the channel number and the database's description; the driver's text
    // may follow.
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("cannot write channel 0 of the run to ") +
                                       records::DescribeDatabase(fTarget)))
        << failures[0].toStdString();
    // Failed() stays set, and the failure callback is not called again afterwards.
    EXPECT_TRUE(recorder.Failed());

    // With the Recorder failed, neither the second channel nor the run's end are written. So the
    // failure count stays at one, and no channel result or end row exists. The run then lists as
    // interrupted.
    channel.channel = 1;
    recorder.ChannelFinished(channel);
    recorder.RunFinished({});
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM channel_results")),
              std::vector<std::string>{"0"});
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM run_ends")), std::vector<std::string>{"0"});
}

// The engine tells RunFinished alone when the run could not start (no board, no meter).
TEST_P(StoreTest, ARunThatNeverStartedLeavesNoRecord)
{
    // RunFinished arrives without RunStarted, as it does for a run that could not start.
    Store store;
    OpenStore(store);
    int failures = 0;
    records::Recorder recorder(store, {}, [&](const QString &) { ++failures; });
    autocal::RunResult result;
    result.failure = "no board 3";
    recorder.RunFinished(result);
    // No id is made and nothing is written, and this is not reported as a failure.
    EXPECT_TRUE(recorder.RunId().empty());
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM runs")), std::vector<std::string>{"0"});
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM run_ends")), std::vector<std::string>{"0"});
}

// Two stations at once on empty records: both set the schema up (once), then each writes its
// runs; every row of both is there.
TEST_P(StoreTest, TwoWritersAtOnceLoseNothing)
{
    // 12 runs × 3 channels × 15 points per writer. The last point's count, 14 × 4096, still fits
    // ChannelOf's 16-bit count.
    constexpr int kRuns = 12;
    constexpr int kChannels = 3;
    constexpr int kPoints = 15;
    // Both threads wait here and then open at the same moment on an empty database, so both try to
    // set up the schema at once.
    std::barrier start(2);
    std::vector<std::string> errors[2];
    std::vector<std::string> ids[2];
    // Each thread has its own Store and never shares a connection. Errors are collected per writer
    // rather than asserted, since gtest assertions are meant for the main thread.
    auto write = [&](int writer) {
        Store store;
        start.arrive_and_wait();
        QString error;
        if (!store.Open(fTarget, error)) {
            errors[writer].push_back(error.toStdString());
            return;
        }
        for (int r = 0; r < kRuns; ++r) {
            const std::string id = records::NewRunId();
            ids[writer].push_back(id);
            // The minute comes from r and the last millisecond digit from the writer. For r = 3
            // and writer 1, for example, the time part is 11:13:00.001Z, so the two writers' runs
            // never share a start time.
            const std::string at = "2026-12-16T11:" + std::to_string(10 + r) + ":00.00" +
                                   std::to_string(writer) + "Z";
            if (!store.InsertRun(StartOf(id, uint32_t(writer), at), error))
                errors[writer].push_back(error.toStdString());
            for (int c = 0; c < kChannels; ++c)
                if (!store.InsertChannel(id, ChannelOf(uint32_t(c), kPoints), error))
                    errors[writer].push_back(error.toStdString());
            if (!store.InsertRunEnd(id, at, "complete", "", error))
                errors[writer].push_back(error.toStdString());
        }
    };
    std::thread first(write, 0);
    std::thread second(write, 1);
    first.join();
    second.join();
    // The streamed message is evaluated only when the expectation fails, so front() is called only
    // on a non-empty vector.
    EXPECT_TRUE(errors[0].empty()) << errors[0].front();
    EXPECT_TRUE(errors[1].empty()) << errors[1].front();

    Store reader;
    OpenStore(reader);
    for (uint32_t writer : {0u, 1u}) {
        std::vector<RunRecord> runs;
        QString error;
        // Each writer recorded its runs under its own index as the board number, so the board
        // filter separates them.
        ASSERT_TRUE(reader.ListRuns({writer, {}}, runs, error)) << error.toStdString();
        EXPECT_EQ(runs.size(), size_t(kRuns));
        for (const std::string &id : ids[writer]) {
            const RunRecord run = Load(reader, id);
            EXPECT_EQ(run.status, "complete");
            ASSERT_EQ(run.channels.size(), size_t(kChannels));
            for (int c = 0; c < kChannels; ++c)
                EXPECT_EQ(Describe(run.channels[size_t(c)]), Describe(ChannelOf(uint32_t(c), kPoints)));
        }
    }
    // Both writers set the schema up, yet each version appears once.
    EXPECT_EQ(Rows(QStringLiteral("SELECT version FROM schema_info ORDER BY version")),
              (std::vector<std::string>{"1", "2", "3", "4"}));
}

// Every StoreTest case runs once on each backend, with the name suffix from BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName);

// A file that is not a database is refused and left byte for byte as it was.
TEST(SqliteFile, NotADatabaseIsRefusedAndLeftAlone)
{
    // Stand-alone tests, outside the fixture, since they need no database of their own.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray binary(4096, '\0');
    // (i * 131 + 7) & 0xFF gives a fixed byte pattern that is not text, so the binary case differs
    // from the text file.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131 + 7) & 0xFF);
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"notes.txt", QByteArray("Board 3 calibrated on Tuesday.\n").repeated(40)},
        {"table.bin", binary},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const QString path = folder.filePath(QString::fromLatin1(k.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(k.bytes);
        file.close();

        DatabaseTarget target;
        target.sqlitePath = path;
        Store store;
        QString error;
        EXPECT_FALSE(store.Open(target, error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("cannot read SQLite file %1: it is not a "
                                                    "SQLite database (")
                                         .arg(QDir::toNativeSeparators(path))))
            << error.toStdString();
        EXPECT_EQ(ReadBytes(path), k.bytes);
        // SQLite writes a file of this name beside the database when it starts a write
        // transaction. Its absence shows Open tried no write on a file it refused.
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
    }
}

// A login PostgreSQL refuses: the error names the database, never the password tried.
TEST(PostgresLogin, RefusedLoginNamesTheTargetNotThePassword)
{
    // Shares the fixture's PostgreSQL server; it is skipped in the same way when the server is
    // absent.
    QString why;
    bool absent = false;
    PgServer *server = PgServer::Shared(why, absent);
    if (absent)
        GTEST_SKIP() << why.toStdString();
    ASSERT_NE(server, nullptr) << why.toStdString();
    QString database;
    ASSERT_TRUE(server->CreateDatabase(database, why)) << why.toStdString();

    // The password reaches the connection through PGPASSWORD, which libpq reads. The old value is
    // kept and restored after the cases, so other tests keep their login.
    const QByteArray kept = qgetenv("PGPASSWORD");
    const struct
    {
        const char *name;
        QString user;
        QString password;
    } cases[] = {
        {"wrong password", QString::fromLatin1(PgServer::Role), QStringLiteral("Wrong-Secret-4417")},
        {"no such role", QStringLiteral("nobody_here"), server->Password()},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        qputenv("PGPASSWORD", k.password.toUtf8());
        const DatabaseTarget target = server->Target(database, k.user);
        Store store;
        QString error;
        EXPECT_FALSE(store.Open(target, error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("cannot open ") + records::DescribeDatabase(target) +
                                     QStringLiteral(": ")))
            << error.toStdString();
        // Both a wrong password and an unknown role must give the server's authentication failure
        // on one line, prefixed with the target, and must never contain the password that was
        // tried.
        EXPECT_TRUE(error.contains(QStringLiteral("password authentication failed")))
            << error.toStdString();
        EXPECT_FALSE(error.contains(k.password)) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << error.toStdString();
    }
    qputenv("PGPASSWORD", kept);

    // And with the right one, in.
    Store store;
    QString error;
    // With PGPASSWORD restored and the default role, the same database opens, so the refusals
    // above came only from the credentials.
    EXPECT_TRUE(store.Open(server->Target(database), error)) << error.toStdString();
}

} // namespace
