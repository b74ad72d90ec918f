// harlune-cal-core: the program's start-up without its windows. It carries the program's icon
// and manifest, binds the device library as the program does (BindProgramDeviceLibrary) and
// prints the board mask. Windows refuses to start it when it finds no PELLUX.dll, or one that
// lacks an operation, before any of this code runs.
#include "DeviceLibrary.h"

#include <cstdio>
#include <string>

int main()
{
    std::string error;
    if (!device::BindProgramDeviceLibrary(error)) {
        std::fprintf(stderr, "harlune-cal-core: %s\n", error.c_str());
        return 1;
    }
    std::printf("boards 0x%08X\n", unsigned(pellux::GetDevices()));
    return 0;
}
