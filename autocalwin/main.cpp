// harlune-autocal: the closed-loop calibration in a window. Without the device library the
// program does not start.
#include "autocalwin/AutocalWindow.h"
#include "device/DeviceLibrary.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string>

int main(int argc, char *argv[])
{
    // Qt's regular expressions without their JIT, before anything matches one. The JIT keeps a
    // stack per thread whose destructor, in a MinGW build, runs after the thread's emulated
    // storage is freed: the run's worker thread then faults as it ends, and the process hangs
    // in the C++ run time's unloading instead of ending. The expressions here are few and short.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("harlune-cal"));
    QApplication::setApplicationName(QStringLiteral("harlune-autocal"));

    if (const platform::Result<void> bound = device::BindProgramDeviceLibrary(); !bound) {
        std::fprintf(stderr, "harlune-autocal: %s\n", bound.Reason().c_str());
        QMessageBox::critical(nullptr, QStringLiteral("harlune-autocal"),
                              QString::fromStdString(bound.Reason()));
        return 1;
    }
    autocalwin::AutocalWindow window;
    window.show();
    return app.exec();
}
