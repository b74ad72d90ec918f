// A device library that lacks operations, to see the program refuse it. Built once
// exporting all but DACSetChannelCal, and once exporting only GetDevices.
#include "Pellux.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT uint32_t GetDevices()
{
    return 1;
}

#if !defined(ONLY_GET_DEVICES)
EXPORT uint32_t QueryDeviceInfo(uint32_t, uint32_t *, uint32_t *, char16_t *, uint32_t *,
                                uint32_t *)
{
    return 0;
}
EXPORT uint32_t DACDirect(uint32_t, uint32_t, uint16_t)
{
    return 0;
}
EXPORT uint32_t DACMultiDirect(uint32_t, TDACChange *, uint32_t)
{
    return 0;
}
EXPORT uint32_t DACSetBoardRange(uint32_t, uint32_t)
{
    return 0;
}
EXPORT uint32_t PELLUX_FlashEraseSector(uint32_t, uint32_t)
{
    return 0;
}
// DACSetChannelCal is missing on purpose.
#endif
