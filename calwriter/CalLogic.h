// What the board calibration writer computes apart from its widgets: the grid its channel
// groups are laid out on, the progress a write makes and the texts of its channel groups (a
// board's channels, sectors and error captions are device/BoardFamily.h's). Free of Qt.
#pragma once

#include "framework/SysUtils.h"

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

// Caption of channel n's group: "Ch n".
String ChannelCaption(int channel);

// The folder of an executable: its path up to and including the last separator, or an
// empty text when the path has none.
String ExeFolder(const String &exePath);
