// Start-up failures, told where the user looks. A program started from a desktop menu has no
// console, so the reason goes to an error box as well as to standard error.
#pragma once

#include "framework/SysUtils.h"

#include <exception>
#include <utility>

namespace startup {

// Tells why the program cannot go on: "harlune-cal: " and the reason on standard error, then
// the default exception handler's error box, captioned with the application's title. The box
// needs a QApplication: one is made from argc and argv when none exists yet. Returns 1, the
// program's exit status then. Never throws.
int ReportFailure(int &argc, char **argv, const String &reason) noexcept;

// Runs the start-up `body` (binding the device library, building the launcher, running the
// message loop) and returns its exit status. An exception that escapes it is told with
// ReportFailure instead of ending the program without a word.
template <class Body> int RunReportingFailures(int &argc, char **argv, Body &&body) noexcept
{
    String reason;
    try {
        return std::forward<Body>(body)();
    } catch (const Exception &e) {
        reason = e.Message();
    } catch (const std::exception &e) {
        reason = Utf8ToString(e.what());
    } catch (...) {
        reason = u"Unknown exception";
    }
    return ReportFailure(argc, argv, reason);
}

} // namespace startup
