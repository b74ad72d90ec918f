// Where the records live: a SQLite file on this machine or a PostgreSQL database that several
// stations share, named by one line of text (the --database value, the settings' field).
//
//   (empty)                         the SQLite file at DefaultSqlitePath()
//   PATH, sqlite:PATH               that SQLite file
//   postgresql://USER@HOST[:PORT]/DATABASE   (postgres:// too; the port defaults to 5432)
//
// The password is never part of the name: libpq reads it from PGPASSWORD or ~/.pgpass.
#pragma once

#include <QString>

namespace records {

struct DatabaseTarget
{
    enum Kind
    {
        Sqlite,
        Postgres,
    };
    Kind kind = Sqlite;
    QString sqlitePath; // absolute
    QString user;
    QString host;
    int port = 5432;
    QString database;
};

// False with a one-line `error` (which never repeats a password) when `text` names no database.
bool ParseDatabase(const QString &text, DatabaseTarget &target, QString &error);

// The SQLite file used when no database is named: records.sqlite in the folder harlune-cal in
// the user's data folder, whichever program asks: ~/.local/share/harlune-cal/ on Linux
// ($XDG_DATA_HOME/harlune-cal/ when that is set), %LOCALAPPDATA%\harlune-cal\ on Windows.
QString DefaultSqlitePath();

// "SQLite file /path/records.sqlite", "PostgreSQL database cal on db.lab:5432 as alice".
QString DescribeDatabase(const DatabaseTarget &target);

// Empty when this build has the database driver for the target's kind; otherwise why not, in
// one line. A build may lack Qt's PostgreSQL driver (the Windows build made with MinGW-w64 has
// none); SQLite's is always there.
QString MissingDriver(const DatabaseTarget &target);

} // namespace records
