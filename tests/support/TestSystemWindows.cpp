#include "tests/support/TestSystem.h"

#include <QDir>
#include <QProcess>

#include <windows.h>

void SetVariable(const char *name, const char *value)
{
    // The C run time's copy first, which getenv and qgetenv read. It cannot hold an empty
    // value (setting one removes the variable), so the process's environment, which the
    // simulated bench reads and the processes started inherit, is set after it.
    if (value)
        qputenv(name, value);
    else
        qunsetenv(name);
    SetEnvironmentVariableA(name, value);
}

void EndProcess(QProcess &process)
{
    // A console program has no window to receive the close request that terminate() sends.
    process.kill();
    process.waitForFinished(5000);
}

QString RecordsInFolder(const QString &folder)
{
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("records.sqlite"));
}
