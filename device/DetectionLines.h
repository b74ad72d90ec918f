// The texts of the device selection dialog, made from what the device library answers:
// one line per device index 0 to 31 and the status text. Free of windows and of the library
// itself, so every line can be checked against a table of answers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace device {

// Device indices a detection lists: 0 to 31, one per bit of the device mask.
inline constexpr uint32_t DetectedIndices = 32;

// Room for a board's name: 16-bit characters handed to QueryDeviceInfo, and the size it is
// told.
inline constexpr uint32_t NameCapacity = 256;

// The outputs of one QueryDeviceInfo call with name, as the library left them. A fresh
// answer is what the call starts from: product ID 0, an empty buffer and the full capacity,
// so nothing of the previous index can show through a call that writes nothing.
struct DeviceAnswer
{
    uint32_t Result = 0;
    uint32_t ProductID = 0;
    uint32_t NameSize = NameCapacity;
    std::array<char16_t, NameCapacity> Name{};
};

// One detection: a line per device index (line i is index i) and whether a board of the
// compatible family answered there.
struct Detection
{
    std::array<std::u16string, DetectedIndices> Lines;
    std::array<bool, DetectedIndices> Compatible{};
    bool Found = false; // any index compatible
};

// Asks the library about one index: fills `answer`, which arrives fresh.
using DeviceQuery = std::function<void(uint32_t index, DeviceAnswer &answer)>;

// Runs a detection over `mask` (bit i: a board at index i): `query` is called once for each
// set bit, in ascending order of index, and never for a clear one.
Detection Detect(uint32_t mask, const DeviceQuery &query);

// The line of index `index` for a board that answered with `answer`:
//   "<i>: <name>" for a board of the compatible family,
//   "<i>: <name> <not for this sample>" for any other product ID,
//   "<i>: <board did not answer, error N>" when the query failed (N its result).
// The name is the buffer cut to the returned size, never more than the capacity.
std::u16string BoardLine(uint32_t index, const DeviceAnswer &answer);
// The line of an index whose mask bit is clear: "<i>: <no device at this index>".
std::u16string EmptyLine(uint32_t index);

// The name the library returned: the first NameSize characters of the buffer, at most all
// of it.
std::u16string AnswerName(const DeviceAnswer &answer);

// The status text after a detection, by whether a compatible board was found.
std::u16string DetectionStatus(bool found);

// An unsigned number in decimal, without leading zeros.
std::u16string Decimal(uint32_t value);

} // namespace device
