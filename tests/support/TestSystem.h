// What the window tests do differently on each system, behind one header
// (TestSystemPosix.cpp, TestSystemWindows.cpp): the environment the simulated bench reads,
// ending a helper process, and where a test run keeps its records.
#pragma once

#include <QString>

class QProcess;

// Sets the variable `name` for this process, the device library it loaded and the processes
// it starts; null unsets it. An empty value stays set: an empty PELLUX_SIM_BOARDS attaches no
// board, an unset one the default board.
void SetVariable(const char *name, const char *value);

// Ends a helper process the test started (a bench meter) and waits until it is gone.
void EndProcess(QProcess &process);

// What a test run types as the records database of harlune-autocal so that its records go
// into `folder` (made when missing). Empty on POSIX, where the default file follows
// $XDG_DATA_HOME, which this sets to `folder`; a file in `folder` on Windows, where the default
// file lies in the user's own data folder, which no variable moves.
QString RecordsInFolder(const QString &folder);
