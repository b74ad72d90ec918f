// The commands of harlune-calctl over the device library: each parses its own options with
// QCommandLineParser, checks its arguments with the pure functions of Arguments.h before the
// library is bound, and tells its results on standard output (text, or one JSON document
// with --json) and its errors on standard error.
#pragma once

#include <QStringList>

namespace calctl {

// Runs the command line `arguments` (the program's name first, as
// QCoreApplication::arguments() gives it) and returns the exit status: ExitSucceeded,
// ExitFailed or ExitBadInput (Arguments.h).
int Run(const QStringList &arguments);

} // namespace calctl
