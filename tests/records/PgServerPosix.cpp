#include "tests/records/PgServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QVersionNumber>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace recordstest {

namespace {

constexpr char kAdmin[] = "harlune_admin";
// Where the server runs when the tests run as root: nobody / nogroup.
constexpr uid_t kUnprivileged = 65534;

std::unique_ptr<PgServer> gShared;
QString gSharedWhy;
bool gSharedTried = false;

// The newest installed server's programs: Debian keeps them in /usr/lib/postgresql/N/bin.
QString FindBinaries()
{
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    QString best;
    QVersionNumber bestVersion;
    for (const QString &entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(entry) + QStringLiteral("/bin");
        const QVersionNumber version = QVersionNumber::fromString(entry);
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/postgres")) &&
            (best.isEmpty() || version > bestVersion)) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

bool Root()
{
    return geteuid() == 0;
}

// `program` and `arguments` as the server's user, with `deathSignal` sent to it should this
// process die first.
QStringList AsServerUser(const QString &program, const QStringList &arguments,
                         const char *deathSignal = nullptr)
{
    QStringList words;
    if (deathSignal)
        words << QStringLiteral("--pdeathsig") << QString::fromLatin1(deathSignal);
    if (Root())
        words << QStringLiteral("--reuid=%1").arg(kUnprivileged)
              << QStringLiteral("--regid=%1").arg(kUnprivileged)
              << QStringLiteral("--clear-groups");
    words << program << arguments;
    return words;
}

// A folder the server's user owns, only it.
bool MakeServerFolder(const QString &path, QString &error)
{
    if (!QDir().mkpath(path) ||
        !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        error = QStringLiteral("cannot make %1").arg(path);
        return false;
    }
    if (Root() && chown(QFile::encodeName(path).constData(), kUnprivileged, kUnprivileged) != 0) {
        error = QStringLiteral("cannot give %1 to the server's user").arg(path);
        return false;
    }
    return true;
}

} // namespace

PgServer *PgServer::Shared(QString &why, bool &absent)
{
    const QString binaries = FindBinaries();
    absent = binaries.isEmpty();
    if (absent) {
        why = QStringLiteral("no PostgreSQL server programs here (/usr/lib/postgresql/*/bin)");
        return nullptr;
    }
    if (!gSharedTried) {
        gSharedTried = true;
        std::unique_ptr<PgServer> server(new PgServer);
        if (server->Start(binaries, gSharedWhy))
            gShared = std::move(server);
    }
    why = gSharedWhy;
    return gShared.get();
}

void PgServer::StopShared()
{
    gShared.reset();
}

PgServer::PgServer() = default;

PgServer::~PgServer()
{
    Stop();
}

bool PgServer::Start(const QString &binaries, QString &error)
{
    QElapsedTimer timer;
    timer.start();
    fFolder = std::make_unique<QTemporaryDir>();
    if (!fFolder->isValid()) {
        error = QStringLiteral("no temporary folder: %1").arg(fFolder->errorString());
        return false;
    }
    // The server's user passes through the test's folder to its own two.
    QFile::setPermissions(fFolder->path(), QFile::ReadOwner | QFile::WriteOwner |
                                               QFile::ExeOwner | QFile::ExeGroup |
                                               QFile::ExeOther);
    const QString data = fFolder->filePath(QStringLiteral("data"));
    fSocketFolder = fFolder->filePath(QStringLiteral("socket"));
    if (!MakeServerFolder(data, error) || !MakeServerFolder(fSocketFolder, error))
        return false;

    QProcess initdb;
    initdb.setWorkingDirectory(fFolder->path());
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    initdb.start(QStringLiteral("setpriv"),
                 AsServerUser(binaries + QStringLiteral("/initdb"),
                              {QStringLiteral("-D"), data, QStringLiteral("-U"),
                               QString::fromLatin1(kAdmin), QStringLiteral("-E"),
                               QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                               QStringLiteral("--no-sync"), QStringLiteral("--auth-local=trust"),
                               QStringLiteral("--auth-host=scram-sha-256")}));
    if (!initdb.waitForFinished(120000) || initdb.exitStatus() != QProcess::NormalExit ||
        initdb.exitCode() != 0) {
        error = QStringLiteral("initdb failed: %1 %2")
                    .arg(initdb.errorString(), QString::fromLocal8Bit(initdb.readAll()));
        return false;
    }

    // The port is free when looked at; another program may take it before the server does, so
    // a start that fails is tried again on another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        fPort = FreePort();
        fServer = std::make_unique<QProcess>();
        fServer->setWorkingDirectory(fFolder->path());
        fServer->setProcessChannelMode(QProcess::MergedChannels);
        // SIGINT is the fast shutdown: should the test die, the server goes with it.
        fServer->start(QStringLiteral("setpriv"),
                       AsServerUser(binaries + QStringLiteral("/postgres"),
                                    {QStringLiteral("-D"), data, QStringLiteral("-p"),
                                     QString::number(fPort), QStringLiteral("-k"), fSocketFolder,
                                     QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                                     QStringLiteral("-c"), QStringLiteral("fsync=off"),
                                     QStringLiteral("-c"), QStringLiteral("synchronous_commit=off"),
                                     QStringLiteral("-c"), QStringLiteral("full_page_writes=off")},
                                    "INT"));
        if (!fServer->waitForStarted(10000)) {
            error = QStringLiteral("postgres did not start: %1").arg(fServer->errorString());
            return false;
        }
        // Ready when the administrator gets in.
        QString why;
        bool ready = false;
        QElapsedTimer waited;
        waited.start();
        while (!ready && fServer->state() == QProcess::Running && waited.elapsed() < 60000) {
            const QString connection = QStringLiteral("pg-ready-%1").arg(attempt);
            ready = Connect(QStringLiteral("postgres"), connection, why);
            QSqlDatabase::removeDatabase(connection);
            if (!ready)
                QThread::msleep(50);
        }
        if (ready)
            break;
        fServer->waitForFinished(1000);
        error = QStringLiteral("postgres on port %1 did not come up: %2 %3")
                    .arg(fPort)
                    .arg(why, QString::fromLocal8Bit(fServer->readAll()));
        Stop();
        if (attempt == 2)
            return false;
    }

    // Role's password is made here and goes to the server over the socket, never on a
    // command line; libpq reads it from PGPASSWORD.
    fPassword = QUuid::createUuid().toString(QUuid::Id128);
    if (!AdminExec(QStringLiteral("postgres"),
                   QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(Role, fPassword),
                   error))
        return false;
    qputenv("PGPASSWORD", fPassword.toUtf8());
    fStartSeconds = double(timer.elapsed()) / 1000.0;
    return true;
}

void PgServer::Stop()
{
    if (!fServer)
        return;
    if (fServer->state() != QProcess::NotRunning) {
        kill(pid_t(fServer->processId()), SIGINT);
        if (!fServer->waitForFinished(30000)) {
            fServer->kill();
            fServer->waitForFinished(5000);
        }
    }
    fServer.reset();
}

bool PgServer::Connect(const QString &database, const QString &connection, QString &error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(fSocketFolder);
    db.setPort(fPort);
    db.setUserName(QString::fromLatin1(kAdmin));
    db.setDatabaseName(database);
    db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    return true;
}

bool PgServer::AdminExec(const QString &database, const QString &sql, QString &error)
{
    const QString connection = QStringLiteral("pg-admin-") + QUuid::createUuid().toString(QUuid::Id128);
    bool done = Connect(database, connection, error);
    if (done) {
        QSqlQuery q(QSqlDatabase::database(connection, false));
        done = q.exec(sql);
        if (!done)
            error = q.lastError().text();
    }
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}

bool PgServer::CreateDatabase(QString &name, QString &error)
{
    name = QStringLiteral("records_") + QUuid::createUuid().toString(QUuid::Id128);
    return AdminExec(QStringLiteral("postgres"),
                     QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, Role), error);
}

records::DatabaseTarget PgServer::Target(const QString &database, const QString &user) const
{
    records::DatabaseTarget target;
    target.kind = records::DatabaseTarget::Postgres;
    target.host = QStringLiteral("127.0.0.1");
    target.port = fPort;
    target.user = user;
    target.database = database;
    return target;
}

} // namespace recordstest
