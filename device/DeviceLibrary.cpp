/*
 * Binds the device library's seven operations by name into the process-wide table gBound, which
 * every pellux wrapper reads. BindDeviceLibrary loads the file, passes it to BindLoadedLibrary,
 * and unloads it again when binding fails. BindLoadedLibrary fills a local table first and copies
 * it into gBound only once every operation has resolved, so a failed bind leaves the previous
 * table in place. IsBound and BoundToSimulatedBench read the same table.
 */
#include "device/DeviceLibrary.h"

#include "platform/SharedLibrary.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace device {

namespace {
DeviceLibrary gBound;
}

platform::Result<void> detail::BindLoadedLibrary(void *library, const std::string &path)
{
    DeviceLibrary bound;
    std::string missing;
    // Every missing name is collected rather than stopping at the first. With two missing, the
    // reason reads "operations DACDirect, DACSetChannelCal", and the plural is chosen by whether a
    // comma is present.
    ForEachOperation(bound, [&](const char *name, auto &operation) {
        using Operation = std::remove_reference_t<decltype(operation)>;
        operation = reinterpret_cast<Operation>(platform::SharedLibraryExport(library, name));
        if (!operation)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    });
    if (!missing.empty())
        return platform::Fail("The device library " + path + " lacks the operation" +
                              (missing.find(',') == std::string::npos ? " " : "s ") + missing);
    // Looked up after the check and optional, so a library without this export still binds and
    // leaves it null.
    bound.PelluxSimulatedBench =
        reinterpret_cast<PelluxSimulatedBench_t>(
        platform::SharedLibraryExport(library, SimulatedBenchExport));
    bound.path = path;
    gBound = bound;
    return platform::Done();
}

platform::Result<void> BindDeviceLibrary(const std::string &path)
{
    const platform::Result<void *> library = platform::LoadSharedLibrary(path);
    if (!library)
        return platform::Fail("Cannot load the device library " + path + ": " + library.Reason());
    platform::Result<void> bound = detail::BindLoadedLibrary(*library, path);
    // Unloaded only on failure; on success gBound points into the library, so it must stay loaded.
    if (!bound)
        platform::UnloadSharedLibrary(*library);
    return bound;
}

DeviceLibrary &BoundLibrary()
{
    return gBound;
}

bool IsBound()
{
    bool all = true;
    // The visitor sees the seven operations only, so the bench export and path do not affect the
    // result.
    ForEachOperation(std::as_const(gBound),
                     [&](const char *, const auto &operation) { all = all && operation; });
    return all;
}

bool BoundToSimulatedBench()
{
    return gBound.PelluxSimulatedBench != nullptr;
}

void ThrowUnbound(const char *operation)
{
    throw std::logic_error(std::string("The device operation ") + operation +
                           " was called before the device library was bound");
}

} // namespace device
