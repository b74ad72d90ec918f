// Where the records are, as the operator names them, and the points as CSV: plain text in,
// plain text out.
#include "records/Database.h"
#include "records/Store.h"

#include <gtest/gtest.h>

#include <limits>

#include <QDir>

using records::DatabaseTarget;

namespace {

TEST(ParseDatabase, NamesASqliteFileOrAPostgresDatabase)
{
    const struct
    {
        const char *text;
        DatabaseTarget::Kind kind;
        QString path; // SQLite
        const char *user, *host;
        int port;
        const char *database;
    } cases[] = {
        {"", DatabaseTarget::Sqlite, records::DefaultSqlitePath(), "", "", 5432, ""},
        {"  ", DatabaseTarget::Sqlite, records::DefaultSqlitePath(), "", "", 5432, ""},
        {"/srv/cal/records.sqlite", DatabaseTarget::Sqlite, "/srv/cal/records.sqlite", "", "", 5432, ""},
        {"/srv/cal/../lab/r.db", DatabaseTarget::Sqlite, "/srv/lab/r.db", "", "", 5432, ""},
        {"runs/records.sqlite", DatabaseTarget::Sqlite,
         QDir::current().absoluteFilePath("runs/records.sqlite"), "", "", 5432, ""},
        {"sqlite:/srv/cal/records.db", DatabaseTarget::Sqlite, "/srv/cal/records.db", "", "", 5432, ""},
        {"SQLite:/srv/cal/records.db", DatabaseTarget::Sqlite, "/srv/cal/records.db", "", "", 5432, ""},
        {"postgresql://alice@db.lab:5433/calibration", DatabaseTarget::Postgres, "", "alice",
         "db.lab", 5433, "calibration"},
        {"postgresql://alice@db.lab/calibration", DatabaseTarget::Postgres, "", "alice", "db.lab",
         5432, "calibration"},
        {"postgres://bob@10.0.0.5/cal", DatabaseTarget::Postgres, "", "bob", "10.0.0.5", 5432, "cal"},
        {"PostgreSQL://bob@10.0.0.5:1/cal", DatabaseTarget::Postgres, "", "bob", "10.0.0.5", 1, "cal"},
        {"postgresql://al%40ice@[::1]:6000/cal%20runs", DatabaseTarget::Postgres, "", "al@ice",
         "::1", 6000, "cal runs"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        DatabaseTarget target;
        QString error;
        ASSERT_TRUE(records::ParseDatabase(QString::fromLatin1(k.text), target, error))
            << error.toStdString();
        EXPECT_EQ(target.kind, k.kind);
        EXPECT_EQ(target.sqlitePath, k.path);
        EXPECT_EQ(target.user, QString::fromLatin1(k.user));
        EXPECT_EQ(target.host, QString::fromLatin1(k.host));
        EXPECT_EQ(target.port, k.port);
        EXPECT_EQ(target.database, QString::fromLatin1(k.database));
    }
}

TEST(ParseDatabase, RefusesWhatNamesNoDatabaseNorTakesAPassword)
{
    const QString password =
        QStringLiteral("the password goes in PGPASSWORD or ~/.pgpass, never in the database name");
    const QString address =
        QStringLiteral("not a PostgreSQL address (postgresql://USER@HOST[:PORT]/DATABASE): ");
    const struct
    {
        const char *text;
        QString error;
        const char *secret; // never in the error
    } cases[] = {
        {"postgresql://alice:S3cret!@db.lab/cal", password, "S3cret!"},
        {"postgres://alice:p@ss:wd@db.lab:5433/cal", password, "p@ss:wd"},
        {"postgresql://alice:Hidden9@db.lab:notaport", password, "Hidden9"},
        {"postgresql://alice@db.lab/cal?password=Hidden9", password, "Hidden9"},
        {"postgresql://alice@db.lab/cal?sslmode=require", address + "it takes no options after '?'", ""},
        {"postgresql://db.lab/cal", address + "the user is missing", ""},
        {"postgresql://alice@/cal", address + "the host is missing", ""},
        {"postgresql://alice@:5432/cal", address + "the host is missing", ""},
        {"postgresql://alice@[::1/cal", address + "the host's '[' has no ']'", ""},
        {"postgresql://alice@db.lab:0/cal", address + "the port must be a number from 1 to 65535", ""},
        {"postgresql://alice@db.lab:65536/cal", address + "the port must be a number from 1 to 65535", ""},
        {"postgresql://alice@db.lab:+54/cal", address + "the port must be a number from 1 to 65535", ""},
        {"postgresql://alice@db.lab:/cal", address + "the port must be a number from 1 to 65535", ""},
        {"postgresql://alice@db.lab", address + "the database name is missing", ""},
        {"postgresql://alice@db.lab:5432/", address + "the database name is missing", ""},
        {"postgresql://alice@db.lab/cal/runs", address + "the database name has a '/' in it", ""},
        {"mysql://alice@db.lab/cal",
         "unknown kind of database \"mysql\": give a file path, sqlite:PATH or "
         "postgresql://USER@HOST[:PORT]/DATABASE",
         ""},
        {"sqlite:", "sqlite: needs a file path after it", ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        DatabaseTarget target;
        target.database = QStringLiteral("untouched");
        QString error;
        EXPECT_FALSE(records::ParseDatabase(QString::fromLatin1(k.text), target, error));
        EXPECT_EQ(error, k.error);
        EXPECT_EQ(target.database, QStringLiteral("untouched"));
        if (*k.secret) {
            EXPECT_FALSE(error.contains(QString::fromLatin1(k.secret)));
        }
    }
}

TEST(ParseDatabase, DescribesTheTargetForMessages)
{
    const struct
    {
        const char *text;
        QString description;
    } cases[] = {
        {"/srv/cal/records.sqlite",
         "SQLite file " + QDir::toNativeSeparators(QStringLiteral("/srv/cal/records.sqlite"))},
        {"postgresql://alice@db.lab/calibration", "PostgreSQL database calibration on db.lab:5432 as alice"},
        {"postgresql://bob@[fd00::7]:6000/cal", "PostgreSQL database cal on [fd00::7]:6000 as bob"},
    };
    for (const auto &k : cases) {
        DatabaseTarget target;
        QString error;
        ASSERT_TRUE(records::ParseDatabase(QString::fromLatin1(k.text), target, error));
        EXPECT_EQ(records::DescribeDatabase(target), k.description);
    }
    // The application's own data folder (the environment names the application harlune-cal).
    EXPECT_TRUE(records::DefaultSqlitePath().endsWith(QStringLiteral("/harlune-cal/records.sqlite")))
        << records::DefaultSqlitePath().toStdString();
}

TEST(PointsCsv, EveryPointALineReadingsInFullErrorsToAThousandthOfAStep)
{
    const std::string header = "run,channel,phase,count,raw_code,volts,ideal,error,simulated_bench,"
                               "readings,deviation,u_volts,u_steps,k,dof,type_a\n";
    const std::string noU = ",,,,,,,"; // the uncertainty's columns of a point without it
    records::RunRecord run;
    run.id = "3f0c1b7e-5d2a-4c41-9e8f-0a1b2c3d4e5f";
    records::ChannelRecord first;
    first.channel = 0;
    first.points = {
        {0, "as-found", 0, std::nullopt, -4.99987654321, -5, 0.7945213},
        {0, "characterise", 32768, 32768, 0.1, 0, 1310.72},
        {0, "as-left", 65535, 65534, 4.999847412109375, 4.999847412109375, -1.0 / 3.0},
    };
    records::ChannelRecord second;
    second.channel = 7;
    second.points = {
        {7, "probe", 16384, std::nullopt, 1e-05, 2.5e-300, 0},
        {7, "odd, \"quoted\" phase", 1, 2, 1, 2, 3},
        {7, "as-left", 2, 2, 1, 1, -0.0004}, // rounds to zero, unsigned
    };
    run.channels = {first, second};
    run.simulatedBench = true;
    EXPECT_EQ(records::PointsCsv(run).toStdString(),
              header +
                  "3f0c1b7e-5d2a-4c41-9e8f-0a1b2c3d4e5f,0,as-found,0,,-4.99987654321,-5,0.795,"
                  "true" + noU + "\n"
                  "3f0c1b7e-5d2a-4c41-9e8f-0a1b2c3d4e5f,0,characterise,32768,32768,0.1,0,1310.720,"
                  "true" + noU + "\n"
                  "3f0c1b7e-5d2a-4c41-9e8f-0a1b2c3d4e5f,0,as-left,65535,65534,4.999847412109375,"
                  "4.999847412109375,-0.333,true" + noU + "\n"
                  "3f0c1b7e-5d2a-4c41-9e8f-0a1b2c3d4e5f,7,probe,16384,,1e-05,2.5e-300,0.000,true" +
                  noU + "\n"
                  "3f0c1b7e-5d2a-4c41-9e8f-0a1b2c3d4e5f,7,\"odd, \"\"quoted\"\" phase\",1,2,1,2,"
                  "3.000,true" + noU + "\n"
                  "3f0c1b7e-5d2a-4c41-9e8f-0a1b2c3d4e5f,7,as-left,2,2,1,1,0.000,true" + noU + "\n");

    // The bench closes the columns older readers know: false, or nothing when the run did not
    // record it.
    run.channels = {second};
    run.channels[0].points.resize(1);
    for (const auto &[bench, field] :
         {std::pair{std::optional(false), "false"}, std::pair{std::optional<bool>(), ""}}) {
        run.simulatedBench = bench;
        EXPECT_EQ(records::PointsCsv(run).toStdString(),
                  header + "3f0c1b7e-5d2a-4c41-9e8f-0a1b2c3d4e5f,7,probe,16384,,1e-05,2.5e-300,0.000," +
                      std::string(field) + noU + "\n");
    }

    run.channels.clear();
    EXPECT_EQ(records::PointsCsv(run).toStdString(), header);
}

// The uncertainty's columns, each to the digits it means: volts to three significant digits,
// U in steps to a thousandth, k to a hundredth, the degrees of freedom to a tenth and empty
// when infinite.
TEST(PointsCsv, UncertaintyColumnsToTheDigitsTheyMean)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char *name;
        records::PointRecord point;
        const char *columns; // from readings on
    } cases[] = {
        {"pooled, read once",
         {0, "as-left", 0, std::nullopt, 1, 1, 0, 1u, std::nullopt, 4.6213e-4, 1.51437, 2.0312,
          61.26, "pooled"},
         "1,,0.000462,1.514,2.03,61.3,pooled"},
        {"repeated",
         {0, "characterise", 0, 0, 1, 1, 0, 3u, 1.2345e-5, 0.0012, 3.93216, 2.8731, 2.049,
          "repeated"},
         "3,1.23e-05,0.0012,3.932,2.87,2.0,repeated"},
        {"Type A not evaluated",
         {0, "as-found", 0, std::nullopt, 1, 1, 0, 1u, std::nullopt, 4.57e-4, 1.4976, 2, inf,
          "none"},
         "1,,0.000457,1.498,2.00,,none"},
        {"readings without U", {0, "probe", 0, std::nullopt, 1, 1, 0, 2u, 3e-6}, "2,3e-06,,,,,"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        records::RunRecord run;
        run.id = "r";
        run.channels = {{.channel = 0, .points = {k.point}}};
        const std::string csv = records::PointsCsv(run).toStdString();
        const std::string line = csv.substr(csv.find('\n') + 1);
        EXPECT_EQ(line, "r,0," + k.point.phase + ",0," +
                            (k.point.rawCode ? std::string("0") : std::string()) +
                            ",1,1,0.000,," + k.columns + "\n");
    }
}

} // namespace
