#include "capture/frame_store.h"

#include <cstdint>
#include <cstdlib>

namespace tormeli {

int allocateFrameStore(TORMELI_Card* pCard)
{
    if (pCard->pPixelsAlloc.load())
        return TORMELI_Err_Success;

    // 2 x nFrameSize + 4096 overflows 32 bits for frame sizes of 2 GiB and above.
    const uint64_t cbStore = 2 * uint64_t(pCard->nFrameSize) + kFrameAlignment;
    if (cbStore > SIZE_MAX)
        return TORMELI_Err_NoMemory;
    BYTE* pAlloc = static_cast<BYTE*>(std::calloc(size_t(cbStore), 1));
    if (!pAlloc)
        return TORMELI_Err_NoMemory;

    const uintptr_t uBase = reinterpret_cast<uintptr_t>(pAlloc);
    BYTE* pBuf1 = pAlloc + ((kFrameAlignment - uBase % kFrameAlignment) % kFrameAlignment);
    BYTE* pBuf2 = pBuf1 + pCard->nFrameSize;

    // Buffers first, then the markers a reader tests before it uses them.
    pCard->pPixelsBuf1.store(pBuf1);
    pCard->pPixelsBuf2.store(pBuf2);
    pCard->pPixelsBuf2Base.store(pBuf2);
    pCard->pPixelsAlloc.store(pAlloc);
    return TORMELI_Err_Success;
}

void releaseFrameStore(TORMELI_Card* pCard)
{
    BYTE* pAlloc = pCard->pPixelsAlloc.exchange(nullptr);
    pCard->pPixelsBuf2Base.store(nullptr);
    pCard->pPixelsBuf1.store(nullptr);
    pCard->pPixelsBuf2.store(nullptr);
    std::free(pAlloc);
}

}  // namespace tormeli
