// What the board calibration writer computes apart from its widgets: the channel count of a
// board, the grid its channel groups are laid out on, the progress a write makes and the
// texts of its channel groups. Free of Qt.
#pragma once

#include "SysUtils.h"

#include <array>
#include <cstdint>

// The action chosen for one channel: the item index of its radio group.
enum TChannelAction : int
{
    actLeaveAlone = 0,
    actJustErase = 1,
    actOneToOne = 2,
    actUploadFile = 3
};

// Progress units of each action, indexed by action. An upload takes about 28 times as long
// as an erase, an identity table about 9.5 times.
inline constexpr std::array<int32_t, 4> ActionWeights = {0, 2, 19, 56};

// Channels of a board by product ID: 16, 12, 8 or 4 for 0x8070 to 0x807F, 0 for any other
// product ID (0x8060 to 0x806F included): the writer cannot work with such a board.
int ChannelCountFor(uint32_t productId);

// A real number rounded to the nearest integer, an exact half to the even neighbour.
int64_t RoundHalfEven(double value);

// Edges of the four cells a length is cut into: edge i is i/4 of the length rounded half to
// even, the last edge the length itself. Cell i spans edge i up to edge i+1.
std::array<int, 5> GridEdges(int length);

// Weight of an action; 0 for an item index that names no action.
int32_t ActionWeight(int action);

// The sum of the weights of the given actions: the maximum of the write's progress bar.
template <class Range> int32_t ProgressTotal(const Range &actions)
{
    int32_t total = 0;
    for (int a : actions)
        total += ActionWeight(a);
    return total;
}

// The flash sectors of a channel: channel n's table lives in sectors 2n and 2n+1.
constexpr uint32_t FirstSectorOf(uint32_t channel)
{
    return 2 * channel;
}
constexpr uint32_t SecondSectorOf(uint32_t channel)
{
    return 2 * channel + 1;
}

// Caption of channel n's group: "Ch n".
String ChannelCaption(int channel);
// Caption of a group whose action failed: "Error " and the result in unsigned decimal.
String ErrorCaption(uint32_t result);

// The folder of an executable: its path up to and including the last separator, or an
// empty text when the path has none.
String ExeFolder(const String &exePath);
