// switch-helper.exe: a stand-in for a lab's switch program in the switch command tests.
//   switch-helper exit N [TEXT]          writes TEXT to its standard error, exits with N
//   switch-helper sleep MS [PIDFILE]     writes its process number to PIDFILE, sleeps MS
//   switch-helper spawn PIDFILE          starts "sleep 30000 PIDFILE" of its own and waits
//   switch-helper args FILE WORD...      writes each WORD as it arrived, one a line, UTF-8
// The words are taken from the command line as CommandLineToArgvW splits it.
#include "platform/Unicode.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string Utf8(const wchar_t *s)
{
    const std::wstring w(s);
    return platform::Utf8FromUtf16(std::u16string(w.begin(), w.end()));
}

bool WriteTo(const wchar_t *path, const std::string &bytes)
{
    const HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) != 0;
    CloseHandle(h);
    return ok;
}

int Spawn(const wchar_t *pidFile)
{
    wchar_t self[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::wstring line = L"switch-helper sleep 30000 \"" + std::wstring(pidFile) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 90;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3)
        return 99;
    const std::wstring what = argv[1];
    if (what == L"exit") {
        if (argc > 3) {
            const std::string text = Utf8(argv[3]) + "\r\n";
            DWORD n = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), DWORD(text.size()), &n, nullptr);
        }
        return int(std::wcstol(argv[2], nullptr, 10));
    }
    if (what == L"sleep") {
        if (argc > 3 && !WriteTo(argv[3], std::to_string(GetCurrentProcessId()) + "\n"))
            return 98;
        Sleep(DWORD(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (what == L"spawn")
        return Spawn(argv[2]);
    if (what == L"args") {
        std::string lines;
        for (int i = 3; i < argc; ++i)
            lines += Utf8(argv[i]) + "\n";
        return WriteTo(argv[2], lines) ? 0 : 98;
    }
    return 99;
}
