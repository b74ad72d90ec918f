// The simulated bench: the attached boards, the injected faults and the state folder, and
// the seven operations as they act on them. The exported entry points (Exports.cpp) and
// pellux-sim both work through this.
#pragma once

#include "device/Pellux.h"
#include "platform/Result.h"
#include "simulator/AnalogModel.h"
#include "simulator/BoardList.h"
#include "simulator/FaultRules.h"
#include "simulator/StateStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The bench as the environment describes it:
//   PELLUX_SIM_BOARDS  the attached boards (unset: one board 0=0x8070; empty: none)
//   PELLUX_SIM_FAIL    fault rules
//   PELLUX_SIM_STATE   the state folder (unset: under the user's XDG state directory)
//   PELLUX_SIM_LOG     the call log file (unset or empty: no log)
//   PELLUX_SIM_ANALOG  the analog model (unset or empty: linear; "realistic")
//   PELLUX_SIM_WEAK    the channels that cannot reach full scale ("0/3,2/0")
struct BenchSettings
{
    std::vector<BoardSpec> boards;
    AnalogKind analog = AnalogKind::Linear;
    std::vector<ChannelKey> weak;
    std::vector<FaultRule> faults;
    std::string stateFolder;
    std::string logPath;
};

// Reads the environment at every call, so a process (or a test) may change it between
// calls; parsing is skipped while a value stays the same. A malformed PELLUX_SIM_BOARDS
// attaches no board, a malformed PELLUX_SIM_FAIL injects no fault and an unknown
// PELLUX_SIM_ANALOG keeps the linear model; each is reported once per distinct value on
// standard error. Not thread-safe: callers serialise.
const BenchSettings &SettingsFromEnvironment();

// The operations. `productId` of QueryDeviceInfo receives the product ID reported, for the
// log; it stays unset when nothing was reported.
class Bench
{
public:
    explicit Bench(const BenchSettings &settings)
        : fSettings(settings), fStore(settings.stateFolder)
    {
    }

    uint32_t GetDevices();
    uint32_t QueryDeviceInfo(uint32_t deviceIndex, uint32_t *pPID, uint32_t *pNameSize,
                             char16_t *pName, uint32_t *pReserved1, uint32_t *pReserved2,
                             std::optional<uint32_t> &productId);
    uint32_t DACDirect(uint32_t deviceIndex, uint32_t channel, uint16_t counts);
    uint32_t DACMultiDirect(uint32_t deviceIndex, const TDACChange *changes, uint32_t count);
    uint32_t DACSetBoardRange(uint32_t deviceIndex, uint32_t rangeIndex);
    uint32_t FlashEraseSector(uint32_t deviceIndex, uint32_t sector);
    uint32_t DACSetChannelCal(uint32_t deviceIndex, uint32_t channel, const char *calFileName);

    // What a voltmeter on the channel's output reads.
    uint32_t MeasureVolts(uint32_t deviceIndex, uint32_t channel, double &volts);
    // What the bench meter's probe touches (the state folder's probe file): the channel's
    // output, or 0 V (an open input) when no board at the probe's index has that channel.
    uint32_t ProbedVolts(double &volts);

    // The errors of `channel` of the board at index `board` under these settings.
    ChannelErrors ErrorsOf(uint32_t board, uint32_t channel) const;

    // The board a device index addresses. AutoDeviceIndex addresses the only attached board;
    // with none it gives result::DeviceNotPresent, with several result::InvalidParameter.
    uint32_t Resolve(uint32_t deviceIndex, const BoardSpec *&board) const;

    StateStore &Store() { return fStore; }

private:
    uint32_t CheckChannel(uint32_t deviceIndex, uint32_t channel, const BoardSpec *&board) const;
    // The start of an operation on a board: the board the index addresses, or the result
    // the call fails with: the fault injected for it (its key `key`), the index's own, or
    // InvalidParameter for a key not below a `keyLimit`.
    platform::Result<const BoardSpec *, uint32_t>
    Enter(Operation op, uint32_t key, uint32_t deviceIndex,
          std::optional<uint32_t> keyLimit = std::nullopt) const;
    // The same for an operation on one channel, keyed by the channel, which the board must have.
    platform::Result<const BoardSpec *, uint32_t> EnterChannel(Operation op, uint32_t deviceIndex,
                                                               uint32_t channel) const;

    const BenchSettings &fSettings;
    StateStore fStore;
};

} // namespace sim
