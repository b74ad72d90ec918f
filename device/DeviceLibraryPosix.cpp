// The device library on POSIX systems: libpellux.so beside the program, loaded with the
// dynamic loader.
#include "device/DeviceLibrary.h"

#include "platform/Platform.h"
#include "platform/Unicode.h"

#include <dlfcn.h>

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

namespace detail {

platform::Result<void *> OpenSharedLibrary(const std::string &path)
{
    // RTLD_NOW: a library whose own dependencies do not resolve fails here, at start-up,
    // not at the first call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *text = dlerror();
        return platform::Fail(text ? text : "unknown loader error");
    }
    return library;
}

void *FindExport(void *library, const char *name)
{
    dlerror();
    return dlsym(library, name);
}

void CloseSharedLibrary(void *library)
{
    dlclose(library);
}

} // namespace detail

} // namespace device
