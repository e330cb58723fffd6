// The frame store of a card: one zeroed allocation holding both frame buffers, buffer 1 on a
// 4096-byte boundary and buffer 2 right after it, so that the two form one region of
// 2 x nFrameSize bytes that a grab hands to the driver as one piece.
//
// TORMELI_LockBuffer reads the store's pointers without the card lock, so the store is published
// only once it is complete (pPixelsAlloc last) and withdrawn markers first.
#pragma once

#include "driver/card.h"

namespace tormeli {

constexpr DWORD kFrameAlignment = 4096;

// Makes the store for the card's nFrameSize when there is none. Returns 0, or
// TORMELI_Err_NoMemory when its size does not fit the address space or the allocation fails;
// then no store exists. The caller holds the card lock.
int allocateFrameStore(TORMELI_Card* pCard);

// Frees the store, if any, and sets its four pointers to null. The caller holds both buffer
// mutexes (or is closing the card), so that no reader holds a buffer.
void releaseFrameStore(TORMELI_Card* pCard);

// Why an acquisition (a snapshot, a continuous snap, a grab start) cannot start, or 0: while a
// grab runs the driver and the grab worker own the store (8), and before a preparation there is
// no frame size (6). The caller holds the card lock.
inline int acquisitionRefusal(const TORMELI_Card* pCard)
{
    if (pCard->bGrabRunning.load())
        return TORMELI_Err_BufferBusy;
    if (pCard->nFrameSize == 0)
        return TORMELI_Err_NotPrepared;
    return TORMELI_Err_Success;
}

}  // namespace tormeli
