// The results the simulated boards give, Windows error numbers as the board maker's library
// gives them. 0 is success; the README lists when each of the others comes back.
#pragma once

#include <cstdint>

namespace sim::result {

inline constexpr uint32_t Success = 0;
inline constexpr uint32_t FileNotFound = 2; // the table file does not exist
inline constexpr uint32_t PathNotFound = 3; // a folder on the way to the table file is missing
inline constexpr uint32_t AccessDenied = 5; // the table file cannot be read
inline constexpr uint32_t InvalidData = 13; // the table file is not a table file
inline constexpr uint32_t DeviceNotPresent =
    55; // no board at the index, or none for AutoDeviceIndex
inline constexpr uint32_t InvalidParameter =
    87; // a channel, sector, range or argument the board rejects
inline constexpr uint32_t IoDeviceError = 1117; // the bench's state could not be read or written

} // namespace sim::result
