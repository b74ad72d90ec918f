// How the meter's probe reaches a channel: a scanner card closed by the meter, a lab's own
// switch command, or the operator moving the probe.
//
// The switch command is a program and its arguments, never a shell line: the template given
// with --route is split into words here, "{board}" and "{channel}" are filled in word by
// word, and RunSwitchCommand starts the program directly (SwitchCommandPosix.cpp,
// SwitchCommandWindows.cpp). A value filled in is never split or interpreted again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace autocal {

enum class RouteKind
{
    Scanner,  // the meter closes a channel of its scanner card
    Command,  // a program of the lab's connects the probe
    Operator, // the operator moves the probe and confirms
};

struct RouteSpec
{
    RouteKind kind = RouteKind::Scanner;
    // Scanner: entry N is the scanner channel of DAC channel N; empty: 101 + N.
    std::vector<uint32_t> scannerMap;
    // Command: the template split into words, the program first.
    std::vector<std::string> commandWords;
};

// Parses the value of --route: "scanner", "scanner:MAP" (MAP: 1 to 16 comma-separated decimal
// scanner channel numbers, 0 to 4294967295, entry N for DAC channel N), "command:TEMPLATE" or
// "ask". On failure returns false, leaves `route` alone and puts one line saying what is wrong
// into `error`.
bool ParseRouteSpec(std::string_view text, RouteSpec &route, std::string &error);

// True when every channel of `channels` has a scanner channel under `route` (always for a route
// that is not Scanner, and for a scanner without a map); otherwise false with
// "the scanner map has no entry for channel N" for the first that lacks one.
bool ScannerMapCovers(const RouteSpec &route, const std::vector<uint32_t> &channels,
                      std::string &error);
// The scanner channel of DAC channel `channel`: the map's entry, or 101 + channel without a
// map. The caller has checked the channel with ScannerMapCovers; a channel beyond the map
// throws std::out_of_range.
uint32_t ScannerChannel(const RouteSpec &route, uint32_t channel);

// Splits a switch command template into words, without any shell. Blanks (space, tab)
// separate words. Single quotes group a word literally; inside double quotes a backslash
// escapes `"` and `\` and is an ordinary character before anything else; outside quotes a
// backslash is ordinary (Windows paths stay as written). Quotes are removed, and quoted parts
// join the text next to them ("a"'b'c is one word, abc; "" is an empty word). Any other
// character, `;`, `|`, `>`, `$` and `*` among them, is an ordinary character of a word. An
// unterminated quote is an error; so is a template that has no word, with its own message.
bool SplitCommandTemplate(std::string_view text, std::vector<std::string> &words,
                          std::string &error);

// The words with every "{board}" and "{channel}" replaced by the decimal number; each word
// stays exactly one argument.
std::vector<std::string> SubstituteCommand(const std::vector<std::string> &words, uint32_t board,
                                           uint32_t channel);

// The command as a message shows it: the words joined by blanks, a word that is empty or has a
// blank or a quote in double quotes (with `"`, and a `\` that would otherwise be read as an
// escape, escaped), so that SplitCommandTemplate gives the same words back.
std::string CommandText(const std::vector<std::string> &words);

// The command line CreateProcessW receives for `words`, by the rules CommandLineToArgvW and
// the C run-time's argument parser undo: a word that is empty or has a blank or a quote goes
// in double quotes; a quote inside is `\"`; backslashes are doubled where they come before a
// quote (an inner one, or the closing one), and left alone elsewhere.
std::string WindowsCommandLine(const std::vector<std::string> &words);

struct CommandOutcome
{
    bool ok = false;
    // Empty when ok; otherwise one line: `switch command "..." exited with status 2: <the
    // last line of its standard error>`, `... was killed by signal 9`, `... did not finish
    // within 10000 ms`, `... could not be started: <the system's reason>`, `... was aborted`.
    std::string message;
};

// Runs the program words[0] (searched for on the PATH when it has no folder in its name) with
// the other words as its arguments, without a shell. Its standard input is the null device,
// its standard output is discarded, and the last SwitchErrorTailBytes of its standard error
// are kept for the message. Waits up to `timeout`; past it the process (on POSIX its process
// group, on Windows everything it started) is killed and waited for. `abort` (may be null) is
// looked at at least every 50 ms: once it is true the process is killed the same way and the
// outcome says it was aborted. Success is exit status 0 only.
CommandOutcome RunSwitchCommand(const std::vector<std::string> &words,
                                std::chrono::milliseconds timeout, const std::atomic<bool> *abort);

// Shared by the system runners.
inline constexpr std::size_t SwitchErrorTailBytes = 4096;
// Appends `data` to `tail`, keeping only its last SwitchErrorTailBytes.
void KeepErrorTail(std::string &tail, std::string_view data);
// What a message shows of a command's standard error: its last line that is not blank, without
// the line end, cut to 200 characters (with "..." after a cut), control characters and bytes
// that are not UTF-8 shown as \xHH. Empty when every line is blank.
std::string ErrorTailLine(std::string_view tail);
// `switch command "<CommandText(words)>" <what>`.
std::string SwitchCommandMessage(const std::vector<std::string> &words, std::string_view what);
// `what` ("exited with status 2"), with ": <ErrorTailLine(tail)>" after it when the standard
// error has a line that is not blank.
std::string WithErrorLine(std::string what, std::string_view tail);

} // namespace autocal
