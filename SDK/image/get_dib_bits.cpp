// lv_TORMELI_GetDIBits: the card's newest frame as top-down rows in caller memory, 32-bit BGR0 or
// 8-bit grey, converted while the frame buffer is held: the DIB's picture in another layout.
#include <windows.h>

#include "driver/error_state.h"
#include "image/dib_build.h"
#include "image/frame_rows.h"
#include "image/line_plan.h"
#include "image/newest_frame.h"
#include "tormeli.h"

extern "C" int WINAPI lv_TORMELI_GetDIBits(HTORMELI pCard, void* pMemory)
{
    using namespace tormeli;
    if (!pCard || !pMemory)
        return storeCardError(TORMELI_Err_InvalidParameter);
    int code = TORMELI_Err_Success;
    {
        NewestFrameHold frame(pCard);
        if (frame.code() != TORMELI_Err_Success)
            return frame.code();  // stored by the lock; nothing written
        // The window the caller sized its memory for, as the last successful prepare chose it;
        // prepare calls change it only with both buffers held, so it stays while this one is.
        const LinePlan plan = planCallerRows(pictureShapeOf(pCard->wndRows));
        if (!planFits(plan, plan.S * plan.H))
            code = TORMELI_Err_InvalidParameter;
        else if (!writePictureRows(pCard, plan, frame.frame(), frame.size(),
                                   static_cast<BYTE*>(pMemory), RowOrder::TopDown))
            code = TORMELI_Err_NoMemory;
    }
    // The unlock has stored its own 0 meanwhile.
    return storeCardError(code);
}
