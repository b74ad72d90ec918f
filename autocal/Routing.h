// How the meter's probe reaches a channel: a scanner card closed by the meter, a lab's own
// switch command, or the operator moving the probe.
//
// The switch command is a program and its arguments, never a shell line: the template given
// with --route is split into words here, "{board}" and "{channel}" are filled in word by
// word, and RunSwitchCommand starts the program directly (SwitchCommandPosix.cpp,
// SwitchCommandWindows.cpp). A value filled in is never split or interpreted again.
#pragma once

#include "platform/Result.h"

#include <atomic>
#include <chrono>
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
// "ask". A refusal is one line saying what is wrong.
platform::Result<RouteSpec> ParseRouteSpec(std::string_view text);

// Done when every channel of `channels` has a scanner channel under `route` (always for a route
// that is not Scanner, and for a scanner without a map); otherwise refused with
// "the scanner map has no entry for channel N" for the first that lacks one.
platform::Result<void> ScannerMapCovers(const RouteSpec &route,
                                        const std::vector<uint32_t> &channels);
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
// unterminated quote is refused; so is a template that has no word, with its own reason.
platform::Result<std::vector<std::string>> SplitCommandTemplate(std::string_view text);

// The words with every "{board}" and "{channel}" replaced by the decimal number; each word
// stays exactly one argument.
std::vector<std::string> SubstituteCommand(const std::vector<std::string> &words, uint32_t board,
                                           uint32_t channel);

// Runs the program words[0] (searched for on the PATH when it has no folder in its name) with
// the other words as its arguments, without a shell. Its standard input is the null device,
// its standard output is discarded, and the last part of its standard error is kept for the
// reason (SwitchCommand.h). Waits up to `timeout`; past it the process (on POSIX its process
// group, on Windows everything it started) is killed and waited for. `abort` (may be null) is
// looked at at least every 50 ms: once it is true the process is killed the same way and the
// reason says it was aborted. Success is exit status 0 only; otherwise the reason is one line:
// `switch command "..." exited with status 2: <the last line of its standard error>`,
// `... was killed by signal 9`, `... did not finish within 10000 ms`, `... could not be
// started: <the system's reason>`, `... was aborted`.
platform::Result<void> RunSwitchCommand(const std::vector<std::string> &words,
                                        std::chrono::milliseconds timeout,
                                        const std::atomic<bool> *abort);

} // namespace autocal
