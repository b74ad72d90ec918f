// Loading the device library with the POSIX dynamic loader.
#include "DeviceLibrary.h"

#include <dlfcn.h>

namespace device::detail {

void *OpenSharedLibrary(const std::string &path, std::string &reason)
{
    // RTLD_NOW: a library whose own dependencies do not resolve fails here, at start-up,
    // not at the first call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *text = dlerror();
        reason = text ? text : "unknown loader error";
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

} // namespace device::detail
