// The pieces of the switch command runner (RunSwitchCommand, Routing.h) that only its system
// files and their tests need: how a command is shown, the Windows command line, and what is
// kept of its standard error. SwitchCommand.cpp holds what both systems share; the program is
// started and waited for in SwitchCommandPosix.cpp or SwitchCommandWindows.cpp.
#pragma once

#include "platform/Result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace autocal {

// The command as a message shows it: the words joined by blanks, a word that is empty or has a
// blank or a quote in double quotes (with `"`, and a `\` that would otherwise be read as an
// escape, escaped), so that SplitCommandTemplate gives the same words back.
std::string CommandText(const std::vector<std::string> &words);

// The command line CreateProcessW receives for `words`, by the rules CommandLineToArgvW and
// the C run-time's argument parser undo: a word that is empty or has a blank or a quote goes
// in double quotes; a quote inside is `\"`; backslashes are doubled where they come before a
// quote (an inner one, or the closing one), and left alone elsewhere.
std::string WindowsCommandLine(const std::vector<std::string> &words);

// How much of a command's standard error is kept for the reason.
inline constexpr std::size_t SwitchErrorTailBytes = 4096;
// Appends `data` to `tail`, keeping only its last SwitchErrorTailBytes.
void KeepErrorTail(std::string &tail, std::string_view data);
// What a message shows of a command's standard error: its last line that is not blank, without
// the line end, cut to 200 characters (with "..." after a cut), control characters and bytes
// that are not UTF-8 shown as \xHH. Empty when every line is blank.
std::string ErrorTailLine(std::string_view tail);
// `what` ("exited with status 2"), with ": <ErrorTailLine(tail)>" after it when the standard
// error has a line that is not blank.
std::string WithErrorLine(std::string what, std::string_view tail);

namespace detail {
// The system's half of RunSwitchCommand, for words that name a program: starts it, waits and
// kills as RunSwitchCommand says. A refusal is what follows `switch command "..."` in the
// reason ("exited with status 2: ...", "was aborted").
platform::Result<void> RunProgram(const std::vector<std::string> &words,
                                  std::chrono::milliseconds timeout,
                                  const std::atomic<bool> *abort);
} // namespace detail

} // namespace autocal
