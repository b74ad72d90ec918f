// A device library that lacks operations, to see the program refuse it. Built once
// exporting all but DACSetChannelCal, and once exporting only GetDevices; the Windows tests
// build the first as partial/PELLUX.dll. Built with SEVEN_ALONE it exports the seven operations
// and nothing else, as the board maker's library does: one the program binds, and does not
// take for the simulated bench.
#include "device/Pellux.h"

#define EXPORT extern "C" PELLUX_EXPORT

EXPORT uint32_t PELLUX_CALL GetDevices()
{
    return 1;
}

#if !defined(ONLY_GET_DEVICES)
EXPORT uint32_t PELLUX_CALL QueryDeviceInfo(uint32_t, uint32_t *, uint32_t *, char16_t *,
                                            uint32_t *, uint32_t *)
{
    return 0;
}
EXPORT uint32_t PELLUX_CALL DACDirect(uint32_t, uint32_t, uint16_t)
{
    return 0;
}
EXPORT uint32_t PELLUX_CALL DACMultiDirect(uint32_t, TDACChange *, uint32_t)
{
    return 0;
}
EXPORT uint32_t PELLUX_CALL DACSetBoardRange(uint32_t, uint32_t)
{
    return 0;
}
EXPORT uint32_t PELLUX_CALL PELLUX_FlashEraseSector(uint32_t, uint32_t)
{
    return 0;
}
#if defined(SEVEN_ALONE)
EXPORT uint32_t PELLUX_CALL DACSetChannelCal(uint32_t, uint32_t, const char *)
{
    return 0;
}
#else
// DACSetChannelCal is missing on purpose.
#endif
#endif
