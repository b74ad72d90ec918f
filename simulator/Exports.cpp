// The seven operations of the device library, exported by name with C linkage. Each call
// reads the environment afresh, acts on the bench and, with PELLUX_SIM_LOG set, appends
// its line to the call log. One more export, PelluxSimulatedBench, is the bench's own: the
// board maker's library lacks it, and it is how the programs know a rehearsal.
#include "simulator/Bench.h"
#include "simulator/CallLog.h"

#include <mutex>
#include <string>
#include <type_traits>

namespace {

std::mutex gBenchMutex;

void Log(const sim::BenchSettings &settings, sim::Operation op, const std::string &arguments,
         uint32_t result, std::optional<uint32_t> productId = std::nullopt)
{
    if (!settings.logPath.empty())
        sim::AppendLogLine(settings.logPath, sim::FormatLogLine(sim::OperationName(op), arguments,
                                                                result, productId));
}

std::string Args(std::initializer_list<uint32_t> numbers)
{
    std::string out;
    for (uint32_t n : numbers) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(n);
    }
    return out;
}

// One operation on the bench, under the lock, with its line in the call log: `call` acts on a
// bench made from the environment as it is now; `arguments` are the call's as the log shows
// them.
template <class Call> uint32_t OnBench(sim::Operation op, const std::string &arguments, Call call)
{
    std::lock_guard lock(gBenchMutex);
    const auto &settings = sim::SettingsFromEnvironment();
    const uint32_t r = [&] {
        sim::Bench bench(settings);
        return call(bench);
    }();
    Log(settings, op, arguments, r);
    return r;
}

} // namespace

extern "C" {

PELLUX_EXPORT uint32_t PELLUX_CALL GetDevices()
{
    return OnBench(sim::Operation::GetDevices, {},
                   [](sim::Bench &bench) { return bench.GetDevices(); });
}

PELLUX_EXPORT uint32_t PELLUX_CALL QueryDeviceInfo(uint32_t DeviceIndex, uint32_t *pPID,
                                                   uint32_t *pNameSize, char16_t *pName,
                                                   uint32_t *pReserved1, uint32_t *pReserved2)
{
    std::lock_guard lock(gBenchMutex);
    const auto &settings = sim::SettingsFromEnvironment();
    std::optional<uint32_t> productId;
    const uint32_t r = sim::Bench(settings).QueryDeviceInfo(DeviceIndex, pPID, pNameSize, pName,
                                                            pReserved1, pReserved2, productId);
    Log(settings, sim::Operation::QueryDeviceInfo, Args({DeviceIndex}), r,
        r == 0 ? productId : std::nullopt);
    return r;
}

PELLUX_EXPORT uint32_t PELLUX_CALL DACDirect(uint32_t DeviceIndex, uint32_t Channel,
                                             uint16_t Counts)
{
    return OnBench(
        sim::Operation::DACDirect, Args({DeviceIndex, Channel, Counts}),
        [&](sim::Bench &bench) { return bench.DACDirect(DeviceIndex, Channel, Counts); });
}

PELLUX_EXPORT uint32_t PELLUX_CALL DACMultiDirect(uint32_t DeviceIndex, TDACChange *pDACData,
                                                  uint32_t DACDataCount)
{
    std::string arguments = Args({DeviceIndex});
    if (pDACData && DACDataCount > 0)
        arguments += ' ' + sim::FormatChanges(pDACData, DACDataCount);
    return OnBench(sim::Operation::DACMultiDirect, arguments, [&](sim::Bench &bench) {
        return bench.DACMultiDirect(DeviceIndex, pDACData, DACDataCount);
    });
}

PELLUX_EXPORT uint32_t PELLUX_CALL DACSetBoardRange(uint32_t DeviceIndex, uint32_t RangeIndex)
{
    return OnBench(
        sim::Operation::DACSetBoardRange, Args({DeviceIndex, RangeIndex}),
        [&](sim::Bench &bench) { return bench.DACSetBoardRange(DeviceIndex, RangeIndex); });
}

PELLUX_EXPORT uint32_t PELLUX_CALL PELLUX_FlashEraseSector(uint32_t DeviceIndex, uint32_t Sector)
{
    return OnBench(sim::Operation::FlashEraseSector, Args({DeviceIndex, Sector}),
                   [&](sim::Bench &bench) { return bench.FlashEraseSector(DeviceIndex, Sector); });
}

PELLUX_EXPORT uint32_t PELLUX_CALL DACSetChannelCal(uint32_t DeviceIndex, uint32_t Channel,
                                                    const char *CalFileName)
{
    return OnBench(sim::Operation::DACSetChannelCal,
                   Args({DeviceIndex, Channel}) + ' ' + sim::QuoteText(CalFileName),
                   [&](sim::Bench &bench) {
                       return bench.DACSetChannelCal(DeviceIndex, Channel, CalFileName);
                   });
}

// Not an operation: answers the programs' question whether this is the simulated bench. It
// touches nothing and is not logged.
PELLUX_EXPORT uint32_t PELLUX_CALL PelluxSimulatedBench()
{
    return SimulatedBenchVersion;
}

} // extern "C"

// The exports must have exactly the types the program binds them as.
static_assert(std::is_same_v<decltype(&GetDevices), GetDevices_t>);
static_assert(std::is_same_v<decltype(&QueryDeviceInfo), QueryDeviceInfo_t>);
static_assert(std::is_same_v<decltype(&DACDirect), DACDirect_t>);
static_assert(std::is_same_v<decltype(&DACMultiDirect), DACMultiDirect_t>);
static_assert(std::is_same_v<decltype(&DACSetBoardRange), DACSetBoardRange_t>);
static_assert(std::is_same_v<decltype(&PELLUX_FlashEraseSector), PELLUX_FlashEraseSector_t>);
static_assert(std::is_same_v<decltype(&DACSetChannelCal), DACSetChannelCal_t>);
static_assert(std::is_same_v<decltype(&PelluxSimulatedBench), PelluxSimulatedBench_t>);
