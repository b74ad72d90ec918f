// The lasting state of the simulated boards: each board's flash, range and channel outputs,
// kept in files of a state folder so that they survive the process and are shared by every
// process using the same folder.
//
// Per board N the folder holds:
//   board-N.flash  32 sectors of 64 KiB (2 MiB); channel n's table lives in sectors 2n and
//                  2n+1 as 65,536 little-endian 16-bit entries; an erased sector is all 0xFF.
//   board-N.out    40 bytes: "HQO1", the range index (32-bit little-endian), then the
//                  current counts of the 16 channels (16-bit little-endian).
// and, for the whole bench:
//   probe          12 bytes: "HQP1", the board index and the channel the bench meter's
//                  probe touches (each 32-bit little-endian; board below 32, channel
//                  below 16). Missing or damaged: board 0, channel 0.
// A missing file, or one of the wrong size or content, is a new board: identity tables,
// range 0, outputs 0. Every access holds an exclusive lock of the whole file, so two
// processes never interleave; a flash write is on the disk before it returns, outputs are
// not. The files themselves go through SystemFiles.h, one small layer per system.
#pragma once

#include "simulator/TableFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

inline constexpr uint32_t SectorCount = 32;
inline constexpr size_t SectorBytes = 65536;
inline constexpr size_t FlashBytes = SectorCount * SectorBytes;

struct OutputState
{
    uint32_t range = 0;
    std::array<uint16_t, 16> counts{};
};

// Where the bench meter's probe is.
struct Probe
{
    uint32_t board = 0;
    uint32_t channel = 0;
};

struct OutputChange
{
    uint32_t channel;
    uint16_t counts;
};

// The state folder for the value of PELLUX_SIM_STATE (null or empty: unset). Unset gives
// $XDG_STATE_HOME/harlune-cal/pellux-sim, or $HOME/.local/state/harlune-cal/pellux-sim
// (%LOCALAPPDATA%\harlune-cal\pellux-sim on Windows); empty when no such folder is known.
std::string StateFolderFromEnvironment(const char *value);

// Every member returns result::Success or result::IoDeviceError. Open files are cached per
// process and reopened when the file on disk was replaced or removed. The folder is created
// when missing. Not thread-safe: callers serialise.
class StateStore
{
public:
    explicit StateStore(std::string folder) : fFolder(std::move(folder)) {}
    const std::string &Folder() const { return fFolder; }

    uint32_t ReadOutputs(uint32_t board, OutputState &state);
    uint32_t SetOutputs(uint32_t board, const OutputChange *changes, size_t count);
    uint32_t SetRange(uint32_t board, uint32_t range);

    // Entry `counts` of channel `channel`'s flash table.
    uint32_t ReadEntry(uint32_t board, uint32_t channel, uint16_t counts, uint16_t &entry);
    uint32_t ReadTable(uint32_t board, uint32_t channel, Table &table);
    uint32_t EraseSector(uint32_t board, uint32_t sector);
    uint32_t WriteTable(uint32_t board, uint32_t channel, const Table &table);

    uint32_t ReadProbe(Probe &probe);
    // `probe` must have a board below 32 and a channel below 16.
    uint32_t SetProbe(const Probe &probe);

    // Makes the board new again. With onlyIfPresent, a board that has no state file yet is
    // left alone (it is new already).
    uint32_t ResetBoard(uint32_t board, bool onlyIfPresent);

    std::string FlashPath(uint32_t board) const;
    std::string OutputsPath(uint32_t board) const;
    std::string ProbePath() const;

private:
    std::string fFolder;
};

} // namespace sim
