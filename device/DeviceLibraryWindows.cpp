// Binding the device library on Windows.
//
// The program imports the seven operations from PELLUX.dll by name, through the import
// library made from pellux.def: Windows loads the library together with the program, from the
// program's folder first, and refuses to start the program when the file or one of the seven
// names is missing. BindDeviceLibrary then loads the file by its path with LoadLibraryW, which
// for the library already mapped only adds a reference, and takes the seven addresses with
// GetProcAddress, as it takes them from any other library it is pointed at.
#include "DeviceLibrary.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" {
__declspec(dllimport) uint32_t PELLUX_CALL GetDevices();
__declspec(dllimport) uint32_t PELLUX_CALL QueryDeviceInfo(uint32_t DeviceIndex, uint32_t *pPID,
                                                           uint32_t *pNameSize, char16_t *pName,
                                                           uint32_t *pReserved1,
                                                           uint32_t *pReserved2);
__declspec(dllimport) uint32_t PELLUX_CALL DACDirect(uint32_t DeviceIndex, uint32_t Channel,
                                                     uint16_t Counts);
__declspec(dllimport) uint32_t PELLUX_CALL DACMultiDirect(uint32_t DeviceIndex,
                                                          TDACChange *pDACData,
                                                          uint32_t DACDataCount);
__declspec(dllimport) uint32_t PELLUX_CALL DACSetBoardRange(uint32_t DeviceIndex,
                                                            uint32_t RangeIndex);
__declspec(dllimport) uint32_t PELLUX_CALL PELLUX_FlashEraseSector(uint32_t DeviceIndex,
                                                                   uint32_t Sector);
__declspec(dllimport) uint32_t PELLUX_CALL DACSetChannelCal(uint32_t DeviceIndex,
                                                            uint32_t Channel,
                                                            const char *CalFileName);
}

namespace device {

namespace {

std::wstring WideFromUtf8(const std::string &s)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string Utf8FromWide(const wchar_t *s, size_t size)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, int(size), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, s, int(size), out.data(), n, nullptr, nullptr);
    return out;
}

// "error N: text", the text without its closing line break.
std::string LoaderReason(DWORD error)
{
    std::string reason = "error " + std::to_string(error);
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (n > 0 && text) {
        std::string s = Utf8FromWide(text, n);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
            s.pop_back();
        reason += ": " + s;
    }
    if (text)
        LocalFree(text);
    return reason;
}

} // namespace

// The operations as the program's import table holds them, in the order of OperationNames.
// Referencing them is what puts PELLUX.dll into that table.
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

namespace detail {

void *OpenSharedLibrary(const std::string &path, std::string &reason)
{
    // The path comes in UTF-8; LoadLibraryW takes any name the file system holds. No error
    // box from the system: the caller reports the reason itself.
    const std::wstring wide = WideFromUtf8(path);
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
