// Calibration tables: the 65,536 entries made from a low and a high count, and the table
// file that carries them (7 bytes a line: "$", four upper-case hexadecimal digits, CR, LF).
#pragma once

#include "platform/Result.h"
#include "framework/SysUtils.h"

#include <cstdint>
#include <string>

inline constexpr int kCalTableEntries = 65536;
inline constexpr int kCalLineBytes = 7;
inline constexpr int kCalFileBytes = kCalTableEntries * kCalLineBytes; // 458,752

// Entry i of the table that runs linearly from `low` towards `high` in 65,536 steps:
// low + i * (high - low) / 65536, rounded to nearest with ties to even, low 16 bits.
// (high - low) wraps modulo 2^32; for every pair of 32-bit counts the sum is exact in double.
uint16_t CalTableEntry(int32_t low, int32_t high, int i);

// Writes the whole table file image, kCalFileBytes bytes, to `out`.
void FillCalTable(int32_t low, int32_t high, char *out);
// The whole table file image as one byte string.
RawByteString MakeCalTable(int32_t low, int32_t high);
// The table file image of any table: `entries` holds kCalTableEntries entries.
RawByteString MakeCalTableOf(const uint16_t *entries);

// Writes `table` as the file `fileName` (created, or emptied and replaced), in one write.
// Takes the table by value: move it in, so no second buffer is made.
// Raises Exception when the file cannot be created, and when the write stores fewer bytes
// than the table holds ("Cannot write file <name>, error <n>: <system text>").
void WriteCalTableFile(const String &fileName, RawByteString table);

// The same two for code without the framework's types (the calibration engine): the image as
// plain bytes, and the file named by a UTF-8 path. A file that cannot be written is refused
// with the text WriteCalTableFile raises, in UTF-8.
std::string CalTableImage(const uint16_t *entries);
platform::Result<void> WriteCalTableFileUtf8(const std::string &path, std::string image);
