// Faults injected into the simulated bench, as PELLUX_SIM_FAIL lists them.
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class Operation
{
    GetDevices,
    QueryDeviceInfo,
    DACDirect,
    DACMultiDirect,
    DACSetBoardRange,
    FlashEraseSector,
    DACSetChannelCal,
};

// The exported name of an operation ("PELLUX_FlashEraseSector" for FlashEraseSector).
const char *OperationName(Operation op);
std::optional<Operation> OperationFromName(std::string_view name);

// What a rule's KEY is matched against, or false when the operation takes no KEY:
// QueryDeviceInfo the device index; DACDirect and DACSetChannelCal the channel;
// DACSetBoardRange the range index; PELLUX_FlashEraseSector the sector.
bool TakesKey(Operation op);

struct FaultRule
{
    Operation operation = Operation::GetDevices;
    std::optional<uint32_t> key; // none: every call of the operation
    uint32_t result = 0;         // for GetDevices: the mask it returns
};

// Parses comma-separated rules OPERATION=RESULT or OPERATION/KEY=RESULT, KEY and RESULT in
// unsigned 32-bit decimal. The empty text holds no rule. An unknown operation, a KEY on an
// operation that takes none, an empty entry or a malformed number refuses every rule, with the
// reason.
platform::Result<std::vector<FaultRule>> ParseFaultRules(std::string_view text);

// The result a call must fail with, or nullopt when no rule applies. `key` is the call's
// key value (ignored for operations that take none). A rule with a matching KEY wins over
// a rule without one; among rules of the same kind the first given wins.
std::optional<uint32_t> FaultFor(const std::vector<FaultRule> &rules, Operation op,
                                 uint32_t key = 0);

} // namespace sim
