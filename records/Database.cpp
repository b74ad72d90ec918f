#include "records/Database.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QUrl>

namespace records {

namespace {

const QString kPostgresForm = QStringLiteral("postgresql://USER@HOST[:PORT]/DATABASE");

bool Refuse(QString &error, const QString &why)
{
    error = why;
    return false;
}

bool RefuseAddress(QString &error, const QString &why)
{
    // The address itself is not repeated: whatever was typed after the scheme may hold a secret.
    return Refuse(error, QStringLiteral("not a PostgreSQL address (%1): %2").arg(kPostgresForm, why));
}

QString Decoded(const QString &part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// `rest` is what follows "postgresql://".
bool ParsePostgres(QString rest, DatabaseTarget &target, QString &error)
{
    QString options;
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        options = rest.mid(question + 1);
        rest.truncate(question);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? rest : rest.left(slash);
    const QString path = slash < 0 ? QString() : rest.mid(slash + 1);
    // The last '@' ends the user part, so that a password holding an '@' is still seen as one.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString userPart = at < 0 ? QString() : authority.left(at);

    // Before anything else: a password must never be taken, nor shown back.
    if (userPart.contains(QLatin1Char(':')) ||
        options.contains(QStringLiteral("password"), Qt::CaseInsensitive))
        return Refuse(error, QStringLiteral("the password goes in PGPASSWORD or ~/.pgpass, never "
                                            "in the database name"));
    if (question >= 0)
        return RefuseAddress(error, QStringLiteral("it takes no options after '?'"));
    if (userPart.isEmpty())
        return RefuseAddress(error, QStringLiteral("the user is missing"));

    const QString hostPort = authority.mid(at + 1);
    QString host;
    QString portText;
    bool hasPort = false;
    if (hostPort.startsWith(QLatin1Char('['))) {
        // An IPv6 address: [::1]:5432.
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return RefuseAddress(error, QStringLiteral("the host's '[' has no ']'"));
        host = hostPort.mid(1, close - 1);
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return RefuseAddress(error, QStringLiteral("only a port may follow the host"));
            hasPort = true;
            portText = after.mid(1);
        }
    } else {
        const qsizetype colon = hostPort.indexOf(QLatin1Char(':'));
        host = colon < 0 ? hostPort : hostPort.left(colon);
        if (colon >= 0) {
            hasPort = true;
            portText = hostPort.mid(colon + 1);
        }
    }
    if (host.isEmpty())
        return RefuseAddress(error, QStringLiteral("the host is missing"));

    int port = 5432;
    if (hasPort) {
        bool ok = false;
        port = portText.toInt(&ok);
        static const QRegularExpression kDigits(QStringLiteral("^[0-9]+$"));
        if (!ok || !kDigits.match(portText).hasMatch() || port < 1 || port > 65535)
            return RefuseAddress(error, QStringLiteral("the port must be a number from 1 to 65535"));
    }
    if (slash < 0 || path.isEmpty())
        return RefuseAddress(error, QStringLiteral("the database name is missing"));
    if (path.contains(QLatin1Char('/')))
        return RefuseAddress(error, QStringLiteral("the database name has a '/' in it"));

    target = DatabaseTarget{};
    target.kind = DatabaseTarget::Postgres;
    target.user = Decoded(userPart);
    target.host = host;
    target.port = port;
    target.database = Decoded(path);
    return true;
}

void SetSqlite(DatabaseTarget &target, const QString &path)
{
    target = DatabaseTarget{};
    target.kind = DatabaseTarget::Sqlite;
    target.sqlitePath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

bool ParseDatabase(const QString &text, DatabaseTarget &target, QString &error)
{
    const QString given = text.trimmed();
    if (given.isEmpty()) {
        SetSqlite(target, DefaultSqlitePath());
        return true;
    }
    static const QString kSqlitePrefix = QStringLiteral("sqlite:");
    if (given.startsWith(kSqlitePrefix, Qt::CaseInsensitive)) {
        const QString path = given.mid(kSqlitePrefix.size());
        if (path.isEmpty())
            return Refuse(error, QStringLiteral("sqlite: needs a file path after it"));
        SetSqlite(target, path);
        return true;
    }
    // A scheme of two letters or more, so that a Windows drive (C:/...) stays a path.
    static const QRegularExpression kScheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+)://"));
    const QRegularExpressionMatch scheme = kScheme.match(given);
    if (scheme.hasMatch()) {
        const QString name = scheme.captured(1).toLower();
        if (name == QLatin1String("postgresql") || name == QLatin1String("postgres"))
            return ParsePostgres(given.mid(scheme.capturedLength()), target, error);
        return Refuse(error, QStringLiteral("unknown kind of database \"%1\": give a file path, "
                                            "sqlite:PATH or %2")
                                 .arg(scheme.captured(1), kPostgresForm));
    }
    SetSqlite(target, given);
    return true;
}

QString DefaultSqlitePath()
{
    // The folder of harlune-cal, whichever of its programs writes or reads the records.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/harlune-cal/records.sqlite");
}

QString DescribeDatabase(const DatabaseTarget &target)
{
    if (target.kind == DatabaseTarget::Sqlite)
        return QStringLiteral("SQLite file %1").arg(QDir::toNativeSeparators(target.sqlitePath));
    const QString host = target.host.contains(QLatin1Char(':'))
                             ? QStringLiteral("[%1]").arg(target.host)
                             : target.host;
    return QStringLiteral("PostgreSQL database %1 on %2:%3 as %4")
        .arg(target.database, host, QString::number(target.port), target.user);
}

QString MissingDriver(const DatabaseTarget &target)
{
    if (target.kind == DatabaseTarget::Sqlite) {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            return QStringLiteral("the SQLite driver is not in this build (Qt's QSQLITE plugin "
                                  "was not found)");
        return {};
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return QStringLiteral("the PostgreSQL driver is not in this build (Qt's QPSQL plugin was "
                              "not found): keep the records in an SQLite file");
    return {};
}

} // namespace records
