// The device library on POSIX systems: libpellux.so beside the program, loaded with the
// dynamic loader.
#include "device/DeviceLibrary.h"

#include "platform/Platform.h"
#include "platform/Unicode.h"

namespace device {

std::string DeviceLibraryFileName()
{
    return "libpellux.so";
}

std::string DeviceLibraryPathIn(const std::string &programFolder)
{
    if (programFolder.empty() || programFolder.back() == '/')
        return programFolder + DeviceLibraryFileName();
    return programFolder + '/' + DeviceLibraryFileName();
}

platform::Result<void> BindProgramDeviceLibrary()
{
    const std::string folder = platform::Utf8FromUtf16(platform::ExecutableFolder());
    return BindDeviceLibrary(DeviceLibraryPathIn(folder));
}

} // namespace device
