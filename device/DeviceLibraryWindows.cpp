// The device library on Windows.
//
// The program binds PELLUX.dll by name when it starts, before any window exists, and does not
// go on without it: it looks for the library where Windows' search would (the program's
// folder, the system folders, the folders on PATH; a board maker's installer may put it in any
// of them) but never in the current folder, loads the first it finds by its full path, and
// the program's own error box then says what is missing, the file or the operations it lacks,
// as on the other systems. BindDeviceLibrary loads a library by its path and takes the seven
// operations with GetProcAddress, as from any other library.
#include "device/DeviceLibrary.h"

#include "platform/Platform.h"
#include "platform/Unicode.h"

#include <windows.h>

#include <vector>

namespace device {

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

namespace {

// The folders where the program looks for PELLUX.dll, in the order Windows' own search takes
// them: the program's folder, the system folder, the Windows folder, then each folder on PATH.
// The current folder is left out, and so is a relative PATH entry, which names a folder under
// it: the program makes other folders current (the writer its own, a file dialog any), and a
// PELLUX.dll lying in one of them must never be the library that drives the boards.
std::vector<std::string> LibraryFolders()
{
    std::vector<std::string> folders{platform::Utf8FromUtf16(platform::ExecutableFolder())};
    const auto add = [&folders](const wchar_t *folder, size_t size) {
        folders.push_back(platform::Utf8FromUtf16(std::u16string(folder, folder + size)));
    };
    wchar_t buffer[MAX_PATH];
    if (const UINT n = GetSystemDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH)
        add(buffer, n);
    if (const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH)
        add(buffer, n);
    std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), DWORD(path.size())));
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring folder = path.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        const bool absolute = (folder.size() >= 3 && folder[1] == L':' &&
                               (folder[2] == L'\\' || folder[2] == L'/')) ||
                              (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\');
        if (absolute)
            add(folder.data(), folder.size());
        start = end + 1;
    }
    return folders;
}

} // namespace

platform::Result<void> BindProgramDeviceLibrary()
{
    for (const std::string &folder : LibraryFolders()) {
        const std::string file = DeviceLibraryPathIn(folder);
        const std::u16string name = platform::Utf16FromUtf8(file);
        const DWORD attributes = GetFileAttributesW(std::wstring(name.begin(), name.end()).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // The first one found is the one, as with Windows' own search: a file that does not
        // load is reported, not passed over for another.
        return BindDeviceLibrary(file);
    }
    return platform::Fail("Cannot load the device library " + DeviceLibraryFileName() +
                          ": it is neither beside the program, nor in the system folders, nor "
                          "on PATH");
}

} // namespace device
