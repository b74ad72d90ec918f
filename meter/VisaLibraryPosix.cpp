// The VISA library on POSIX systems: libvisa.so (or its versioned name) wherever the dynamic
// loader looks, loaded with it.
#include "meter/Visa.h"

#include <dlfcn.h>

namespace meter::visa::detail {

std::vector<std::string> SystemVisaNames()
{
    return {"libvisa.so", "libvisa.so.0"};
}

platform::Result<void *> LoadLibraryFile(const std::string &path)
{
    // RTLD_NOW: a library whose own dependencies do not resolve is refused here, not at its
    // first call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *text = dlerror();
        return platform::Fail(text ? text : "the loader gives no reason");
    }
    return library;
}

void *FindEntryPoint(void *library, const char *name)
{
    return dlsym(library, name);
}

} // namespace meter::visa::detail
