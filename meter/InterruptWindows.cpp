// The interrupt as a manual-reset event that stays signalled once raised, and the one wait
// that every Windows transport makes.
#include "meter/SystemWindows.h"

namespace meter::detail {

std::string WindowsErrorText(DWORD error)
{
    char *text = nullptr;
    const DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result =
        size != 0 && text != nullptr ? std::string(text, size) : "error " + std::to_string(error);
    if (text != nullptr)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.'))
        result.pop_back();
    return result;
}

Interrupt::Interrupt()
{
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        throw Failure(ErrorKind::System,
                      "cannot make the abort event: " + WindowsErrorText(GetLastError()));
    fWait = reinterpret_cast<std::intptr_t>(event);
}

Interrupt::~Interrupt()
{
    CloseHandle(reinterpret_cast<HANDLE>(fWait));
}

void Interrupt::Raise()
{
    if (fRaised.exchange(true, std::memory_order_acq_rel))
        return;
    SetEvent(reinterpret_cast<HANDLE>(fWait));
}

bool WaitForObject(HANDLE object, const Interrupt &interrupt, Clock::time_point deadline)
{
    const HANDLE handles[2] = {reinterpret_cast<HANDLE>(interrupt.WaitHandle()), object};
    while (true) {
        if (interrupt.Raised())
            throw Failure(ErrorKind::Aborted, "aborted");
        const DWORD ms = DWORD(MillisecondsLeft(deadline, INFINITE - 1));
        const DWORD result = WaitForMultipleObjects(2, handles, FALSE, ms);
        if (result == WAIT_OBJECT_0)
            throw Failure(ErrorKind::Aborted, "aborted");
        if (result == WAIT_OBJECT_0 + 1)
            return true;
        if (result != WAIT_TIMEOUT)
            throw Failure(ErrorKind::System, "wait: " + WindowsErrorText(GetLastError()));
        if (ms == 0 || Clock::now() >= deadline)
            return false;
    }
}

} // namespace meter::detail
