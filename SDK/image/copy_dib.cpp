// TORMELI_CopyDIB: duplicates a DIB block into a new one that the caller owns.
#include <windows.h>

#include <cstring>

#include "image/global_block.h"
#include "tormeli.h"

// Stores nothing: neither the card error nor the system error changes.
extern "C" int WINAPI TORMELI_CopyDIB(HGLOBAL hDIB, HGLOBAL* phCopy)
{
    using namespace tormeli;
    if (!hDIB || !phCopy)
        return TORMELI_Err_InvalidParameter;
    *phCopy = nullptr;
    // The whole block is copied, also beyond the DIB's own length.
    const SIZE_T nBytes = GlobalSize(hDIB);
    GlobalLockGuard source(hDIB);
    if (!source.get())
        return TORMELI_Err_NoMemory;
    HGLOBAL hCopy = GlobalAlloc(GMEM_MOVEABLE, nBytes);
    if (!hCopy)
        return TORMELI_Err_NoMemory;
    {
        GlobalLockGuard copy(hCopy);
        if (!copy.get()) {
            GlobalFree(hCopy);
            return TORMELI_Err_NoMemory;
        }
        std::memcpy(copy.get(), source.get(), nBytes);
    }
    *phCopy = hCopy;
    return TORMELI_Err_Success;
}
