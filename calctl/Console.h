// What harlune-calctl needs of the console beyond its standard streams, one file per system
// (ConsolePosix.cpp, ConsoleWindows.cpp; what both share in Console.cpp): Ctrl+C turned into a
// clean abort, whether a stream is a terminal, a line from the operator that an abort can cut
// short, and the platform a command that draws runs on.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace calctl {

// While it lives, the first Ctrl+C (SIGINT, or the console's Ctrl+C event) calls
// `onInterrupt` on a thread of its own instead of ending the program, so that the command
// can stop cleanly and report. A second Ctrl+C ends the program at once, as usual.
class InterruptWatch
{
public:
    explicit InterruptWatch(std::function<void()> onInterrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

    bool Interrupted() const;

    struct Impl;

private:
    std::unique_ptr<Impl> fImpl;
};

bool IsTerminal(std::FILE *stream);

enum class LineWait
{
    Line,       // a line was read (without its end)
    EndOfInput, // standard input ended
    Aborted,    // `abort` became true first
};
// Reads one line from standard input, looking at `abort` at least every 100 ms.
LineWait WaitForLine(const std::atomic<bool> &abort, std::string &line);
// Takes `c`, the next byte WaitForLine read, into `line`: true when it ends the line (a line
// feed; a carriage return before it is taken off as well). Console.cpp, for every system.
bool TakeLineByte(std::string &line, char c);

// The Qt platform a command that draws (a certificate) runs on when the environment names
// none: one that opens no window, needs no display and finds the system's fonts. Null: the
// system's own platform.
const char *DrawingPlatform();

} // namespace calctl
