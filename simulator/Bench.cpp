#include "simulator/Bench.h"

#include "simulator/AnalogModel.h"
#include "simulator/Results.h"
#include "simulator/SystemFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace sim {

namespace {

// A variable's value as last seen; `set` distinguishes unset from empty.
struct SeenValue
{
    bool seen = false;
    bool set = false;
    std::string value;

    // Reads the variable `name`; true when it changed since the last look.
    bool Update(const char *name)
    {
        std::string now;
        const bool nowSet = sys::Variable(name, now);
        if (seen && nowSet == set && now == value)
            return false;
        seen = true;
        set = nowSet;
        value = std::move(now);
        return true;
    }
};

// The list a variable of the bench's environment gives; a malformed one gives none, and
// standard error says so and what follows from it.
template <class T>
std::vector<T> UsedOrNone(platform::Result<std::vector<T>> parsed, const char *variable,
                          const char *consequence)
{
    if (parsed)
        return std::move(*parsed);
    std::fprintf(stderr, "pellux: %s is malformed (%s); %s\n", variable, parsed.Reason().c_str(),
                 consequence);
    return {};
}

} // namespace

const BenchSettings &SettingsFromEnvironment()
{
    static BenchSettings settings;
    static SeenValue boards, faults, state, log, analog, weak;

    if (boards.Update("PELLUX_SIM_BOARDS")) {
        auto parsed = BoardsFromEnvironment(boards.set ? boards.value.c_str() : nullptr);
        settings.boards =
            UsedOrNone(std::move(parsed), "PELLUX_SIM_BOARDS", "no board is attached");
    }
    if (faults.Update("PELLUX_SIM_FAIL")) {
        settings.faults =
            UsedOrNone(ParseFaultRules(faults.value), "PELLUX_SIM_FAIL", "no fault is injected");
    }
    if (state.Update("PELLUX_SIM_STATE"))
        settings.stateFolder =
            StateFolderFromEnvironment(state.set ? state.value.c_str() : nullptr);
    if (analog.Update("PELLUX_SIM_ANALOG")) {
        settings.analog = AnalogKind::Linear;
        if (!ParseAnalogKind(analog.set ? analog.value.c_str() : nullptr, settings.analog))
            std::fprintf(stderr,
                         "pellux: PELLUX_SIM_ANALOG is \"%s\", neither \"linear\" nor "
                         "\"realistic\"; the model stays linear\n",
                         analog.value.c_str());
    }
    if (weak.Update("PELLUX_SIM_WEAK")) {
        settings.weak =
            UsedOrNone(ParseWeakChannels(weak.value), "PELLUX_SIM_WEAK", "no channel is weak");
    }
    if (log.Update("PELLUX_SIM_LOG"))
        settings.logPath = log.value;
    return settings;
}

uint32_t Bench::Resolve(uint32_t deviceIndex, const BoardSpec *&board) const
{
    board = nullptr;
    if (deviceIndex == AutoDeviceIndex) {
        if (fSettings.boards.empty())
            return result::DeviceNotPresent;
        if (fSettings.boards.size() > 1)
            return result::InvalidParameter;
        board = &fSettings.boards.front();
        return result::Success;
    }
    board = FindBoard(fSettings.boards, deviceIndex);
    return board ? result::Success : result::DeviceNotPresent;
}

uint32_t Bench::CheckChannel(uint32_t deviceIndex, uint32_t channel, const BoardSpec *&board) const
{
    if (const uint32_t r = Resolve(deviceIndex, board))
        return r;
    return channel < ChannelCount(board->productId) ? result::Success : result::InvalidParameter;
}

platform::Result<const BoardSpec *, uint32_t> Bench::Enter(Operation op, uint32_t key,
                                                           uint32_t deviceIndex,
                                                           std::optional<uint32_t> keyLimit) const
{
    if (auto fault = FaultFor(fSettings.faults, op, key))
        return platform::Fail(*fault);
    const BoardSpec *board = nullptr;
    if (const uint32_t r = Resolve(deviceIndex, board))
        return platform::Fail(r);
    if (keyLimit && key >= *keyLimit)
        return platform::Fail(uint32_t(result::InvalidParameter));
    return board;
}

platform::Result<const BoardSpec *, uint32_t>
Bench::EnterChannel(Operation op, uint32_t deviceIndex, uint32_t channel) const
{
    if (auto fault = FaultFor(fSettings.faults, op, channel))
        return platform::Fail(*fault);
    const BoardSpec *board = nullptr;
    if (const uint32_t r = CheckChannel(deviceIndex, channel, board))
        return platform::Fail(r);
    return board;
}

uint32_t Bench::GetDevices()
{
    if (auto fault = FaultFor(fSettings.faults, Operation::GetDevices))
        return *fault;
    uint32_t mask = 0;
    for (const BoardSpec &b : fSettings.boards)
        mask |= 1u << b.index;
    return mask;
}

uint32_t Bench::QueryDeviceInfo(uint32_t deviceIndex, uint32_t *pPID, uint32_t *pNameSize,
                                char16_t *pName, uint32_t *pReserved1, uint32_t *pReserved2,
                                std::optional<uint32_t> &productId)
{
    productId.reset();
    const auto entered = Enter(Operation::QueryDeviceInfo, deviceIndex, deviceIndex);
    if (!entered)
        return entered.Error();
    const BoardSpec *board = *entered;

    if (pPID)
        *pPID = board->productId;
    productId = board->productId;
    if (pNameSize) {
        uint32_t written = 0;
        if (pName) {
            const uint32_t capacity = *pNameSize;
            written = uint32_t(std::min<size_t>(capacity, board->name.size()));
            // Never end on the first half of a surrogate pair.
            if (written > 0 && written < board->name.size() && board->name[written - 1] >= 0xD800 &&
                board->name[written - 1] <= 0xDBFF)
                --written;
            std::memcpy(pName, board->name.data(), written * sizeof(char16_t));
            if (written < capacity)
                pName[written] = u'\0';
        }
        *pNameSize = written;
    }
    if (pReserved1)
        *pReserved1 = 0;
    if (pReserved2)
        *pReserved2 = 0;
    return result::Success;
}

uint32_t Bench::DACDirect(uint32_t deviceIndex, uint32_t channel, uint16_t counts)
{
    const auto entered = EnterChannel(Operation::DACDirect, deviceIndex, channel);
    if (!entered)
        return entered.Error();
    const BoardSpec *board = *entered;
    const OutputChange change{channel, counts};
    return fStore.SetOutputs(board->index, &change, 1);
}

uint32_t Bench::DACMultiDirect(uint32_t deviceIndex, const TDACChange *changes, uint32_t count)
{
    const auto entered = Enter(Operation::DACMultiDirect, 0, deviceIndex);
    if (!entered)
        return entered.Error();
    const BoardSpec *board = *entered;
    if (!changes || count == 0)
        return result::InvalidParameter;
    // All records or none: one bad channel rejects the whole call.
    const uint32_t channels = ChannelCount(board->productId);
    std::vector<OutputChange> list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (changes[i].Channel >= channels)
            return result::InvalidParameter;
        list.push_back(OutputChange{changes[i].Channel, changes[i].Counts});
    }
    return fStore.SetOutputs(board->index, list.data(), list.size());
}

uint32_t Bench::DACSetBoardRange(uint32_t deviceIndex, uint32_t rangeIndex)
{
    const auto board = Enter(Operation::DACSetBoardRange, rangeIndex, deviceIndex, RangeCount);
    return board ? fStore.SetRange((*board)->index, rangeIndex) : board.Error();
}

uint32_t Bench::FlashEraseSector(uint32_t deviceIndex, uint32_t sector)
{
    const auto board = Enter(Operation::FlashEraseSector, sector, deviceIndex, SectorCount);
    return board ? fStore.EraseSector((*board)->index, sector) : board.Error();
}

uint32_t Bench::DACSetChannelCal(uint32_t deviceIndex, uint32_t channel, const char *calFileName)
{
    const auto entered = EnterChannel(Operation::DACSetChannelCal, deviceIndex, channel);
    if (!entered)
        return entered.Error();
    const BoardSpec *board = *entered;
    if (!calFileName)
        return result::InvalidParameter;
    if (std::strcmp(calFileName, IdentityTableKeyword) == 0)
        return fStore.WriteTable(board->index, channel, IdentityTable());
    // The file is read and checked completely before the flash is touched.
    auto table = std::make_unique<Table>();
    if (const uint32_t r = ReadTableFile(calFileName, *table))
        return r;
    return fStore.WriteTable(board->index, channel, *table);
}

uint32_t Bench::MeasureVolts(uint32_t deviceIndex, uint32_t channel, double &volts)
{
    const BoardSpec *board = nullptr;
    if (const uint32_t r = CheckChannel(deviceIndex, channel, board))
        return r;
    OutputState outputs;
    if (const uint32_t r = fStore.ReadOutputs(board->index, outputs))
        return r;
    uint16_t code = 0;
    if (const uint32_t r = fStore.ReadEntry(board->index, channel, outputs.counts[channel], code))
        return r;
    volts = OutputVolts(RangeAt(outputs.range), ErrorsOf(board->index, channel), code);
    return result::Success;
}

ChannelErrors Bench::ErrorsOf(uint32_t board, uint32_t channel) const
{
    const ChannelErrors errors = ErrorsFor(board, channel, fSettings.analog);
    for (const ChannelKey &k : fSettings.weak)
        if (k.board == board && k.channel == channel)
            return Weakened(errors);
    return errors;
}

uint32_t Bench::ProbedVolts(double &volts)
{
    Probe probe;
    if (const uint32_t r = fStore.ReadProbe(probe))
        return r;
    const uint32_t r = MeasureVolts(probe.board, probe.channel, volts);
    if (r == result::DeviceNotPresent || r == result::InvalidParameter) {
        volts = 0.0;
        return result::Success;
    }
    return r;
}

} // namespace sim
