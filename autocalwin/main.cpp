// harlune-autocal: the closed-loop calibration in a window. Without the device library the
// program does not start.
#include "AutocalWindow.h"
#include "DeviceLibrary.h"
#include "Platform.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string>

int main(int argc, char *argv[])
{
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setOrganizationName(QStringLiteral("harlune-cal"));
        QApplication::setApplicationName(QStringLiteral("harlune-autocal"));

        std::string error;
        if (!device::BindProgramDeviceLibrary(error)) {
            std::fprintf(stderr, "harlune-autocal: %s\n", error.c_str());
            QMessageBox::critical(nullptr, QStringLiteral("harlune-autocal"),
                                  QString::fromStdString(error));
            return 1;
        }
        AutocalWindow window;
        window.show();
        status = app.exec();
        // The window (its worker thread joined, its records closed), then the application.
    }
    return platform::FinishProcess(status);
}
