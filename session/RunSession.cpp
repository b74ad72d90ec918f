#include "session/RunSession.h"

#include "records/Recorder.h"
#include "records/Store.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QSysInfo>
#include <QTemporaryDir>

namespace session {

std::string Software()
{
    return "harlune-cal " HARLUNE_VERSION;
}

std::string LoginName()
{
    for (const char *name : {"USER", "LOGNAME", "USERNAME"})
        if (const QString v = qEnvironmentVariable(name); !v.isEmpty())
            return v.toStdString();
    return "unknown";
}

std::string Station()
{
    return QSysInfo::machineHostName().toStdString();
}

std::string MeterIdentityText(const meter::Identity &id)
{
    return id.maker + " " + id.model + ", serial " + id.serial + ", firmware " + id.firmware;
}

std::vector<std::string> Warnings(const records::RunRecord &known, const std::string &today)
{
    // records::MeterDueLapsed judges a run by its start: a run starting today.
    records::RunRecord startingToday;
    startingToday.meterDue = known.meterDue;
    startingToday.start = today;
    if (!records::MeterDueLapsed(startingToday))
        return {};
    return {"warning: the meter's calibration was due on " + known.meterDue + ", before today"};
}

platform::Result<Outcome> Run(Request request, const Hooks &hooks)
{
    records::RunRecord &known = request.known;
    if (known.station.empty())
        known.station = Station();
    if (known.softwareVersion.empty())
        known.softwareVersion = Software();

    records::Store store;
    if (QString error; !store.Open(request.database, error))
        return platform::Fail("records: " + error.toStdString());

    Outcome outcome;
    const std::string today =
        QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString();
    outcome.warnings = Warnings(known, today);
    if (hooks.warn)
        for (const std::string &warning : outcome.warnings)
            hooks.warn(warning);

    // The table files go into a folder of this run that only this user can open, and go
    // with it.
    QTemporaryDir tables;
    if (!tables.isValid())
        return platform::Fail("cannot make a folder for the table files: " +
                              tables.errorString().toStdString());
    request.settings.tableFolder = QDir::toNativeSeparators(tables.path()).toStdString();

    // A record that cannot be written stops the run: a calibration must leave its record.
    autocal::Calibration *running = nullptr;
    records::Recorder recorder(store, known, [&running, &outcome](const QString &error) {
        outcome.recordFailure = "records: " + error.toStdString();
        if (running)
            running->Abort();
    });
    autocal::Observers observers;
    observers.Add(recorder);
    if (hooks.observer)
        observers.Add(*hooks.observer);
    autocal::Calibration calibration(request.settings, observers, hooks.ask);
    running = &calibration;
    outcome.result = hooks.run ? hooks.run(calibration) : calibration.Run();
    outcome.runId = recorder.RunId();
    return outcome;
}

} // namespace session
