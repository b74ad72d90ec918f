// The seven operations of the board maker's device library, as the program calls them.
// The library (the board maker's, or our simulator in simulator/) exports them by these
// names with C linkage. Every operation but GetDevices takes the device index first.
// Results are library results: 0 means success, anything else is an error number.
#pragma once

#include <cstddef>
#include <cstdint>

// The operations' calling convention, and how a library (our simulator, the test libraries)
// exports them.
#if defined(_WIN32)
#define PELLUX_CALL __stdcall
#define PELLUX_EXPORT __declspec(dllexport)
#else
#define PELLUX_CALL
#define PELLUX_EXPORT __attribute__((visibility("default")))
#endif

// One change of a DAC output as DACMultiDirect receives it: 4 bytes, channel then counts,
// both little-endian, no gap.
struct TDACChange
{
    uint16_t Channel;
    uint16_t Counts;
};
static_assert(sizeof(TDACChange) == 4, "TDACChange must be 4 bytes with no gap");
static_assert(offsetof(TDACChange, Counts) == 2, "TDACChange must be 4 bytes with no gap");

// Device index tried before any selection dialog: the single attached board.
inline constexpr uint32_t AutoDeviceIndex = 0xFFFFFFFDu;

// The file name DACSetChannelCal takes for an identity table: entry i is i.
inline constexpr char IdentityTableKeyword[] = ":1TO1:";

extern "C" {
// Bit i of the result set: a board at device index i (0 to 31).
typedef uint32_t(PELLUX_CALL *GetDevices_t)();
// Writes the product ID; with pNameSize and pName, the name as 16-bit characters and its
// length in characters (pNameSize in: capacity). The two reserved outputs are always null.
typedef uint32_t(PELLUX_CALL *QueryDeviceInfo_t)(uint32_t DeviceIndex, uint32_t *pPID,
                                                 uint32_t *pNameSize, char16_t *pName,
                                                 uint32_t *pReserved1, uint32_t *pReserved2);
typedef uint32_t(PELLUX_CALL *DACDirect_t)(uint32_t DeviceIndex, uint32_t Channel, uint16_t Counts);
typedef uint32_t(PELLUX_CALL *DACMultiDirect_t)(uint32_t DeviceIndex, TDACChange *pDACData,
                                                uint32_t DACDataCount);
typedef uint32_t(PELLUX_CALL *DACSetBoardRange_t)(uint32_t DeviceIndex, uint32_t RangeIndex);
typedef uint32_t(PELLUX_CALL *PELLUX_FlashEraseSector_t)(uint32_t DeviceIndex, uint32_t Sector);
// CalFileName: IdentityTableKeyword for an identity table, else a file name in the system's 8-bit
// code page, NUL-terminated.
typedef uint32_t(PELLUX_CALL *DACSetChannelCal_t)(uint32_t DeviceIndex, uint32_t Channel,
                                                  const char *CalFileName);

// Not an operation: our simulated bench (simulator/) exports this besides the seven, and the
// board maker's library does not, so the program tells a rehearsal on the bench from work on
// real boards. It returns SimulatedBenchVersion.
typedef uint32_t(PELLUX_CALL *PelluxSimulatedBench_t)();
}

// The name of the simulated bench's own export, and what it returns.
inline constexpr char SimulatedBenchExport[] = "PelluxSimulatedBench";
inline constexpr uint32_t SimulatedBenchVersion = 1;
