// The switch command on Windows: CreateProcessW with a command line quoted by the usual
// argument rules, inside a job object so that a timeout or an abort ends what the command
// started too, its standard error read through a pipe while the process is waited for in
// slices.
#include "autocal/SwitchCommand.h"

#include "platform/Platform.h"
#include "platform/Unicode.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace autocal {

namespace {

using Clock = std::chrono::steady_clock;

// How often the abort flag is looked at while the process runs.
constexpr DWORD kSliceMs = 50;
// The exit code a killed command is given.
constexpr UINT kKilledExitCode = 1;

class Handle
{
public:
    Handle() = default;
    explicit Handle(HANDLE h) : fHandle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { Close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE Get() const { return fHandle; }
    HANDLE *Out() { return &fHandle; }
    void Close()
    {
        if (fHandle)
            CloseHandle(fHandle);
        fHandle = nullptr;
    }

private:
    HANDLE fHandle = nullptr;
};

std::string ErrorText(DWORD error)
{
    std::string text = platform::Utf8FromUtf16(platform::SystemErrorText(error));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        text = "error " + std::to_string(error);
    return text;
}

std::string ExitCodeText(DWORD code)
{
    if (code <= 0xFFFF)
        return std::to_string(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    return hex;
}

// Reads what the pipe holds now into the tail, without waiting for more.
void DrainPipe(HANDLE pipe, std::string &tail)
{
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0)
            return;
        DWORD n = 0;
        if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) ||
            n == 0)
            return;
        KeepErrorTail(tail, std::string_view(buffer, n));
    }
}

// The handles the command inherits, and no others, whatever else another thread has made
// inheritable at the moment.
class InheritList
{
public:
    explicit InheritList(std::vector<HANDLE> handles) : fHandles(std::move(handles))
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        fStorage.resize(size);
        auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(fStorage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        fList = list;
        if (!UpdateProcThreadAttribute(fList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, fHandles.data(),
                                       fHandles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(fList);
            fList = nullptr;
        }
    }
    ~InheritList()
    {
        if (fList)
            DeleteProcThreadAttributeList(fList);
    }
    InheritList(const InheritList &) = delete;
    InheritList &operator=(const InheritList &) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return fList; }

private:
    std::vector<HANDLE> fHandles;
    std::vector<char> fStorage;
    LPPROC_THREAD_ATTRIBUTE_LIST fList = nullptr;
};

} // namespace

platform::Result<void> detail::RunProgram(const std::vector<std::string> &words,
                                          std::chrono::milliseconds timeout,
                                          const std::atomic<bool> *abort)
{
    const auto notStarted = [](DWORD error) {
        return platform::Fail("could not be started: " + ErrorText(error));
    };
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle errorRead;
    Handle errorWrite;
    if (!CreatePipe(errorRead.Out(), errorWrite.Out(), &inheritable, 64 * 1024))
        return notStarted(GetLastError());
    SetHandleInformation(errorRead.Get(), HANDLE_FLAG_INHERIT, 0);
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr));
    Handle output(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!input.Get() || !output.Get())
        return notStarted(GetLastError());

    InheritList inherit({input.Get(), output.Get(), errorWrite.Get()});
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = input.Get();
    si.StartupInfo.hStdOutput = output.Get();
    si.StartupInfo.hStdError = errorWrite.Get();
    si.lpAttributeList = inherit.Get();
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
    if (inherit.Get())
        flags |= EXTENDED_STARTUPINFO_PRESENT;

    // The system finds a program without a folder in its name the usual way: the program's
    // own folder, the current one, the system folders, then the PATH.
    const std::u16string line16 = platform::Utf16FromUtf8(WindowsCommandLine(words));
    std::wstring line(line16.begin(), line16.end());
    PROCESS_INFORMATION pi{};
    // No error box when the program's libraries cannot be loaded: its exit code says so.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                                        nullptr, nullptr, &si.StartupInfo, &pi) != 0;
    const DWORD startError = GetLastError();
    SetErrorMode(previousMode);
    if (!started)
        return notStarted(startError);
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    errorWrite.Close();
    input.Close();
    output.Close();

    // Everything the command starts stays in the job, so that a kill ends it all, as the
    // process group does on POSIX; a command that ends by itself leaves what it started
    // running. Where the process cannot join (a job of its own that forbids it), a kill ends
    // only the process itself.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.Get() && !AssignProcessToJobObject(job.Get(), process.Get()))
        job.Close();
    const auto kill = [&] {
        if (!job.Get() || !TerminateJobObject(job.Get(), kKilledExitCode))
            TerminateProcess(process.Get(), kKilledExitCode);
        WaitForSingleObject(process.Get(), INFINITE);
    };
    const Clock::time_point deadline = Clock::now() + timeout;
    ResumeThread(thread.Get());

    std::string tail;
    for (;;) {
        DrainPipe(errorRead.Get(), tail);
        if (abort && abort->load()) {
            kill();
            return platform::Fail("was aborted");
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            kill();
            return platform::Fail("did not finish within " + std::to_string(timeout.count()) +
                                  " ms");
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const DWORD slice = DWORD(std::min<long long>(kSliceMs, left));
        if (WaitForSingleObject(process.Get(), slice) == WAIT_OBJECT_0)
            break;
    }
    DrainPipe(errorRead.Get(), tail);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.Get(), &code))
        return platform::Fail("could not be waited for: " + ErrorText(GetLastError()));
    if (code == 0)
        return platform::Done();
    return platform::Fail(WithErrorLine("exited with status " + ExitCodeText(code), tail));
}

} // namespace autocal
