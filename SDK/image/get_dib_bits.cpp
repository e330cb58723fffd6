// lv_TORMELI_GetDIBits: the card's newest frame as top-down rows in caller memory, 32-bit BGR0 or
// 8-bit grey, converted while the frame buffer is held.
#include <windows.h>

#include "capture/window_rules.h"
#include "driver/error_state.h"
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
        // One copy of the window for the whole call (see buildDib).
        const TORMELI_Window wnd = windowByFrequency(pCard->config);
        const LinePlan plan = planCallerRows(pictureShapeOf(wnd));
        if (!planFits(plan, plan.S * plan.H))
            code = TORMELI_Err_InvalidParameter;
        else
            writeFrameRows(pCard, plan, frame.frame(), frame.size(), static_cast<BYTE*>(pMemory),
                           ptrdiff_t(plan.S));
    }
    // The unlock has stored its own 0 meanwhile.
    return storeCardError(code);
}
