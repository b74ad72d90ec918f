// harlune-cal-core: the program's start-up without its windows. It carries the program's icon
// and manifest, binds the device library as the program does (BindProgramDeviceLibrary) and
// prints the board mask. Without PELLUX.dll, or with one that lacks an operation, it says why on
// standard error and ends with status 1.
#include "device/DeviceLibrary.h"

#include <cstdio>
#include <string>

int main()
{
    if (const platform::Result<void> bound = device::BindProgramDeviceLibrary(); !bound) {
        std::fprintf(stderr, "harlune-cal-core: %s\n", bound.Reason().c_str());
        return 1;
    }
    std::printf("boards 0x%08X\n", unsigned(pellux::GetDevices()));
    return 0;
}
