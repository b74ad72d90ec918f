#include "records/Store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <cmath>
#include <limits>
#include <map>
#include <variant>

namespace records {

namespace {

// The schema, one step a version: step i brings records of version i to version i + 1
// (version 0 being an empty database). The same SQL runs on SQLite and PostgreSQL: TEXT,
// BIGINT, INTEGER and DOUBLE PRECISION mean the same on both, and every key is a UUID the
// program makes.
const std::vector<std::vector<const char *>> kSchemaSteps = {
    {
        "CREATE TABLE schema_info (version INTEGER NOT NULL)",
        "CREATE TABLE runs ("
        " id TEXT PRIMARY KEY,"
        " mode TEXT NOT NULL,"
        " started_at TEXT NOT NULL,"
        " operator TEXT NOT NULL,"
        " station TEXT NOT NULL,"
        " software_version TEXT NOT NULL,"
        " temperature DOUBLE PRECISION,"
        " board_index BIGINT NOT NULL,"
        " product_id BIGINT NOT NULL,"
        " board_name TEXT NOT NULL,"
        " range_name TEXT NOT NULL,"
        " range_minimum DOUBLE PRECISION NOT NULL,"
        " range_full_scale DOUBLE PRECISION NOT NULL,"
        " meter_resource TEXT NOT NULL,"
        " meter_maker TEXT NOT NULL,"
        " meter_model TEXT NOT NULL,"
        " meter_serial TEXT NOT NULL,"
        " meter_firmware TEXT NOT NULL,"
        " meter_due TEXT,"
        " routing TEXT NOT NULL,"
        " method TEXT NOT NULL,"
        " tolerance DOUBLE PRECISION NOT NULL,"
        " decision_rule TEXT NOT NULL,"
        " nplc DOUBLE PRECISION NOT NULL,"
        " settle_seconds DOUBLE PRECISION NOT NULL,"
        " channels_asked TEXT NOT NULL)",
        "CREATE TABLE run_ends ("
        " run_id TEXT PRIMARY KEY REFERENCES runs (id),"
        " ended_at TEXT NOT NULL,"
        " status TEXT NOT NULL,"
        " failure TEXT NOT NULL)",
        "CREATE TABLE channel_results ("
        " id TEXT PRIMARY KEY,"
        " run_id TEXT NOT NULL REFERENCES runs (id),"
        " channel BIGINT NOT NULL,"
        " state TEXT NOT NULL,"
        " verdict TEXT NOT NULL,"
        " low DOUBLE PRECISION,"
        " high DOUBLE PRECISION,"
        " table_sha256 TEXT NOT NULL,"
        " worst_as_found DOUBLE PRECISION,"
        " worst_as_left DOUBLE PRECISION,"
        " failure TEXT NOT NULL)",
        "CREATE TABLE points ("
        " id TEXT PRIMARY KEY,"
        " run_id TEXT NOT NULL REFERENCES runs (id),"
        " channel BIGINT NOT NULL,"
        " seq INTEGER NOT NULL,"
        " phase TEXT NOT NULL,"
        " count INTEGER NOT NULL,"
        " raw_code INTEGER,"
        " volts DOUBLE PRECISION NOT NULL,"
        " ideal DOUBLE PRECISION NOT NULL,"
        " error DOUBLE PRECISION NOT NULL)",
        "CREATE INDEX runs_started_at ON runs (started_at)",
        "CREATE INDEX channel_results_run_id ON channel_results (run_id)",
        "CREATE INDEX points_run_id ON points (run_id, channel, seq)",
    },
    {
        // Whether the run was made on the simulated bench: 1, or 0 for the board maker's
        // library. The runs recorded before stay NULL, "not recorded", rather than 0: nothing
        // kept then tells a rehearsal on the bench from a calibration, and reading them as real
        // would vouch for runs nobody checked. Their certificates stay as they were.
        "ALTER TABLE runs ADD COLUMN simulated_bench INTEGER",
    },
    {
        // The measurement uncertainty. The rows recorded before stay NULL: their uncertainty
        // was not evaluated, and they were decided by simple acceptance. A point's effective
        // degrees of freedom are NULL when infinite (no Type A term counts); its U, u_steps, k
        // and type_a are NULL when not evaluated.
        "ALTER TABLE points ADD COLUMN readings INTEGER",
        "ALTER TABLE points ADD COLUMN deviation DOUBLE PRECISION",
        "ALTER TABLE points ADD COLUMN u DOUBLE PRECISION",
        "ALTER TABLE points ADD COLUMN u_steps DOUBLE PRECISION",
        "ALTER TABLE points ADD COLUMN k DOUBLE PRECISION",
        "ALTER TABLE points ADD COLUMN dof DOUBLE PRECISION",
        "ALTER TABLE points ADD COLUMN type_a TEXT",
        "ALTER TABLE channel_results ADD COLUMN u_as_found DOUBLE PRECISION",
        "ALTER TABLE channel_results ADD COLUMN u_as_left DOUBLE PRECISION",
        "ALTER TABLE channel_results ADD COLUMN tur DOUBLE PRECISION",
        "ALTER TABLE runs ADD COLUMN meter_range DOUBLE PRECISION",
        "ALTER TABLE runs ADD COLUMN meter_figures TEXT",
        "ALTER TABLE runs ADD COLUMN meter_figures_source TEXT",
        "ALTER TABLE runs ADD COLUMN meter_period TEXT",
        "ALTER TABLE runs ADD COLUMN meter_calibrated TEXT",
        "ALTER TABLE runs ADD COLUMN decision TEXT",
        "ALTER TABLE runs ADD COLUMN guard_band TEXT",
    },
    {
        // The meter's profile and what its choice warned of, one line a note. The runs
        // recorded before stay NULL: nothing said then which commands drove the meter.
        "ALTER TABLE runs ADD COLUMN meter_profile TEXT",
        "ALTER TABLE runs ADD COLUMN meter_notes TEXT",
    },
};
static_assert(SchemaVersion == 4, "one schema step a version");

const QString kRunsJoined = QStringLiteral("runs r LEFT JOIN run_ends e ON e.run_id = r.id");

// A run id prefix is this long at the least.
constexpr qsizetype kShortestPrefix = 8;

// A text that binds as '' rather than NULL when empty.
QVariant Text(const std::string &text)
{
    QString value = QString::fromStdString(text);
    if (value.isNull())
        value = QStringLiteral("");
    return value;
}

QVariant Number(double value)
{
    return value;
}

QVariant Number(uint64_t value)
{
    return qlonglong(value);
}

QVariant Optional(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

// A small number or a flag that may be missing: an integer, or an integer NULL.
template <class T> QVariant OptionalInt(const std::optional<T> &value)
{
    return value ? QVariant(int(*value)) : QVariant(QMetaType::fromType<int>());
}

std::string TextAt(const QSqlQuery &query, int column)
{
    return query.value(column).toString().toStdString();
}

std::string JoinChannels(const std::vector<uint32_t> &channels)
{
    std::string text;
    for (const uint32_t channel : channels) {
        if (!text.empty())
            text += ',';
        text += std::to_string(channel);
    }
    return text;
}

std::vector<uint32_t> SplitChannels(const QString &text)
{
    std::vector<uint32_t> channels;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        channels.push_back(part.trimmed().toUInt());
    return channels;
}

// One field of a record kept in one column, bound on insert and read back on select, so that
// a table's columns are listed once for both. A missing optional binds as NULL and reads back
// as missing. With `nullWhenUnset`, an empty text binds as NULL (else as ''), and so does an
// infinite number (read back as missing: the reader says what the NULL means).
template <class Record> struct Column
{
    const char *name;
    std::variant<std::string Record::*, double Record::*, std::optional<double> Record::*,
                 uint32_t Record::*, uint16_t Record::*, std::optional<uint16_t> Record::*,
                 std::optional<uint32_t> Record::*, std::vector<uint32_t> Record::*,
                 std::optional<bool> Record::*, std::vector<std::string> Record::*>
        field;
    bool nullWhenUnset = false;
};

QVariant Bound(const std::string &value, bool nullWhenUnset)
{
    return nullWhenUnset && value.empty() ? QVariant(QMetaType::fromType<QString>()) : Text(value);
}
QVariant Bound(double value, bool)
{
    return Number(value);
}
QVariant Bound(uint32_t value, bool)
{
    return Number(uint64_t(value));
}
QVariant Bound(uint16_t value, bool)
{
    return int(value);
}
QVariant Bound(const std::optional<double> &value, bool nullWhenUnset)
{
    if (nullWhenUnset && value && std::isinf(*value))
        return Optional(std::nullopt);
    return Optional(value);
}
QVariant Bound(const std::optional<uint16_t> &value, bool)
{
    return OptionalInt(value);
}
QVariant Bound(const std::optional<uint32_t> &value, bool)
{
    return value ? Number(uint64_t(*value)) : QVariant(QMetaType::fromType<qlonglong>());
}
QVariant Bound(const std::optional<bool> &value, bool)
{
    return OptionalInt(value);
}
QVariant Bound(const std::vector<uint32_t> &value, bool)
{
    return Text(JoinChannels(value));
}
// Lines of text, each one line, kept one a line.
QVariant Bound(const std::vector<std::string> &value, bool nullWhenUnset)
{
    std::string text;
    for (const std::string &line : value)
        text += (text.empty() ? "" : "\n") + line;
    return Bound(text, nullWhenUnset);
}

void ReadValue(const QVariant &value, std::string &field)
{
    field = value.toString().toStdString();
}
void ReadValue(const QVariant &value, double &field)
{
    field = value.toDouble();
}
void ReadValue(const QVariant &value, uint32_t &field)
{
    field = uint32_t(value.toLongLong());
}
void ReadValue(const QVariant &value, uint16_t &field)
{
    field = uint16_t(value.toInt());
}
void ReadValue(const QVariant &value, std::optional<double> &field)
{
    field = value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}
void ReadValue(const QVariant &value, std::optional<uint16_t> &field)
{
    field = value.isNull() ? std::nullopt : std::optional<uint16_t>(uint16_t(value.toInt()));
}
void ReadValue(const QVariant &value, std::optional<uint32_t> &field)
{
    field = value.isNull() ? std::nullopt : std::optional<uint32_t>(uint32_t(value.toLongLong()));
}
void ReadValue(const QVariant &value, std::optional<bool> &field)
{
    field = value.isNull() ? std::nullopt : std::optional<bool>(value.toInt() != 0);
}
void ReadValue(const QVariant &value, std::vector<uint32_t> &field)
{
    field = SplitChannels(value.toString());
}
void ReadValue(const QVariant &value, std::vector<std::string> &field)
{
    field.clear();
    for (const QString &line : value.toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        field.push_back(line.toStdString());
}

template <class Record, size_t N> using Columns = Column<Record>[N];

// The columns' names, each after `prefix`.
template <class Record, size_t N>
QStringList ColumnNames(const Columns<Record, N> &columns, const QString &prefix = QString())
{
    QStringList names;
    for (const Column<Record> &column : columns)
        names << prefix + QLatin1String(column.name);
    return names;
}

// "INSERT INTO table (keys..., columns...) VALUES (?, ...)".
template <class Record, size_t N>
QString InsertSql(const char *table, const QStringList &keys, const Columns<Record, N> &columns)
{
    const QStringList all = keys + ColumnNames(columns);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(QLatin1String(table), all.join(QStringLiteral(", ")),
             QStringList(all.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
}

template <class Record, size_t N>
void BindColumns(QSqlQuery &q, const Columns<Record, N> &columns, const Record &record)
{
    for (const Column<Record> &column : columns)
        q.addBindValue(std::visit(
            [&](auto field) { return Bound(record.*field, column.nullWhenUnset); }, column.field));
}

// Reads the columns from the query's first ones on.
template <class Record, size_t N>
void ReadColumns(const QSqlQuery &q, const Columns<Record, N> &columns, Record &record)
{
    for (int i = 0; i < int(N); ++i)
        std::visit([&](auto field) { ReadValue(q.value(i), record.*field); }, columns[i].field);
}

const Column<RunRecord> kRunColumns[] = {
    {"id", &RunRecord::id},
    {"mode", &RunRecord::mode},
    {"started_at", &RunRecord::start},
    {"operator", &RunRecord::operatorName},
    {"station", &RunRecord::station},
    {"software_version", &RunRecord::softwareVersion},
    {"temperature", &RunRecord::temperature},
    {"board_index", &RunRecord::boardIndex},
    {"product_id", &RunRecord::productId},
    {"board_name", &RunRecord::boardName},
    {"range_name", &RunRecord::range},
    {"range_minimum", &RunRecord::rangeMinimum},
    {"range_full_scale", &RunRecord::rangeFullScale},
    {"meter_resource", &RunRecord::meterResource},
    {"meter_maker", &RunRecord::meterMaker},
    {"meter_model", &RunRecord::meterModel},
    {"meter_serial", &RunRecord::meterSerial},
    {"meter_firmware", &RunRecord::meterFirmware},
    {"meter_due", &RunRecord::meterDue, true},
    {"routing", &RunRecord::routing},
    {"method", &RunRecord::method},
    {"tolerance", &RunRecord::tolerance},
    {"decision_rule", &RunRecord::decisionRule},
    {"nplc", &RunRecord::nplc},
    {"settle_seconds", &RunRecord::settleSeconds},
    {"channels_asked", &RunRecord::channelsAsked},
    {"simulated_bench", &RunRecord::simulatedBench},
    {"meter_range", &RunRecord::meterRange},
    {"meter_figures", &RunRecord::meterFigures, true},
    {"meter_figures_source", &RunRecord::meterFiguresSource, true},
    {"meter_period", &RunRecord::meterPeriod, true},
    {"meter_calibrated", &RunRecord::meterCalibrated, true},
    {"decision", &RunRecord::decision, true},
    {"guard_band", &RunRecord::guardBand, true},
    {"meter_profile", &RunRecord::meterProfile, true},
    {"meter_notes", &RunRecord::meterNotes, true},
};

// After its own id and its run's.
const Column<ChannelRecord> kChannelColumns[] = {
    {"channel", &ChannelRecord::channel},
    {"state", &ChannelRecord::state},
    {"verdict", &ChannelRecord::verdict},
    {"low", &ChannelRecord::low},
    {"high", &ChannelRecord::high},
    {"table_sha256", &ChannelRecord::tableSha256},
    {"worst_as_found", &ChannelRecord::worstAsFound},
    {"worst_as_left", &ChannelRecord::worstAsLeft},
    {"failure", &ChannelRecord::failure},
    {"u_as_found", &ChannelRecord::uAsFound},
    {"u_as_left", &ChannelRecord::uAsLeft},
    {"tur", &ChannelRecord::tur},
};

// After its own id, its run's and its place in the channel's points (seq).
const Column<PointRecord> kPointColumns[] = {
    {"channel", &PointRecord::channel}, {"phase", &PointRecord::phase},
    {"count", &PointRecord::count},     {"raw_code", &PointRecord::rawCode},
    {"volts", &PointRecord::volts},     {"ideal", &PointRecord::ideal},
    {"error", &PointRecord::error},
    {"readings", &PointRecord::readings},
    {"deviation", &PointRecord::deviation},
    {"u", &PointRecord::u},
    {"u_steps", &PointRecord::uSteps},
    {"k", &PointRecord::k},
    {"dof", &PointRecord::dof, true}, // NULL when infinite
    {"type_a", &PointRecord::typeA, true},
};

// The run's columns and its end record's three, as ReadRun takes them.
QString RunSelectColumns()
{
    return (ColumnNames(kRunColumns, QStringLiteral("r.")) +
            QStringList{QStringLiteral("e.ended_at"), QStringLiteral("e.status"),
                        QStringLiteral("e.failure")})
        .join(QStringLiteral(", "));
}

void ReadRun(const QSqlQuery &q, RunRecord &run)
{
    run = RunRecord{};
    ReadColumns(q, kRunColumns, run);
    const int end = int(std::size(kRunColumns));
    if (q.value(end).isNull()) {
        run.status = StatusInterrupted;
    } else {
        run.end = TextAt(q, end);
        run.status = TextAt(q, end + 1);
        run.failure = TextAt(q, end + 2);
    }
}

// `since` as a full UTC time stamp in the form the runs are stored in, so that the two compare
// as text; false when it is neither a date nor a date and time.
bool SinceStamp(const QString &since, QString &stamp)
{
    const QString text = since.trimmed();
    const QDate date = QDate::fromString(text, Qt::ISODate);
    QDateTime time;
    if (date.isValid() && text.size() == 10) {
        time = QDateTime(date, QTime(0, 0), Qt::UTC);
    } else {
        time = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!time.isValid())
            return false;
        // No offset given: the time is UTC, as the records' are.
        if (time.timeSpec() == Qt::LocalTime)
            time.setTimeSpec(Qt::UTC);
    }
    stamp = time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
    return true;
}

QString CsvField(const QString &field)
{
    static const QRegularExpression kNeedsQuotes(QStringLiteral("[,\"\r\n]"));
    if (!field.contains(kNeedsQuotes))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A value as it was read or computed, in the fewest digits that give it back exactly: a
// reading keeps the digits the meter sent.
QString CsvNumber(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Steps to a thousandth, the digits an error means; never "-0.000".
QString CsvSteps(double value)
{
    const QString text = QString::number(value, 'f', 3);
    return text == QStringLiteral("-0.000") ? QStringLiteral("0.000") : text;
}

// A figure known to a few digits (a deviation, an uncertainty), in three significant ones.
QString CsvFigure(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', 3) : QString();
}

// A number to `decimals` places; empty when missing or infinite.
QString CsvFixed(const std::optional<double> &value, int decimals)
{
    return value && std::isfinite(*value) ? QString::number(*value, 'f', decimals) : QString();
}

} // namespace

std::string NewRunId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

Store::Store() = default;

Store::~Store()
{
    Close();
}

void Store::Close()
{
    if (fConnection.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(fConnection, false);
        db.close();
    }
    // Only once no QSqlDatabase object of the connection is left.
    QSqlDatabase::removeDatabase(fConnection);
    fConnection.clear();
}

bool Store::IsOpen() const
{
    return !fConnection.isEmpty();
}

bool Store::Fail(QString &error, const QString &what, const QString &why)
{
    // One line: the drivers' texts (libpq's above all) come in several.
    error = QStringLiteral("%1 %2: %3").arg(what, DescribeDatabase(fTarget), why.simplified());
    return false;
}

bool Store::Open(const DatabaseTarget &target, QString &error)
{
    Close();
    fTarget = target;
    const bool sqlite = target.kind == DatabaseTarget::Sqlite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (const QString missing = MissingDriver(target); !missing.isEmpty())
        return Fail(error, QStringLiteral("cannot open"), missing);
    if (sqlite) {
        const QString folder = QFileInfo(target.sqlitePath).absolutePath();
        if (!QDir().mkpath(folder))
            return Fail(error, QStringLiteral("cannot open"),
                        QStringLiteral("the folder %1 cannot be made")
                            .arg(QDir::toNativeSeparators(folder)));
    }

    fConnection = QStringLiteral("harlune-records-") + QUuid::createUuid().toString(QUuid::Id128);
    QString why;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, fConnection);
        if (sqlite) {
            db.setDatabaseName(target.sqlitePath);
            // Another program writing the file is waited for, up to 10 s.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        } else {
            db.setHostName(target.host);
            db.setPort(target.port);
            db.setUserName(target.user);
            db.setDatabaseName(target.database);
            // No password is set here: libpq takes it from PGPASSWORD or ~/.pgpass.
            db.setConnectOptions(
                QStringLiteral("connect_timeout=10;application_name=harlune-cal"));
        }
        if (!db.open())
            why = db.lastError().text();
    }
    if (!why.isEmpty()) {
        Fail(error, QStringLiteral("cannot open"), why);
        Close();
        return false;
    }
    if (!SetUpSchema(error)) {
        Close();
        return false;
    }
    return true;
}

bool Store::Begin(QString &error)
{
    QSqlQuery q(QSqlDatabase::database(fConnection, false));
    // SQLite: the write lock at once, so that two programs setting up one file wait for each
    // other rather than failing when the reader of the two tries to write.
    const bool sqlite = fTarget.kind == DatabaseTarget::Sqlite;
    if (!q.exec(sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return Fail(error, QStringLiteral("cannot start a transaction in"), q.lastError().text());
    return true;
}

bool Store::Commit(QString &error)
{
    QSqlQuery q(QSqlDatabase::database(fConnection, false));
    if (!q.exec(QStringLiteral("COMMIT"))) {
        const QString why = q.lastError().text();
        q.finish();
        Rollback();
        return Fail(error, QStringLiteral("cannot write to"), why);
    }
    return true;
}

void Store::Rollback()
{
    QSqlQuery q(QSqlDatabase::database(fConnection, false));
    q.exec(QStringLiteral("ROLLBACK"));
}

bool Store::SetUpSchema(QString &error)
{
    const QSqlDatabase db = QSqlDatabase::database(fConnection, false);
    const bool sqlite = fTarget.kind == DatabaseTarget::Sqlite;

    // The version of the records, 0 for an empty database; false when it cannot be read. On
    // SQLite the first read also tells a file that is not a database, before anything writes.
    auto readVersion = [&](int &version) {
        QSqlQuery q(db);
        const QString tables =
            sqlite ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")
                   : QStringLiteral("SELECT table_name FROM information_schema.tables"
                                    " WHERE table_schema = current_schema()");
        if (!q.exec(tables)) {
            if (sqlite)
                return Fail(error, QStringLiteral("cannot read"),
                            QStringLiteral("it is not a SQLite database (%1)")
                                .arg(q.lastError().text()));
            return Fail(error, QStringLiteral("cannot read"), q.lastError().text());
        }
        QStringList names;
        while (q.next())
            names << q.value(0).toString();
        if (names.isEmpty()) {
            version = 0;
            return true;
        }
        if (!names.contains(QStringLiteral("schema_info")))
            return Fail(error, QStringLiteral("cannot use"),
                        QStringLiteral("it holds tables that are not harlune-cal records (%1)")
                            .arg(names.join(QStringLiteral(", "))));
        if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_info")) || !q.next() ||
            q.value(0).isNull())
            return Fail(error, QStringLiteral("cannot read the schema version of"),
                        q.lastError().isValid() ? q.lastError().text()
                                                : QStringLiteral("schema_info is empty"));
        version = q.value(0).toInt();
        return true;
    };
    auto refuseNewer = [&](int version) {
        error = QStringLiteral("the records in %1 have schema version %2; this program knows up "
                               "to %3")
                    .arg(DescribeDatabase(fTarget))
                    .arg(version)
                    .arg(SchemaVersion);
        return false;
    };

    int version = 0;
    if (!readVersion(version))
        return false;
    if (version > SchemaVersion)
        return refuseNewer(version);
    if (sqlite) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    }
    if (version == SchemaVersion)
        return true;

    // Set up or upgrade, once, however many programs open the records together: SQLite takes
    // its write lock at BEGIN IMMEDIATE, PostgreSQL a lock of the transaction's own; then the
    // version is read again.
    if (!Begin(error))
        return false;
    if (!sqlite) {
        QSqlQuery q(db);
        // A fixed number that names the schema set-up of harlune-cal's records.
        if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7318845562219170305)"))) {
            const QString why = q.lastError().text();
            q.finish();
            Rollback();
            return Fail(error, QStringLiteral("cannot lock"), why);
        }
    }
    bool done = readVersion(version);
    if (done && version > SchemaVersion) {
        Rollback();
        return refuseNewer(version);
    }
    // One statement for the whole set-up, freed only once the transaction is over.
    QSqlQuery q(db);
    for (int step = version; done && step < SchemaVersion; ++step) {
        for (const char *statement : kSchemaSteps[size_t(step)]) {
            if (!q.exec(QString::fromUtf8(statement))) {
                done = Fail(error, QStringLiteral("cannot set up the records in"),
                            q.lastError().text());
                break;
            }
        }
        if (done) {
            q.prepare(QStringLiteral("INSERT INTO schema_info (version) VALUES (?)"));
            q.addBindValue(step + 1);
            if (!q.exec())
                done = Fail(error, QStringLiteral("cannot set up the records in"),
                            q.lastError().text());
        }
    }
    if (!done) {
        Rollback();
        return false;
    }
    q.finish();
    return Commit(error);
}

bool Store::InsertRun(const RunRecord &run, QString &error)
{
    if (!IsOpen())
        return Fail(error, QStringLiteral("cannot write the run to"), QStringLiteral("not open"));
    if (run.id.empty())
        return Fail(error, QStringLiteral("cannot write the run to"),
                    QStringLiteral("the run has no id"));
    QSqlQuery q(QSqlDatabase::database(fConnection, false));
    q.prepare(InsertSql("runs", {}, kRunColumns));
    BindColumns(q, kRunColumns, run);
    if (!q.exec())
        return Fail(error, QStringLiteral("cannot write the run's start to"),
                    q.lastError().text());
    return true;
}

bool Store::InsertChannel(const std::string &runId, const ChannelRecord &channel, QString &error)
{
    if (!IsOpen())
        return Fail(error, QStringLiteral("cannot write the channel to"), QStringLiteral("not open"));
    if (!Begin(error))
        return false;
    // Both statements live until the transaction is over: PostgreSQL cannot free a statement
    // inside a transaction that failed.
    const QSqlDatabase db = QSqlDatabase::database(fConnection, false);
    QSqlQuery result(db);
    QSqlQuery points(db);
    result.prepare(InsertSql("channel_results", {QStringLiteral("id"), QStringLiteral("run_id")},
                             kChannelColumns));
    result.addBindValue(Text(NewRunId()));
    result.addBindValue(Text(runId));
    BindColumns(result, kChannelColumns, channel);
    QString why;
    if (!result.exec())
        why = result.lastError().text();
    if (why.isEmpty()) {
        points.prepare(InsertSql(
            "points", {QStringLiteral("id"), QStringLiteral("run_id"), QStringLiteral("seq")},
            kPointColumns));
        int seq = 0;
        for (const PointRecord &point : channel.points) {
            points.addBindValue(Text(NewRunId()));
            points.addBindValue(Text(runId));
            points.addBindValue(QVariant(seq++));
            BindColumns(points, kPointColumns, point);
            if (!points.exec()) {
                why = points.lastError().text();
                break;
            }
        }
    }
    if (!why.isEmpty()) {
        Rollback();
        return Fail(error,
                    QStringLiteral("cannot write channel %1 of the run to").arg(channel.channel),
                    why);
    }
    result.finish();
    points.finish();
    return Commit(error);
}

bool Store::InsertRunEnd(const std::string &runId, const std::string &end,
                         const std::string &status, const std::string &failure, QString &error)
{
    if (!IsOpen())
        return Fail(error, QStringLiteral("cannot write the run's end to"),
                    QStringLiteral("not open"));
    QSqlQuery q(QSqlDatabase::database(fConnection, false));
    q.prepare(QStringLiteral(
        "INSERT INTO run_ends (run_id, ended_at, status, failure) VALUES (?, ?, ?, ?)"));
    for (const QVariant &value : {Text(runId), Text(end), Text(status), Text(failure)})
        q.addBindValue(value);
    if (!q.exec())
        return Fail(error, QStringLiteral("cannot write the run's end to"), q.lastError().text());
    return true;
}

bool Store::ListRuns(const RunFilter &filter, std::vector<RunRecord> &runs, QString &error)
{
    runs.clear();
    if (!IsOpen())
        return Fail(error, QStringLiteral("cannot read the runs in"), QStringLiteral("not open"));
    QStringList conditions;
    QVariantList values;
    if (filter.board) {
        conditions << QStringLiteral("r.board_index = ?");
        values << Number(uint64_t(*filter.board));
    }
    if (!filter.since.trimmed().isEmpty()) {
        QString stamp;
        if (!SinceStamp(filter.since, stamp)) {
            error = QStringLiteral("\"%1\" is not a UTC date (YYYY-MM-DD) or date and time "
                                   "(YYYY-MM-DDTHH:MM:SS)")
                        .arg(filter.since.trimmed());
            return false;
        }
        conditions << QStringLiteral("r.started_at >= ?");
        values << stamp;
    }
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(RunSelectColumns(), kRunsJoined);
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY r.started_at DESC, r.id DESC");

    QSqlQuery q(QSqlDatabase::database(fConnection, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant &value : values)
        q.addBindValue(value);
    if (!q.exec())
        return Fail(error, QStringLiteral("cannot read the runs in"), q.lastError().text());
    while (q.next()) {
        runs.emplace_back();
        ReadRun(q, runs.back());
    }
    return true;
}

bool Store::LoadRun(const QString &idOrPrefix, RunRecord &run, QString &error)
{
    if (!IsOpen())
        return Fail(error, QStringLiteral("cannot read the run in"), QStringLiteral("not open"));
    const QString given = idOrPrefix.trimmed().toLower();
    if (given.size() < kShortestPrefix) {
        error = QStringLiteral("a run is named by its id or by its first %1 characters or more, "
                               "not \"%2\"")
                    .arg(kShortestPrefix)
                    .arg(idOrPrefix.trimmed());
        return false;
    }
    auto noRun = [&] {
        error = QStringLiteral("no run %1 in %2").arg(idOrPrefix.trimmed(),
                                                      DescribeDatabase(fTarget));
        return false;
    };
    // An id is hex digits and hyphens, so the prefix has no LIKE wildcard in it.
    static const QRegularExpression kIdText(QStringLiteral("^[0-9a-f-]+$"));
    if (!kIdText.match(given).hasMatch())
        return noRun();

    const QSqlDatabase db = QSqlDatabase::database(fConnection, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE r.id LIKE ? ORDER BY r.id")
                  .arg(RunSelectColumns(), kRunsJoined));
    q.addBindValue(given + QLatin1Char('%'));
    if (!q.exec())
        return Fail(error, QStringLiteral("cannot read the run in"), q.lastError().text());
    std::vector<RunRecord> found;
    while (q.next()) {
        found.emplace_back();
        ReadRun(q, found.back());
    }
    q.finish();
    if (found.empty())
        return noRun();
    if (found.size() > 1) {
        QStringList ids;
        for (const RunRecord &candidate : found)
            ids << QString::fromStdString(candidate.id);
        error = QStringLiteral("the run id %1 is ambiguous in %2: it begins %3 runs (%4); give "
                               "more of it")
                    .arg(idOrPrefix.trimmed(), DescribeDatabase(fTarget))
                    .arg(found.size())
                    .arg(ids.join(QStringLiteral(", ")));
        return false;
    }
    RunRecord loaded = std::move(found.front());
    const QString id = QString::fromStdString(loaded.id);

    // The engine runs the channels in ascending order, so that is the order they finished in.
    q.prepare(QStringLiteral("SELECT %1 FROM channel_results WHERE run_id = ? ORDER BY channel, id")
                  .arg(ColumnNames(kChannelColumns).join(QStringLiteral(", "))));
    q.addBindValue(id);
    if (!q.exec())
        return Fail(error, QStringLiteral("cannot read the run's channels in"),
                    q.lastError().text());
    std::map<uint32_t, size_t> channelAt;
    while (q.next()) {
        ChannelRecord channel;
        ReadColumns(q, kChannelColumns, channel);
        channelAt.emplace(channel.channel, loaded.channels.size());
        loaded.channels.push_back(std::move(channel));
    }
    q.finish();

    q.prepare(QStringLiteral("SELECT %1 FROM points WHERE run_id = ? ORDER BY channel, seq")
                  .arg(ColumnNames(kPointColumns).join(QStringLiteral(", "))));
    q.addBindValue(id);
    if (!q.exec())
        return Fail(error, QStringLiteral("cannot read the run's points in"),
                    q.lastError().text());
    while (q.next()) {
        PointRecord point;
        ReadColumns(q, kPointColumns, point);
        // A point with U whose degrees of freedom are NULL had infinitely many.
        if (point.u && !point.dof)
            point.dof = std::numeric_limits<double>::infinity();
        const auto at = channelAt.find(point.channel);
        if (at != channelAt.end())
            loaded.channels[at->second].points.push_back(std::move(point));
    }
    run = std::move(loaded);
    return true;
}

QString PointsCsv(const RunRecord &run)
{
    QString csv = QStringLiteral("run,channel,phase,count,raw_code,volts,ideal,error,simulated_bench,"
                                 "readings,deviation,u_volts,u_steps,k,dof,type_a\n");
    const QString id = CsvField(QString::fromStdString(run.id));
    const QString simulated = !run.simulatedBench   ? QString()
                              : *run.simulatedBench ? QStringLiteral("true")
                                                    : QStringLiteral("false");
    for (const ChannelRecord &channel : run.channels) {
        for (const PointRecord &point : channel.points) {
            const QStringList fields = {
                id,
                QString::number(point.channel),
                CsvField(QString::fromStdString(point.phase)),
                QString::number(point.count),
                point.rawCode ? QString::number(*point.rawCode) : QString(),
                CsvNumber(point.volts),
                CsvNumber(point.ideal),
                CsvSteps(point.error),
                simulated,
                point.readings ? QString::number(*point.readings) : QString(),
                CsvFigure(point.deviation),
                CsvFigure(point.u),
                point.uSteps ? CsvSteps(*point.uSteps) : QString(),
                CsvFixed(point.k, 2),
                CsvFixed(point.dof, 1),
                CsvField(QString::fromStdString(point.typeA)),
            };
            csv += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
        }
    }
    return csv;
}

} // namespace records
