// The computations behind the DAC Direct window, free of Qt: the text a count is shown as,
// and the list of changes the batched mode collects.
#pragma once

#include "device/Pellux.h"
#include "framework/SysUtils.h"

#include <cstdint>
#include <vector>

// Changes waiting to be sent in one DACMultiDirect call: at most one record per channel, in
// the order the channels were first changed since the list was last emptied. The records
// lie back to back exactly as DACMultiDirect reads them.
using TDACChangeList = std::vector<TDACChange>;

// Records a new count for a channel: the channel's record, when it has one, takes the count
// and keeps its place; otherwise a record is added at the end.
void RecordChange(TDACChangeList &list, uint16_t channel, uint16_t count);

// A DAC count as the window shows it: exactly four upper-case hexadecimal digits.
String CountCaption(uint16_t count);
