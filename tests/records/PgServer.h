// A PostgreSQL server of the test's own: initdb into a temporary folder, postgres on a free
// loopback port with a socket folder of its own, as an unprivileged user when the tests run as
// root (the server refuses root). It dies with the test process, and is stopped at the end.
//
// The administrator (harlune_admin) logs in over the socket without a password; the tests'
// role (harlune_test) logs in over TCP with a password, which the tests hand to libpq in
// PGPASSWORD, as a user would.
#pragma once

#include "records/Database.h"

#include <QString>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace recordstest {

class PgServer
{
public:
    // The role the tests log in as.
    static constexpr const char *Role = "harlune_test";

    // The server the tests of this process share, started on first use; nullptr with `why`
    // when it cannot be. `absent` tells that this machine has no PostgreSQL server programs.
    static PgServer *Shared(QString &why, bool &absent);
    static void StopShared();

    ~PgServer();

    // A new, empty database owned by Role.
    bool CreateDatabase(QString &name, QString &error);
    // `sql` run by the administrator in `database`.
    bool AdminExec(const QString &database, const QString &sql, QString &error);
    records::DatabaseTarget Target(const QString &database, const QString &user = Role) const;
    // Role's password; PGPASSWORD holds it while the server runs.
    const QString &Password() const { return fPassword; }
    int Port() const { return fPort; }
    double StartSeconds() const { return fStartSeconds; }

private:
    PgServer();
    bool Start(const QString &binaries, QString &error);
    void Stop();
    bool Connect(const QString &database, const QString &connection, QString &error);

    std::unique_ptr<QTemporaryDir> fFolder;
    std::unique_ptr<QProcess> fServer;
    QString fSocketFolder;
    QString fPassword;
    int fPort = 0;
    double fStartSeconds = 0;
};

} // namespace recordstest
