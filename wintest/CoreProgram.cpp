// harlune-cal-core: the program's start-up without its windows. It carries the program's icon
// and manifest, binds the device library from its own folder as the program does, and prints
// the board mask. Windows refuses to start it when PELLUX.dll or one of its operations is
// missing, before any of this code runs.
#include "DeviceLibrary.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string ExecutableFolder()
{
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    path.resize(n);
    path.erase(path.find_last_of(L"\\/") + 1);
    const int len =
        WideCharToMultiByte(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), int(path.size()), out.data(), len, nullptr,
                        nullptr);
    return out;
}

} // namespace

int main()
{
    std::string error;
    if (!device::BindDeviceLibrary(device::DeviceLibraryPathIn(ExecutableFolder()), error)) {
        std::fprintf(stderr, "harlune-cal-core: %s\n", error.c_str());
        return 1;
    }
    std::printf("boards 0x%08X\n", unsigned(pellux::GetDevices()));
    return 0;
}
