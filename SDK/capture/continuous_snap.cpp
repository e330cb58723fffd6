// TORMELI_ContinuousSnap: the driver writes frames straight into a page-aligned caller buffer, in
// one blocking transfer.
#include <cstdint>

#include "capture/frame_store.h"
#include "driver/card_lock.h"
#include "driver/error_state.h"
#include "driver/requests.h"

extern "C" int WINAPI TORMELI_ContinuousSnap(HTORMELI pCard, void* pBuffer, DWORD nLength,
                                             DWORD nWord1, DWORD nWord2, DWORD* pnFrames,
                                             DWORD* pnFrameSize)
{
    using namespace tormeli;
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    if (int nCode = acquisitionRefusal(pCard))
        return storeCardError(nCode);

    // The frame size rounded up to whole pages: the slot one frame takes in the caller's buffer.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uint64_t cbPage = info.dwPageSize;
    const uint64_t cbSlot = (uint64_t(pCard->nFrameSize) + cbPage - 1) / cbPage * cbPage;
    if (cbSlot > MAXDWORD)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (pnFrameSize)
        *pnFrameSize = DWORD(cbSlot);
    if (pnFrames)
        *pnFrames = DWORD(nLength / cbSlot);

    if (!pBuffer || reinterpret_cast<uintptr_t>(pBuffer) % cbPage != 0 || nLength == 0)
        return storeCardError(TORMELI_Err_InvalidParameter);

    // The set-up words go out only as a pair; its outcome is not looked at.
    const DWORD setup[2] = {nWord1 && nWord2 ? nWord1 : 0, nWord1 && nWord2 ? nWord2 : 0};
    Reply<1> setupReply;
    sendRequest(pCard->hDevice, TORMELI_CONTINUOUS_SNAP, setup, sizeof setup, setupReply.data(),
                setupReply.size());

    RequestOutcome outcome =
        sendRequest(pCard->hDevice, TORMELI_SNAP_FRAME, nullptr, 0, pBuffer, nLength);
    return storeCardError(
        judgeTransfer(pCard->hDevice, outcome, kDriverDmaError, TORMELI_Err_DeviceTimeout));
}
