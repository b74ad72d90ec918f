// harlune-calctl: the command line over the boards, beside harlune-cal and over the same
// device library.
#include "calctl/Commands.h"
#include "calctl/Console.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>
#include <memory>

namespace {

// Whether the command draws (a certificate): it then needs fonts, which come with a GUI
// application. A command line shows no window, so that one runs on a platform that shows none
// (calctl::DrawingPlatform) unless another is asked for, with or without a display.
bool Draws(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-')
            return std::strcmp(argv[i], "report") == 0;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    std::unique_ptr<QCoreApplication> app;
    if (Draws(argc, argv)) {
        const char *platform = calctl::DrawingPlatform();
        if (platform && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", platform);
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("harlune-calctl"));
    return calctl::Run(QCoreApplication::arguments());
}
