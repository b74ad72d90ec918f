// The run session on the simulated bench (the device library bound as the programs bind it)
// against the simulated meter, a real `pellux-sim meter` process, its records in an SQLite
// file of the test's own.
#include "tests/support/AppEnvironment.h"
#include "tests/simulator/MeterProcess.h"
#include "session/RunSession.h"
#include "tests/simulator/SimTestSupport.h"
#include "records/Store.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <filesystem>
#include <memory>

namespace {

using namespace std::chrono_literals;
using simtest::SetEnv;

testing::Environment *const gEnvironment =
    testing::AddGlobalTestEnvironment(new testsupport::AppEnvironment("session_test"));

// What the caller's observer saw, and a step of the test's own at a point.
struct Watcher : autocal::Observer
{
    std::string tableFolder; // as the run was given it
    bool folderExisted = false;
    int points = 0;
    std::function<void()> atFirstPoint;

    void RunStarted(const autocal::RunInfo &info) override
    {
        tableFolder = info.settings->tableFolder;
        folderExisted = std::filesystem::is_directory(tableFolder);
    }
    void PointMeasured(const autocal::Point &) override
    {
        if (points++ == 0 && atFirstPoint)
            atFirstPoint();
    }
};

class Session : public simtest::BenchFixture
{
protected:
    void SetUp() override
    {
        simtest::BenchFixture::SetUp();
        SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
        SetEnv("PELLUX_SIM_LOG", (Folder() / "calls.log").string());
        fMeter = std::make_unique<simtest::MeterProcess>(
            PELLUX_SIM_PATH, std::vector<std::string>{"--listen", "127.0.0.1:0", "--time-scale", "0"});
    }

    QString RecordsFile() const { return QString::fromStdString((Folder() / "records.sqlite").string()); }

    // A verification of channel 0 of board 0, 0-5V, three points, into RecordsFile().
    session::Request Verification() const
    {
        session::Request r;
        r.settings.mode = autocal::Mode::Verify;
        r.settings.board = 0;
        r.settings.range = 0;
        r.settings.channels = {0};
        r.settings.sweepPoints = 3;
        r.settings.settle = 0ms;
        r.settings.pointSettle = 0ms;
        r.settings.meterResource = fMeter->TcpResource();
        r.known.operatorName = "A. Technician";
        r.known.routing = "scanner";
        r.database.kind = records::DatabaseTarget::Sqlite;
        r.database.sqlitePath = RecordsFile();
        return r;
    }

    records::RunRecord Load(const std::string &id) const
    {
        records::Store store;
        records::RunRecord run;
        QString error;
        EXPECT_TRUE(store.Open(Verification().database, error)) << error.toStdString();
        EXPECT_TRUE(store.LoadRun(QString::fromStdString(id), run, error)) << error.toStdString();
        return run;
    }

    std::string Log() const { return simtest::ReadWholeFile(Folder() / "calls.log"); }

    std::unique_ptr<simtest::MeterProcess> fMeter;
};

// The run is recorded with the fields the session fills in beside the caller's, and its table
// folder is there during the run and gone after it.
TEST_F(Session, RecordsTheRunAndRemovesItsTableFolder)
{
    Watcher watcher;
    session::Hooks hooks;
    hooks.observer = &watcher;
    const auto outcome = session::Run(Verification(), hooks);
    ASSERT_TRUE(outcome) << outcome.Reason();
    EXPECT_EQ(outcome->result.status, autocal::RunStatus::Complete) << outcome->result.failure;
    EXPECT_TRUE(outcome->recordFailure.empty()) << outcome->recordFailure;
    EXPECT_TRUE(outcome->warnings.empty());
    EXPECT_GT(watcher.points, 0);
    EXPECT_TRUE(watcher.folderExisted);
    EXPECT_FALSE(watcher.tableFolder.empty());
    EXPECT_FALSE(std::filesystem::exists(watcher.tableFolder));

    ASSERT_FALSE(outcome->runId.empty());
    const records::RunRecord run = Load(outcome->runId);
    EXPECT_EQ(run.mode, "verify");
    EXPECT_EQ(run.status, "complete");
    EXPECT_EQ(run.operatorName, "A. Technician");
    EXPECT_EQ(run.routing, "scanner");
    EXPECT_EQ(run.softwareVersion, session::Software());
    EXPECT_TRUE(run.softwareVersion.starts_with("harlune-cal ")) << run.softwareVersion;
    EXPECT_EQ(run.station, session::Station());
    EXPECT_EQ(run.meterResource, fMeter->TcpResource());
    EXPECT_EQ(run.meterModel, "SIM-DMM6");
    ASSERT_EQ(run.channels.size(), 1u);
    EXPECT_EQ(run.channels[0].channel, 0u);
}

// A record that cannot be written stops the run: another program takes the points' table
// away during the first channel, and the second channel stops as it starts.
TEST_F(Session, ARecordThatCannotBeWrittenStopsTheRun)
{
    session::Request request = Verification();
    request.settings.channels = {0, 1};
    Watcher watcher;
    watcher.atFirstPoint = [this] {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                       QStringLiteral("other"));
        other.setDatabaseName(RecordsFile());
        ASSERT_TRUE(other.open());
        QSqlQuery(QStringLiteral("DROP TABLE points"), other).exec();
        other.close();
    };
    session::Hooks hooks;
    hooks.observer = &watcher;
    const auto outcome = session::Run(request, hooks);
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    ASSERT_TRUE(outcome) << outcome.Reason();
    EXPECT_TRUE(outcome->recordFailure.starts_with("records: cannot write channel 0 of the run"))
        << outcome->recordFailure;
    EXPECT_EQ(outcome->result.status, autocal::RunStatus::Aborted);
    // The second channel stops at its start, undecided.
    ASSERT_EQ(outcome->result.channels.size(), 2u);
    EXPECT_EQ(outcome->result.channels[1].channel, 1u);
    EXPECT_EQ(outcome->result.channels[1].verdict, autocal::Verdict::None);
    EXPECT_EQ(outcome->result.channels[1].failure, "aborted");
    EXPECT_TRUE(outcome->result.notStarted.empty());
    EXPECT_FALSE(outcome->runId.empty());
    EXPECT_FALSE(std::filesystem::exists(watcher.tableFolder));
}

// Records that cannot be opened refuse the run before anything reaches the board.
TEST_F(Session, RecordsThatCannotBeOpenedRefuseTheRun)
{
    session::Request request = Verification();
    std::filesystem::create_directories(Folder() / "records.sqlite");
    Watcher watcher;
    session::Hooks hooks;
    hooks.observer = &watcher;
    bool ran = false;
    hooks.run = [&ran](autocal::Calibration &c) {
        ran = true;
        return c.Run();
    };
    const auto outcome = session::Run(request, hooks);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.Reason().starts_with("records: ")) << outcome.Reason();
    EXPECT_FALSE(ran);
    EXPECT_EQ(Log().find("DAC"), std::string::npos) << Log();
}

// A lapsed due date is told before the run starts, through the caller's hook, and returned.
TEST_F(Session, ALapsedMeterDueDateIsWarnedOfBeforeTheRun)
{
    session::Request request = Verification();
    request.known.meterDue = "2001-02-03";
    std::vector<std::string> told;
    bool runStartedAfterWarning = false;
    session::Hooks hooks;
    hooks.warn = [&told](const std::string &w) { told.push_back(w); };
    hooks.run = [&](autocal::Calibration &c) {
        runStartedAfterWarning = !told.empty();
        return c.Run();
    };
    const auto outcome = session::Run(request, hooks);
    ASSERT_TRUE(outcome) << outcome.Reason();
    const std::vector<std::string> expected{
        "warning: the meter's calibration was due on 2001-02-03, before today"};
    EXPECT_EQ(told, expected);
    EXPECT_EQ(outcome->warnings, expected);
    EXPECT_TRUE(runStartedAfterWarning);
    EXPECT_EQ(Load(outcome->runId).meterDue, "2001-02-03");
}

struct DueCase
{
    const char *name;
    const char *due;
    bool warned;
};

class DueDate : public testing::TestWithParam<DueCase>
{
};

TEST_P(DueDate, IsWarnedOfOnlyWhenItHasPassed)
{
    records::RunRecord known;
    known.meterDue = GetParam().due;
    EXPECT_EQ(session::Warnings(known, "2026-12-16").size(), GetParam().warned ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DueDate,
                         testing::Values(DueCase{"None", "", false},
                                         DueCase{"YesterdayPassed", "2026-12-15", true},
                                         DueCase{"TodayStillDue", "2026-12-16", false},
                                         DueCase{"Later", "2027-06-30", false},
                                         DueCase{"YearsAgo", "2001-02-03", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
