/*
 * Keeps the batched change list at one record per channel, replacing a channel's count in place,
 * and formats counts as four hexadecimal digits.
 */
#include "dacdirect/DACChanges.h"

#include <algorithm>

void RecordChange(TDACChangeList &list, uint16_t channel, uint16_t count)
{
    auto it = std::find_if(list.begin(), list.end(),
                           [channel](const TDACChange &c) { return c.Channel == channel; });
    if (it != list.end())
        it->Counts = count;
    else
        list.push_back(TDACChange{channel, count});
}

String CountCaption(uint16_t count)
{
    return IntToHex(count, 4);
}
