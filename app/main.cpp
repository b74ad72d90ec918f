// Start-up: bind the device library, then run the launcher until it closes.
#include "device/DeviceLibrary.h"
#include "framework/Forms.h"
#include "app/MainUnit.h"
#include "app/StartUp.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#include <optional>
#include <string>

int main(int argc, char *argv[])
{
    // Outside the body, so that an error box after a failed start-up still has it.
    std::optional<QApplication> qtApp;
    return startup::RunReportingFailures(argc, argv, [&] {
        // The device library is bound before any window exists; without it the program does
        // not start.
        if (const platform::Result<void> bound = device::BindProgramDeviceLibrary(); !bound)
            return startup::ReportFailure(argc, argv, Utf8ToString(bound.Reason()));

        qtApp.emplace(argc, argv);
        // Read as PNG outright: left to guess, the reader loads every image plug-in to ask it.
        QImageReader icon(QStringLiteral(":/harlune-cal-256.png"), "png");
        icon.setAutoDetectImageFormat(false);
        QApplication::setWindowIcon(QPixmap::fromImage(icon.read()));
        TApplication app;
        app.Initialize();
        MainForm = app.CreateForm<TMainForm>();
        app.Run();
        return 0;
    });
}
