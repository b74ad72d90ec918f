// The device library on Windows.
//
// The program imports the seven operations from PELLUX.dll by name, through the import
// library made from pellux.def: Windows loads the library together with the program, from its
// usual search order (the program's folder, the system folders, the folders on PATH; a board
// maker's installer may put it in any of them), and refuses to start the program when the file
// or one of the seven names is missing. BindProgramDeviceLibrary takes the seven addresses
// from that module. BindDeviceLibrary loads a library by its path with LoadLibraryW and takes
// them with GetProcAddress, as from any other library it is pointed at.
#include "DeviceLibrary.h"

#include "Unicode.h"

#include <windows.h>

extern "C" {
__declspec(dllimport) uint32_t PELLUX_CALL GetDevices();
__declspec(dllimport) uint32_t PELLUX_CALL
    QueryDeviceInfo(uint32_t DeviceIndex, uint32_t *pPID, uint32_t *pNameSize, char16_t *pName,
                    uint32_t *pReserved1, uint32_t *pReserved2);
__declspec(dllimport) uint32_t PELLUX_CALL
    DACDirect(uint32_t DeviceIndex, uint32_t Channel, uint16_t Counts);
__declspec(dllimport) uint32_t PELLUX_CALL
    DACMultiDirect(uint32_t DeviceIndex, TDACChange *pDACData, uint32_t DACDataCount);
__declspec(dllimport) uint32_t PELLUX_CALL
    DACSetBoardRange(uint32_t DeviceIndex, uint32_t RangeIndex);
__declspec(dllimport) uint32_t PELLUX_CALL
    PELLUX_FlashEraseSector(uint32_t DeviceIndex, uint32_t Sector);
__declspec(dllimport) uint32_t PELLUX_CALL
    DACSetChannelCal(uint32_t DeviceIndex, uint32_t Channel, const char *CalFileName);
}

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

// The operations as the program's import table holds them. Referencing them is what puts
// PELLUX.dll into that table.
DeviceLibrary ImportedLibrary()
{
    DeviceLibrary imported;
    imported.GetDevices = &::GetDevices;
    imported.QueryDeviceInfo = &::QueryDeviceInfo;
    imported.DACDirect = &::DACDirect;
    imported.DACMultiDirect = &::DACMultiDirect;
    imported.DACSetBoardRange = &::DACSetBoardRange;
    imported.PELLUX_FlashEraseSector = &::PELLUX_FlashEraseSector;
    imported.DACSetChannelCal = &::DACSetChannelCal;
    return imported;
}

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
    const HMODULE module = GetModuleHandleW(L"PELLUX.dll");
    if (!module) {
        error = "The device library PELLUX.dll was not loaded with the program";
        return false;
    }
    // The file Windows found, for the message when it lacks an operation.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(), DWORD(path.size())));
    return detail::BindLoadedLibrary(
        module, platform::Utf8FromUtf16(std::u16string(path.begin(), path.end())), error);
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
