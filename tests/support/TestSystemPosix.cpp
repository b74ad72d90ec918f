#include "tests/support/TestSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>

void SetVariable(const char *name, const char *value)
{
    if (value)
        qputenv(name, value);
    else
        qunsetenv(name);
}

void EndProcess(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

QString RecordsInFolder(const QString &folder)
{
    QDir().mkpath(folder);
    SetVariable("XDG_DATA_HOME", QFile::encodeName(folder).constData());
    return {};
}
