// TORMELI_ReleaseDIB: frees a DIB block under the card lock and clears the caller's handle.
#include <windows.h>

#include "driver/card.h"
#include "driver/card_lock.h"
#include "driver/error_state.h"
#include "tormeli.h"

// A block that GlobalFree refuses stays the caller's: the variable keeps its handle.
extern "C" int WINAPI TORMELI_ReleaseDIB(HTORMELI pCard, HGLOBAL* phDIB)
{
    using namespace tormeli;
    CardEntry entry(pCard, CardEntry::Device::Any);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    if (!phDIB || !*phDIB)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (GlobalFree(*phDIB)) {
        storeLastSystemError();
        return storeCardError(TORMELI_Err_Failed);
    }
    *phDIB = nullptr;
    return storeCardError(TORMELI_Err_Success);
}
