#include "device/DeviceLibrary.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace device {

namespace {
DeviceLibrary gBound;
}

bool detail::BindLoadedLibrary(void *library, const std::string &path, std::string &error)
{
    DeviceLibrary bound;
    std::string missing;
    ForEachOperation(bound, [&](const char *name, auto &operation) {
        using Operation = std::remove_reference_t<decltype(operation)>;
        operation = reinterpret_cast<Operation>(FindExport(library, name));
        if (!operation)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    });
    if (!missing.empty()) {
        error = "The device library " + path + " lacks the operation" +
                (missing.find(',') == std::string::npos ? " " : "s ") + missing;
        return false;
    }
    bound.PelluxSimulatedBench =
        reinterpret_cast<PelluxSimulatedBench_t>(FindExport(library, SimulatedBenchExport));
    bound.path = path;
    gBound = bound;
    error.clear();
    return true;
}

bool BindDeviceLibrary(const std::string &path, std::string &error)
{
    std::string reason;
    void *library = detail::OpenSharedLibrary(path, reason);
    if (!library) {
        error = "Cannot load the device library " + path;
        if (!reason.empty())
            error += ": " + reason;
        return false;
    }
    if (!detail::BindLoadedLibrary(library, path, error)) {
        detail::CloseSharedLibrary(library);
        return false;
    }
    return true;
}

DeviceLibrary &BoundLibrary()
{
    return gBound;
}

bool IsBound()
{
    bool all = true;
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
