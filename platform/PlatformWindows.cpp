// The platform layer on Windows: the Win32 calls themselves. A Handle is a HANDLE; error
// numbers are the system's (GetLastError) and their texts FormatMessageW's. The open's access,
// share mode, disposition and flags go to CreateFileW unchanged, so sharing, buffering and
// delete-on-close are the system's own.
#include "platform/Platform.h"
#include "platform/SharedLibrary.h"
#include "platform/Unicode.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <limits>

namespace platform {
namespace {

thread_local uint32_t tLastError = 0;

// Every failing call stores the system's error at once, so that later calls (a close while
// cleaning up, a text conversion) cannot overwrite the reason.
void KeepError(DWORD error)
{
    tLastError = error;
}

void FailWithLastError()
{
    KeepError(::GetLastError());
}

// String and u16string hold the same 16-bit units as Windows' wide strings.
std::wstring Wide(const std::u16string &s)
{
    return std::wstring(s.begin(), s.end());
}

std::u16string Narrow16(const wchar_t *s, size_t n)
{
    return std::u16string(s, s + n);
}

HANDLE ToWin(Handle h)
{
    return reinterpret_cast<HANDLE>(h);
}

bool Usable(Handle h)
{
    return h != 0 && h != InvalidHandle;
}

// A single ReadFile or WriteFile moves at most this many bytes.
constexpr int64_t kMaxChunk = std::numeric_limits<DWORD>::max() & ~int64_t(0xFFFF);

} // namespace

Handle OpenFile(const std::u16string &name, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t flags)
{
    const std::wstring path = Wide(name);
    const HANDLE h =
        ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        FailWithLastError();
        if (h == nullptr)
            KeepError(ERROR_INVALID_HANDLE);
        return InvalidHandle;
    }
    return reinterpret_cast<Handle>(h);
}

uint32_t LastError()
{
    return tLastError;
}

bool CloseFile(Handle h)
{
    if (!Usable(h)) {
        KeepError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!::CloseHandle(ToWin(h))) {
        FailWithLastError();
        return false;
    }
    return true;
}

int64_t ReadFile(Handle h, void *buffer, int64_t count)
{
    if (!Usable(h)) {
        KeepError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (count <= 0)
        return 0;
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(count, kMaxChunk));
    if (!::ReadFile(ToWin(h), buffer, want, &got, nullptr)) {
        FailWithLastError();
        return -1;
    }
    return got;
}

int64_t WriteFile(Handle h, const void *buffer, int64_t count)
{
    if (!Usable(h)) {
        KeepError(ERROR_INVALID_HANDLE);
        return -1;
    }
    // WriteFile takes a 32-bit count: larger buffers go in pieces, and a piece that stops
    // short ends the write with the system's reason.
    const auto *p = static_cast<const char *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const auto piece = static_cast<DWORD>(std::min(count - done, kMaxChunk));
        DWORD written = 0;
        if (!::WriteFile(ToWin(h), p + done, piece, &written, nullptr)) {
            FailWithLastError();
            if (done == 0)
                return -1;
            break;
        }
        done += written;
        if (written < piece) {
            KeepError(ERROR_DISK_FULL); // WriteFile succeeded but took less: no room left
            break;
        }
    }
    return done;
}

int64_t SeekFile(Handle h, int64_t offset, SeekOrigin origin)
{
    if (!Usable(h)) {
        KeepError(ERROR_INVALID_HANDLE);
        return -1;
    }
    const DWORD method = origin == SeekOrigin::Begin     ? FILE_BEGIN
                         : origin == SeekOrigin::Current ? FILE_CURRENT
                                                         : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(ToWin(h), distance, &position, method)) {
        FailWithLastError();
        return -1;
    }
    return position.QuadPart;
}

std::u16string SystemErrorText(uint32_t error)
{
    wchar_t *text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                         error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (n == 0 || text == nullptr) {
        if (text)
            ::LocalFree(text);
        const std::string number = std::to_string(error);
        return u"Unknown error " + std::u16string(number.begin(), number.end());
    }
    // Untrimmed: the system's texts end with their own line break.
    std::u16string out = Narrow16(text, n);
    ::LocalFree(text);
    return out;
}

void ShellNotifyUpdate(const std::u16string &path)
{
    const std::wstring item = Wide(path);
    ::SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, item.c_str(), nullptr);
}

bool ChangeDirectory(const std::u16string &dir)
{
    const std::wstring path = Wide(dir);
    if (!::SetCurrentDirectoryW(path.c_str())) {
        FailWithLastError();
        return false;
    }
    return true;
}

std::u16string CurrentDirectory()
{
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) {
            FailWithLastError();
            return {};
        }
        if (n < buf.size())
            return Narrow16(buf.data(), n);
        buf.resize(n); // n counts the terminating NUL when the buffer was too small
    }
}

std::string ToAnsiCodePage(const std::u16string &text)
{
    if (text.empty())
        return {};
    const std::wstring wide = Wide(text);
    const int size = static_cast<int>(wide.size());
    const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        FailWithLastError();
        return {};
    }
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

bool DefaultBeep(uint32_t type)
{
    ::MessageBeep(type);
    return true;
}

void SleepMs(uint32_t milliseconds)
{
    ::Sleep(milliseconds);
}

std::u16string ExecutableFolder()
{
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    path.erase(path.find_last_of(L"\\/") + 1);
    return Narrow16(path.data(), path.size());
}

std::u16string_view PathSeparators()
{
    return u"\\/";
}

namespace {

// "error N: text", the text without its closing line break.
std::string LoaderReason(DWORD error)
{
    std::string reason = "error " + std::to_string(error);
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (n > 0 && text) {
        std::string s = Utf8FromUtf16(std::u16string(text, text + n));
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
            s.pop_back();
        reason += ": " + s;
    }
    if (text)
        LocalFree(text);
    return reason;
}

} // namespace

Result<void *> LoadSharedLibrary(const std::string &path)
{
    const std::u16string name = Utf16FromUtf8(path);
    const std::wstring wide(name.begin(), name.end());
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = GetLastError();
    SetErrorMode(previous);
    if (!library)
        return Fail(LoaderReason(error));
    return static_cast<void *>(library);
}

void *SharedLibraryExport(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadSharedLibrary(void *library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

} // namespace platform
