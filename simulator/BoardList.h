// The attached boards, as PELLUX_SIM_BOARDS lists them, and what a board's product ID says
// about it.
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr uint32_t MaxBoards = 32;
inline constexpr uint32_t MaxChannels = 16;

struct BoardSpec
{
    uint32_t index = 0;     // device index, 0 to 31
    uint32_t productId = 0; // any 32-bit value: boards of other families exist
    std::u16string name;    // as QueryDeviceInfo reports it
};

// The bench of an unset PELLUX_SIM_BOARDS: one 16-channel board at index 0.
inline constexpr uint32_t DefaultProductId = 0x8070;
inline constexpr char16_t DefaultBoardName[] = u"Harlune-Q 16-channel DAC (simulated)";
std::vector<BoardSpec> DefaultBoards();

// Parses a board list: comma-separated entries INDEX=PRODUCTID or INDEX=PRODUCTID:NAME.
// INDEX is 0 to 31 in decimal digits; PRODUCTID is "0x" (or "0X") and 1 to 8 hexadecimal
// digits; NAME is UTF-8 up to the end of the entry (it may be empty; it cannot hold a comma).
// The empty text is a valid list of no boards. Blanks are not skipped anywhere. An index
// given twice, an empty entry or any malformed part refuses the whole list, with the reason.
// The boards come in ascending index order.
platform::Result<std::vector<BoardSpec>> ParseBoardList(std::string_view text);

// The boards for the value of PELLUX_SIM_BOARDS (null: unset).
platform::Result<std::vector<BoardSpec>> BoardsFromEnvironment(const char *value);

// The board at `index`, or null.
const BoardSpec *FindBoard(const std::vector<BoardSpec> &boards, uint32_t index);

// Number of DAC channels: 16, 12, 8 or 4 for the product IDs 0x8070 to 0x807F
// (16 - 4 * floor((pid mod 8) / 2)), and 16 for every other product ID.
uint32_t ChannelCount(uint32_t productId);

// Strict UTF-8 to UTF-16; nullopt for an ill-formed sequence.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace sim
