// Capture reset, versions, DMA time-out and trigger: one or two driver requests each, with the
// values passed through unchanged.
#include <initializer_list>

#include "driver/card.h"
#include "driver/card_lock.h"
#include "driver/error_state.h"
#include "driver/requests.h"
#include "tormeli.h"

using namespace tormeli;

namespace {

constexpr DWORD kLibraryVersion = 0x00020006;  // 2.6: major in the upper, minor in the lower half
constexpr DWORD kLibraryValue = 0x0004001F;

// The card version word: the upper nibble of its low byte is the major number (upper 16 bits),
// the lower nibble the minor number (lower 16 bits).
DWORD packCardVersion(DWORD w)
{
    return (((w >> 4) & 0xF) << 16) | (w & 0xF);
}

}  // namespace

extern "C" int WINAPI TORMELI_ResetCapture(HTORMELI pCard)
{
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (!isDeviceOpen(pCard))
        return storeCardError(TORMELI_Err_NotOpen);
    Reply<1> reply;
    return storeCardError(sendOrdinary(pCard->hDevice, TORMELI_RESET_CAPTURE, nullptr, 0, reply));
}

// Always succeeds: a missing card or a failed request shows only in outputs left at 0 (and in the
// system error of a request that was sent).
extern "C" int WINAPI TORMELI_GetVersions(HTORMELI pCard, DWORD* pnLibVersion, DWORD* pnLibValue,
                                          DWORD* pnDriverVersionA, DWORD* pnDriverVersionB,
                                          DWORD* pnCardVersion)
{
    if (pnLibVersion)
        *pnLibVersion = kLibraryVersion;
    if (pnLibValue)
        *pnLibValue = kLibraryValue;
    for (DWORD* p : {pnDriverVersionA, pnDriverVersionB, pnCardVersion})
        if (p)
            *p = 0;
    if (pCard && isDeviceOpen(pCard)) {
        if (pnDriverVersionA || pnDriverVersionB) {
            Reply<3> reply;
            if (sendOrdinary(pCard->hDevice, TORMELI_GET_DRIVER_VERSION, nullptr, 0, reply) ==
                TORMELI_Err_Success) {
                if (pnDriverVersionA)
                    *pnDriverVersionA = reply[1];
                if (pnDriverVersionB)
                    *pnDriverVersionB = reply[2];
            }
        }
        if (pnCardVersion) {
            Reply<3> reply;
            if (sendOrdinary(pCard->hDevice, TORMELI_GET_CARD_VERSION, nullptr, 0, reply) ==
                TORMELI_Err_Success)
                *pnCardVersion = packCardVersion(reply[2]);
        }
    }
    return storeCardError(TORMELI_Err_Success);
}

extern "C" int WINAPI TORMELI_SetDMATimeout(HTORMELI pCard, DWORD nTimeout)
{
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    const DWORD input[1] = {nTimeout};
    Reply<1> reply;
    return storeCardError(
        sendOrdinary(pCard->hDevice, TORMELI_SET_DMA_TIMEOUT, input, sizeof input, reply));
}

extern "C" int WINAPI TORMELI_GetDMATimeout(HTORMELI pCard, DWORD* pnTimeout)
{
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    if (!pnTimeout)
        return storeCardError(TORMELI_Err_InvalidParameter);
    Reply<2> reply;
    int nCode = sendOrdinary(pCard->hDevice, TORMELI_GET_DMA_TIMEOUT, nullptr, 0, reply);
    if (nCode == TORMELI_Err_Success)
        *pnTimeout = reply[1];
    return storeCardError(nCode);
}

extern "C" int WINAPI TORMELI_SetTriggerState(HTORMELI pCard, DWORD nWord1, DWORD nWord2)
{
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (!isDeviceOpen(pCard))
        return storeCardError(TORMELI_Err_NotOpen);
    const DWORD input[3] = {nWord1, nWord2, 1};
    Reply<1> reply;
    return storeCardError(
        sendOrdinary(pCard->hDevice, TORMELI_SET_TRIGGER_STATE, input, sizeof input, reply));
}

extern "C" int WINAPI TORMELI_GetTriggerStatus(HTORMELI pCard, DWORD* pnStatus1, DWORD* pnStatus2,
                                               DWORD* pnStatus3)
{
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (!isDeviceOpen(pCard))
        return storeCardError(TORMELI_Err_NotOpen);
    if (!pnStatus1 || !pnStatus2 || !pnStatus3)
        return storeCardError(TORMELI_Err_InvalidParameter);
    Reply<4> reply;
    int nCode = sendOrdinary(pCard->hDevice, TORMELI_GET_TRIGGER_STATUS, nullptr, 0, reply);
    if (nCode == TORMELI_Err_Success) {
        *pnStatus1 = reply[1];
        *pnStatus2 = reply[2];
        *pnStatus3 = reply[3];
    }
    return storeCardError(nCode);
}
