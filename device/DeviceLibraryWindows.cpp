// The device library on Windows.
//
// The program binds PELLUX.dll by name when it starts, before any window exists, and does not
// go on without it: LoadLibraryW finds the library in the usual search order (the program's
// folder, the system folders, the folders on PATH; a board maker's installer may put it in any
// of them), and the program's own error box then says what is missing, the file or the
// operations it lacks, as on the other systems. BindDeviceLibrary loads a library by its path
// and takes the seven operations with GetProcAddress, as from any other library.
#include "DeviceLibrary.h"

#include "Unicode.h"

#include <windows.h>

namespace device {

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
        std::string s = platform::Utf8FromUtf16(std::u16string(text, text + n));
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
            s.pop_back();
        reason += ": " + s;
    }
    if (text)
        LocalFree(text);
    return reason;
}

} // namespace

std::string DeviceLibraryFileName()
{
    return "PELLUX.dll";
}

std::string DeviceLibraryPathIn(const std::string &programFolder)
{
    if (programFolder.empty() || programFolder.back() == '\\' || programFolder.back() == '/')
        return programFolder + DeviceLibraryFileName();
    return programFolder + '\\' + DeviceLibraryFileName();
}

bool BindProgramDeviceLibrary(std::string &error)
{
    // The current folder leaves the search order first: the program makes other folders
    // current (the writer its own, CalMaker's file dialog any), and a PELLUX.dll lying in
    // one of them must never be the library that drives the boards.
    SetDllDirectoryW(L"");
    std::string reason;
    void *library = detail::OpenSharedLibrary(DeviceLibraryFileName(), reason);
    if (!library) {
        error = "Cannot load the device library " + DeviceLibraryFileName() +
                " (looked for beside the program, in the system folders and on PATH)";
        if (!reason.empty())
            error += ": " + reason;
        return false;
    }
    // The file Windows found, for the message when it lacks an operation.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(static_cast<HMODULE>(library), path.data(), DWORD(path.size())));
    if (!detail::BindLoadedLibrary(
            library, platform::Utf8FromUtf16(std::u16string(path.begin(), path.end())), error)) {
        detail::CloseSharedLibrary(library);
        return false;
    }
    return true;
}

namespace detail {

void *OpenSharedLibrary(const std::string &path, std::string &reason)
{
    // The path comes in UTF-8; LoadLibraryW takes any name the file system holds. No error
    // box from the system: the caller reports the reason itself.
    const std::u16string name = platform::Utf16FromUtf8(path);
    const std::wstring wide(name.begin(), name.end());
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryW(wide.c_str());
    const DWORD error = GetLastError();
    SetErrorMode(previous);
    if (!library)
        reason = LoaderReason(error);
    return library;
}

void *FindExport(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(void *library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

} // namespace detail

} // namespace device
