// TORMELI_GetDIB: the card's newest frame as a new DIB, converted while the frame buffer is held.
#include <windows.h>

#include "driver/error_state.h"
#include "image/dib_build.h"
#include "image/newest_frame.h"
#include "tormeli.h"

extern "C" int WINAPI TORMELI_GetDIB(HTORMELI pCard, HGLOBAL* phDIB)
{
    using namespace tormeli;
    if (!pCard || !phDIB)
        return storeCardError(TORMELI_Err_InvalidParameter);
    int code = TORMELI_Err_Success;
    {
        NewestFrameHold frame(pCard);
        if (frame.code() != TORMELI_Err_Success)
            return frame.code();  // stored by the lock; *phDIB as it was
        code = buildDib(pCard, frame.frame(), frame.size(), phDIB);
    }
    // The unlock has stored its own 0 meanwhile.
    return storeCardError(code);
}
