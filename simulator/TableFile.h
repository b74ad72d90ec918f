// Calibration tables: the 65,536 entries of one channel, and the table file that carries
// them ("$", four upper-case hexadecimal digits, CR, LF per entry; nothing else).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

inline constexpr size_t TableEntries = 65536;
inline constexpr size_t TableLineBytes = 7;
inline constexpr size_t TableFileBytes = TableEntries * TableLineBytes; // 458,752

using Table = std::array<uint16_t, TableEntries>;

// Entry i is i.
const Table &IdentityTable();

// Checks `size` bytes as a table file and fills `table` from it. Returns result::Success, or
// result::InvalidData for a wrong size or any line that is not "$", four upper-case
// hexadecimal digits, CR and LF; `table` is then unspecified.
uint32_t ParseTableFile(const unsigned char *data, size_t size, Table &table);

// The table file of `table`, exactly TableFileBytes long.
std::string FormatTableFile(const Table &table);

// Reads and checks the table file `name` (a relative name is taken against the current
// directory). Returns result::Success, or FileNotFound, PathNotFound, AccessDenied,
// InvalidData or IoDeviceError; `table` is then unspecified.
uint32_t ReadTableFile(const char *name, Table &table);

} // namespace sim
