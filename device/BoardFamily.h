// The boards of the compatible family and what the program knows of each: the channels a
// product ID has, where a channel's table lives in flash, and the check of a board the device
// library answers for. Free of Qt; the check takes the library's answers as plain values, and
// OpenBoard asks the bound library for them.
#pragma once

#include "platform/Result.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace device {

// Product IDs first to last (inclusive) and the channels such a board has.
struct BoardKind
{
    uint32_t firstProductId = 0;
    uint32_t lastProductId = 0;
    uint32_t channels = 0;
};

// The family, by product ID. The lower half (0x8060 to 0x806F) is served but has no channel
// count: nothing that works channel by channel can work with such a board. In the upper half,
// bits 1 and 2 of the product ID take four channels off each.
inline constexpr std::array<BoardKind, 9> BoardFamily = {{
    {0x8060, 0x806F, 0},
    {0x8070, 0x8071, 16},
    {0x8072, 0x8073, 12},
    {0x8074, 0x8075, 8},
    {0x8076, 0x8077, 4},
    {0x8078, 0x8079, 16},
    {0x807A, 0x807B, 12},
    {0x807C, 0x807D, 8},
    {0x807E, 0x807F, 4},
}};

// Product IDs the program serves: 0x8060 to 0x807F inclusive.
inline constexpr uint32_t CompatibleFamilyFirst = 0x8060;
inline constexpr uint32_t CompatibleFamilyLast = 0x807F;

constexpr const BoardKind *FindBoardKind(uint32_t productId)
{
    for (const BoardKind &kind : BoardFamily)
        if (productId >= kind.firstProductId && productId <= kind.lastProductId)
            return &kind;
    return nullptr;
}

constexpr bool IsCompatibleFamily(uint32_t productId)
{
    return FindBoardKind(productId) != nullptr;
}

// Channels of a board by product ID: 16, 12, 8 or 4 for 0x8070 to 0x807F, 0 for any other
// product ID (0x8060 to 0x806F included).
constexpr uint32_t ChannelCountFor(uint32_t productId)
{
    const BoardKind *kind = FindBoardKind(productId);
    return kind ? kind->channels : 0;
}

// The most channels a board of the family has.
inline constexpr uint32_t MaxChannels =
    std::max_element(BoardFamily.begin(), BoardFamily.end(),
                     [](const BoardKind &a, const BoardKind &b) { return a.channels < b.channels; })
        ->channels;

// The flash sectors of a channel: channel n's table lives in sectors 2n and 2n+1.
constexpr uint32_t FirstSectorOf(uint32_t channel)
{
    return 2 * channel;
}
constexpr uint32_t SecondSectorOf(uint32_t channel)
{
    return 2 * channel + 1;
}

// A device result that is not 0, as every program shows it: "Error " and the result in
// unsigned decimal ("Error 7").
std::string ErrorCaption(uint32_t result);

// A product ID as the lists show it: "0x" and four or more upper-case hexadecimal digits.
std::string ProductIdText(uint32_t productId);

// A board the library answers for, of the compatible family.
struct BoardDetails
{
    uint32_t index = 0;
    uint32_t productId = 0;
    uint32_t channelCount = 0; // 0 for the family's lower half
    std::string name;          // UTF-8; empty when the library gave none
};

// Why a board cannot be worked with, and which kind of refusal it is: a caller with an exit
// status tells the board's own failure (NoAnswer) from a wrong index or board.
struct BoardProblem
{
    enum Kind
    {
        NotAttached, // no board at the index (or the index is beyond 0 to 31)
        NoAnswer,    // QueryDeviceInfo failed
        NotOfFamily, // a product ID the program does not serve
    };
    Kind kind = NotAttached;
    std::string reason; // one line: "no board at device index 3"
};

using BoardCheck = platform::Result<BoardDetails, BoardProblem>;

// The board at `index` as the library described it: `mask` from GetDevices, the result,
// product ID and name (UTF-8) of QueryDeviceInfo (not looked at when the mask has no board
// there).
BoardCheck CheckBoard(uint32_t index, uint32_t mask, uint32_t queryResult, uint32_t productId,
                      std::string name = {});

// Asks the bound library (GetDevices, then QueryDeviceInfo with the name) and checks the
// answers as CheckBoard does. Only queries: nothing reaches the board's outputs or flash.
BoardCheck OpenBoard(uint32_t index);

// Why a board of the family's lower half cannot be worked channel by channel: "board 6
// (product ID 0x8065) has no channel count this program knows".
std::string NoChannelCountReason(const BoardDetails &board);

} // namespace device
