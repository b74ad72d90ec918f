#include "DeviceLibrary.h"

#include <stdexcept>

namespace device {

namespace {
DeviceLibrary gBound;
}

std::string DeviceLibraryFileName()
{
#if defined(_WIN32)
    return "PELLUX.dll";
#else
    return "libpellux.so";
#endif
}

std::string DeviceLibraryPathIn(const std::string &programFolder)
{
    if (programFolder.empty())
        return DeviceLibraryFileName();
    const char last = programFolder.back();
#if defined(_WIN32)
    const bool hasSeparator = last == '/' || last == '\\';
    const char separator = '\\';
#else
    const bool hasSeparator = last == '/';
    const char separator = '/';
#endif
    return hasSeparator ? programFolder + DeviceLibraryFileName()
                        : programFolder + separator + DeviceLibraryFileName();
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

    std::array<void *, OperationNames.size()> found{};
    std::string missing;
    for (size_t i = 0; i < OperationNames.size(); ++i) {
        found[i] = detail::FindExport(library, OperationNames[i]);
        if (!found[i])
            missing += (missing.empty() ? "" : ", ") + std::string(OperationNames[i]);
    }
    if (!missing.empty()) {
        detail::CloseSharedLibrary(library);
        error = "The device library " + path + " lacks the operation" +
                (missing.find(',') == std::string::npos ? " " : "s ") + missing;
        return false;
    }

    // An exported address becomes the operation of the same name; the order is that of
    // OperationNames.
    DeviceLibrary bound;
    bound.GetDevices = reinterpret_cast<GetDevices_t>(found[0]);
    bound.QueryDeviceInfo = reinterpret_cast<QueryDeviceInfo_t>(found[1]);
    bound.DACDirect = reinterpret_cast<DACDirect_t>(found[2]);
    bound.DACMultiDirect = reinterpret_cast<DACMultiDirect_t>(found[3]);
    bound.DACSetBoardRange = reinterpret_cast<DACSetBoardRange_t>(found[4]);
    bound.PELLUX_FlashEraseSector = reinterpret_cast<PELLUX_FlashEraseSector_t>(found[5]);
    bound.DACSetChannelCal = reinterpret_cast<DACSetChannelCal_t>(found[6]);
    gBound = bound;
    error.clear();
    return true;
}

DeviceLibrary &BoundLibrary()
{
    return gBound;
}

bool IsBound()
{
    const DeviceLibrary &b = gBound;
    return b.GetDevices && b.QueryDeviceInfo && b.DACDirect && b.DACMultiDirect &&
           b.DACSetBoardRange && b.PELLUX_FlashEraseSector && b.DACSetChannelCal;
}

void ThrowUnbound(const char *operation)
{
    throw std::logic_error(std::string("The device operation ") + operation +
                           " was called before the device library was bound");
}

} // namespace device
