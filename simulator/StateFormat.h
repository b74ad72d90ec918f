// The layout of the bench's state files, the same on every system. Per board:
//   board-N.flash  the 32 sectors; each table entry 16-bit little-endian
//   board-N.out    "HQO1", the range index (32-bit little-endian), the 16 channels' counts
// and one file for the bench:
//   probe          "HQP1", the probed board index and channel (32-bit little-endian each)
#pragma once

#include "simulator/StateStore.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr size_t kOutputsBytes = 40;
inline constexpr size_t kProbeBytes = 12;

void PutU16(unsigned char *p, uint16_t v);
uint16_t GetU16(const unsigned char *p);

// The outputs file's bytes for a state, and back; false when the bytes are not such a file.
void EncodeOutputs(const OutputState &s, unsigned char *bytes);
bool DecodeOutputs(const unsigned char *bytes, OutputState &s);

// The probe file's bytes, and back; false when the bytes are not such a file (a board of 32
// or more, a channel of 16 or more).
void EncodeProbe(const Probe &p, unsigned char *bytes);
bool DecodeProbe(const unsigned char *bytes, Probe &p);

// The flash image of a new board: every channel holds the identity table.
const std::vector<unsigned char> &NewFlashImage();

} // namespace sim
