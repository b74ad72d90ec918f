// The device library boundary. The program reaches a board only through the seven operations
// of the device library (the board maker's, or our simulated bench in simulator/), bound by
// name once at start-up. Every window calls them through the inline wrappers of namespace
// pellux below, so nothing in the program knows which library answers.
#pragma once

#include "device/Pellux.h"
#include "platform/Result.h"

#include <cstdint>
#include <string>

namespace device {

// The seven operations of the bound library, and what else binding learnt of it. A
// default-constructed table is unbound.
struct DeviceLibrary
{
    GetDevices_t GetDevices = nullptr;
    QueryDeviceInfo_t QueryDeviceInfo = nullptr;
    DACDirect_t DACDirect = nullptr;
    DACMultiDirect_t DACMultiDirect = nullptr;
    DACSetBoardRange_t DACSetBoardRange = nullptr;
    PELLUX_FlashEraseSector_t PELLUX_FlashEraseSector = nullptr;
    DACSetChannelCal_t DACSetChannelCal = nullptr;

    // Not operations, and not visited by ForEachOperation. The simulated bench's own export
    // (SimulatedBenchExport), null for any other library:
    PelluxSimulatedBench_t PelluxSimulatedBench = nullptr;
    // and the file the library was bound from, empty for a table set by hand.
    std::string path;
};

// Calls visit(name, field) for each operation of `library`: the name it is exported under and
// the field that holds it.
template <class Library, class Visit> void ForEachOperation(Library &library, Visit &&visit)
{
    visit("GetDevices", library.GetDevices);
    visit("QueryDeviceInfo", library.QueryDeviceInfo);
    visit("DACDirect", library.DACDirect);
    visit("DACMultiDirect", library.DACMultiDirect);
    visit("DACSetBoardRange", library.DACSetBoardRange);
    visit("PELLUX_FlashEraseSector", library.PELLUX_FlashEraseSector);
    visit("DACSetChannelCal", library.DACSetChannelCal);
}

// The file name of the device library: "libpellux.so" on Linux, "PELLUX.dll" on Windows.
std::string DeviceLibraryFileName();

// The full name of the device library in the folder `programFolder` (with or without a
// trailing separator).
std::string DeviceLibraryPathIn(const std::string &programFolder);

// Binds the device library the program runs with, as BindDeviceLibrary does. On POSIX that is
// the library beside the program's executable. On Windows it is the first PELLUX.dll found where
// the system's search would look, the current folder left out: the program's folder, the system
// folders, then PATH (a board maker's installer may put it in any of them).
platform::Result<void> BindProgramDeviceLibrary();

// Loads the library at `path` and resolves all seven operations by name. On success the
// bound table is replaced and stays valid for the rest of the process (the library is never
// unloaded). On failure the bound table is left as it was, the library is released again,
// and the reason names what is missing: the library file (with the system's reason), or
// every operation it lacks.
platform::Result<void> BindDeviceLibrary(const std::string &path);

// The bound table. Mutable so that tests can install a recording fake or unbind it.
DeviceLibrary &BoundLibrary();

// True when all seven operations of the bound table are set.
bool IsBound();

// True when the bound library is our simulated bench, not the board maker's library: it
// exports SimulatedBenchExport, which the maker's does not. False while unbound. A run on the
// bench is a rehearsal, and everything it leaves (records, certificates) must say so.
bool BoundToSimulatedBench();

// Raised by a wrapper whose operation is not bound: calling the device before
// BindDeviceLibrary is a fault of the program, never a board result. Throws
// std::logic_error whose message names the operation.
[[noreturn]] void ThrowUnbound(const char *operation);

// The binding, once the system's loader (platform::LoadSharedLibrary, platform/SharedLibrary.h) has loaded the library.
namespace detail {
// Takes the seven operations of the loaded `library` by name and makes them the bound table,
// with the simulated bench's export when the library has it and `path`, which also names the
// library in the reason. On failure the bound table is left as it was and the reason names
// every operation the library lacks.
platform::Result<void> BindLoadedLibrary(void *library, const std::string &path);
} // namespace detail

} // namespace device

// The calls every window makes. Each forwards to the bound operation unchanged and throws
// std::logic_error (see device::ThrowUnbound) when that operation is not bound.
namespace pellux {

inline uint32_t GetDevices()
{
    auto f = device::BoundLibrary().GetDevices;
    if (!f)
        device::ThrowUnbound("GetDevices");
    return f();
}

inline uint32_t QueryDeviceInfo(uint32_t deviceIndex, uint32_t *pPID, uint32_t *pNameSize,
                                char16_t *pName, uint32_t *pReserved1 = nullptr,
                                uint32_t *pReserved2 = nullptr)
{
    auto f = device::BoundLibrary().QueryDeviceInfo;
    if (!f)
        device::ThrowUnbound("QueryDeviceInfo");
    return f(deviceIndex, pPID, pNameSize, pName, pReserved1, pReserved2);
}

inline uint32_t DACDirect(uint32_t deviceIndex, uint32_t channel, uint16_t counts)
{
    auto f = device::BoundLibrary().DACDirect;
    if (!f)
        device::ThrowUnbound("DACDirect");
    return f(deviceIndex, channel, counts);
}

inline uint32_t DACMultiDirect(uint32_t deviceIndex, TDACChange *pDACData, uint32_t count)
{
    auto f = device::BoundLibrary().DACMultiDirect;
    if (!f)
        device::ThrowUnbound("DACMultiDirect");
    return f(deviceIndex, pDACData, count);
}

inline uint32_t DACSetBoardRange(uint32_t deviceIndex, uint32_t rangeIndex)
{
    auto f = device::BoundLibrary().DACSetBoardRange;
    if (!f)
        device::ThrowUnbound("DACSetBoardRange");
    return f(deviceIndex, rangeIndex);
}

inline uint32_t PELLUX_FlashEraseSector(uint32_t deviceIndex, uint32_t sector)
{
    auto f = device::BoundLibrary().PELLUX_FlashEraseSector;
    if (!f)
        device::ThrowUnbound("PELLUX_FlashEraseSector");
    return f(deviceIndex, sector);
}

inline uint32_t DACSetChannelCal(uint32_t deviceIndex, uint32_t channel, const char *calFileName)
{
    auto f = device::BoundLibrary().DACSetChannelCal;
    if (!f)
        device::ThrowUnbound("DACSetChannelCal");
    return f(deviceIndex, channel, calFileName);
}

} // namespace pellux
