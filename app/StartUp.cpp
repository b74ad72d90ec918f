#include "app/StartUp.h"

#include "framework/Forms.h"

#include <QApplication>

#include <cstdio>
#include <optional>

namespace startup {

int ReportFailure(int &argc, char **argv, const String &reason) noexcept
{
    try {
        std::fprintf(stderr, "harlune-cal: %s\n", StringToUtf8(reason).c_str());
        std::optional<QApplication> qtApp;
        if (!QCoreApplication::instance())
            qtApp.emplace(argc, argv);
        framework::HandleException(reason);
    } catch (...) {
        // Nothing more can be told; the exit status still says the program failed.
    }
    return 1;
}

} // namespace startup
