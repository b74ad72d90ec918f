/*
 * Carries out the test helpers with direct Win32 calls; the platform layer is used only for the
 * executable's folder and UTF-8 conversion. Run and MeterProcess both start their child through
 * StartPiped, which hands back the read end of a pipe carrying the child's standard output. Run
 * drains that pipe to the end and then collects the exit code. MeterProcess reads only the first
 * line, the port, and terminates the child when destroyed.
 */
#include "wintest/Support.h"

#include "platform/Platform.h"
#include "platform/Unicode.h"

#include <windows.h>

#include <cstdlib>
#include <thread>

namespace wintest {

namespace {

// Expects `folder` to end with a backslash, since the search pattern and child names are appended
// to it directly. Subfolders are removed first, so each folder is empty by the time
// RemoveDirectoryW runs; failures are ignored.
void RemoveTree(const std::wstring &folder)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // The listing includes the folder itself and its parent, and recursing into them would
            // climb out of the tree.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring full = folder + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full + L"\\");
            } else {
                // Clears the read-only attribute, which would make DeleteFileW refuse the file.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// Starts `program` with `commandLine`, its standard output into a pipe whose read end comes
// back in `output`; its standard error and input are this process's. True once it started;
// otherwise `output` is closed (null) and `startError`, when CreateProcessW failed, holds
// GetLastError().
bool StartPiped(const std::wstring &program, std::wstring commandLine, HANDLE &output,
                PROCESS_INFORMATION &process, uint32_t &startError)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&output, &writeEnd, &inherit, 0))
        return false;
    // Only the write end goes to the child; the read end stays private to this process.
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    const bool started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &si, &process) != 0;
    if (!started)
        startError = GetLastError();
    // The parent's copy of the write end is closed in every case; left open, reads would never
    // reach end of file after the child exits, because a writer would still exist.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(output);
        output = nullptr;
    }
    return started;
}

} // namespace

ScratchFolder::ScratchFolder()
{
    wchar_t buf[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, buf);
    // Shared by every ScratchFolder in the process; with the process id it forms the name. When
    // CreateDirectoryW fails, for instance because the name exists, the next number is tried.
    static unsigned serial = 0;
    for (;;) {
        fPath = std::wstring(buf) + L"hqwintest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++serial) + L"\\";
        if (CreateDirectoryW(fPath.c_str(), nullptr))
            break;
    }
    wchar_t cwd[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    fPrevious = cwd;
    SetCurrentDirectoryW(fPath.c_str());
}

ScratchFolder::~ScratchFolder()
{
    // The previous directory is restored first, because a folder that is some process's current
    // directory cannot be removed.
    SetCurrentDirectoryW(fPrevious.c_str());
    RemoveTree(fPath);
}

bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::wstring &path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ReadWhole(const std::wstring &path, std::string &bytes)
{
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // Cleared only once the file opened, so a failed open leaves `bytes` untouched.
    bytes.clear();
    char buf[65536];
    DWORD n = 0;
    bool ok = true;
    // Reads in 64 KiB pieces until a read returns zero bytes, the end of file. `ok` is false only
    // when ReadFile itself fails, and `bytes` then keeps what came before.
    while ((ok = ReadFile(h, buf, sizeof buf, &n, nullptr) != 0) && n > 0)
        bytes.append(buf, n);
    CloseHandle(h);
    return ok;
}

bool WriteWhole(const std::wstring &path, const std::string &bytes)
{
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    // A short write counts as failure.
    const bool ok =
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
    CloseHandle(h);
    return ok;
}

bool CopyTo(const std::wstring &from, const std::wstring &to)
{
    // FALSE lets the copy overwrite an existing target.
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

std::wstring ExecutableFolder()
{
    const std::u16string folder = platform::ExecutableFolder();
    return std::wstring(folder.begin(), folder.end());
}

RunResult Run(const std::wstring &program, const std::wstring &commandLine)
{
    RunResult result;
    HANDLE readEnd = nullptr;
    PROCESS_INFORMATION pi{};
    // No error box when the program cannot be loaded: the test reads the exit code.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    result.started = StartPiped(program, commandLine, readEnd, pi, result.startError);
    SetErrorMode(previous);
    if (!result.started)
        return result;
    char buf[65536];
    DWORD n = 0;
    // The pipe is drained before waiting: a child writing more than the pipe holds would block
    // forever if the wait came first.
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
        result.output.append(buf, n);
    CloseHandle(readEnd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exitCode = code;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}

std::string Narrow(const std::wstring &s)
{
    return platform::Utf8FromUtf16(std::u16string(s.begin(), s.end()));
}

// Zero-initialised, so the destructor can tell which handles were opened; after a failed start all
// stay null.
struct MeterProcess::Handles
{
    PROCESS_INFORMATION process{};
    HANDLE output = nullptr;
};

void SetProcessVariable(const char *name, const std::string &value)
{
    // Both are set because the C run time keeps its own copy of the environment, read by getenv,
    // while started processes inherit the Win32 one. An empty value removes the variable from
    // both: _putenv_s with an empty string, SetEnvironmentVariableA with null.
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

MeterProcess::MeterProcess(const std::wstring &options) : fHandles(std::make_unique<Handles>())
{
    uint32_t startError = 0;
    if (!StartPiped(ExecutableFolder() + L"pellux-sim.exe",
                    L"pellux-sim meter --listen 127.0.0.1:0 --time-scale 0" + options,
                    fHandles->output, fHandles->process, startError))
        return;
    // The first line is the port.
    char c = 0;
    DWORD n = 0;
    // Digits are gathered up to the newline and everything else is skipped: "54321\r\n" gives
    // 54321, with the \r ignored. If the child ends first, fPort keeps the digits read so far, 0
    // when there were none.
    while (ReadFile(fHandles->output, &c, 1, &n, nullptr) && n == 1 && c != '\n')
        if (c >= '0' && c <= '9')
            fPort = fPort * 10 + unsigned(c - '0');
}

MeterProcess::~MeterProcess()
{
    if (fHandles->process.hProcess) {
        // The child is ended and waited on, so it is gone before its handles close.
        TerminateProcess(fHandles->process.hProcess, 0);
        WaitForSingleObject(fHandles->process.hProcess, INFINITE);
        CloseHandle(fHandles->process.hThread);
        CloseHandle(fHandles->process.hProcess);
    }
    if (fHandles->output)
        CloseHandle(fHandles->output);
}

} // namespace wintest
