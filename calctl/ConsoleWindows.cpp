#include "calctl/Console.h"

#include <io.h>
#include <mutex>
#include <thread>
#include <windows.h>

namespace calctl {

namespace {

std::mutex gWatchMutex;
InterruptWatch::Impl *gWatch = nullptr;

} // namespace

struct InterruptWatch::Impl
{
    std::function<void()> onInterrupt;
    std::atomic<bool> interrupted{false};
};

namespace {

// Runs on a thread the system starts for the event. The first Ctrl+C is the watch's; a second
// one goes on to the default handler, which ends the program.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    std::lock_guard lock(gWatchMutex);
    if (!gWatch || gWatch->interrupted.exchange(true))
        return FALSE;
    gWatch->onInterrupt();
    return TRUE;
}

} // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : fImpl(std::make_unique<Impl>())
{
    fImpl->onInterrupt = std::move(onInterrupt);
    std::lock_guard lock(gWatchMutex);
    gWatch = fImpl.get();
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    std::lock_guard lock(gWatchMutex);
    gWatch = nullptr;
}

bool InterruptWatch::Interrupted() const
{
    return fImpl->interrupted.load();
}

bool IsTerminal(std::FILE *stream)
{
    return _isatty(_fileno(stream)) != 0;
}

LineWait WaitForLine(const std::atomic<bool> &abort, std::string &line)
{
    line.clear();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const bool console = GetFileType(input) == FILE_TYPE_CHAR;
    for (;;) {
        if (abort.load())
            return LineWait::Aborted;
        // A console's handle is signalled by any input event, a pipe's not at all: a pipe is
        // read at once (an abort then waits for its line).
        if (console && WaitForSingleObject(input, 100) != WAIT_OBJECT_0)
            continue;
        if (console) {
            DWORD events = 0;
            if (!GetNumberOfConsoleInputEvents(input, &events) || events == 0)
                continue;
            INPUT_RECORD record;
            DWORD got = 0;
            if (!PeekConsoleInputW(input, &record, 1, &got) || got == 0)
                continue;
            if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) {
                ReadConsoleInputW(input, &record, 1, &got); // not a key: dropped
                continue;
            }
        }
        char c = 0;
        DWORD n = 0;
        if (!ReadFile(input, &c, 1, &n, nullptr) || n == 0)
            return LineWait::EndOfInput;
        if (TakeLineByte(line, c))
            return LineWait::Line;
    }
}

const char *DrawingPlatform()
{
    // Windows' own platform opens no window unless asked and takes the fonts from the system.
    // The offscreen platform here reads fonts only from a folder of Qt's own, which an
    // installation lacks: it finds none, and the certificate's text comes out blank.
    return nullptr;
}

} // namespace calctl
