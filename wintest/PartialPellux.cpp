// A PELLUX.dll that lacks DACSetChannelCal: the other six operations answer 0.
#include "Pellux.h"

// Gives each entry point C linkage, so it is exported under its plain name rather than a mangled
// one.
#define PARTIAL_EXPORT extern "C" __declspec(dllexport)

// Reports one device, so callers go on to query it.
PARTIAL_EXPORT uint32_t PELLUX_CALL GetDevices()
{
    return 1;
}
PARTIAL_EXPORT uint32_t PELLUX_CALL QueryDeviceInfo(uint32_t, uint32_t *pPID, uint32_t *,
                                                    char16_t *, uint32_t *, uint32_t *)
{
    // Only the product identifier is filled in, and only when given a place for it; the other
    // outputs are left as they were.
    if (pPID)
        *pPID = 0x8070;
    return 0;
}
PARTIAL_EXPORT uint32_t PELLUX_CALL DACDirect(uint32_t, uint32_t, uint16_t)
{
    return 0;
}
PARTIAL_EXPORT uint32_t PELLUX_CALL DACMultiDirect(uint32_t, TDACChange *, uint32_t)
{
    return 0;
}
PARTIAL_EXPORT uint32_t PELLUX_CALL DACSetBoardRange(uint32_t, uint32_t)
{
    return 0;
}
PARTIAL_EXPORT uint32_t PELLUX_CALL PELLUX_FlashEraseSector(uint32_t, uint32_t)
{
    return 0;
}
