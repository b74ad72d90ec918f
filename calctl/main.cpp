// harlune-calctl: the command line over the boards, beside harlune-cal and over the same
// device library.
#include "Commands.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("harlune-calctl"));
    return calctl::Run(QCoreApplication::arguments());
}
