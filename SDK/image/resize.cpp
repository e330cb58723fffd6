#include "image/resize.h"

#include <cstring>

namespace tormeli {

void resizeRowsLinear(const uint8_t* pSrc, size_t nSrcStep, uint32_t nSrcRows, uint8_t* pDst,
                      size_t nDstStep, uint32_t nDstRows, size_t nRowBytes,
                      const PixelKernels& kernels)
{
    if (nSrcRows == 0 || nDstRows == 0 || nRowBytes == 0)
        return;
    // A single output row takes the first source row.
    const uint64_t d = nDstRows > 1 ? nDstRows - 1 : 1;
    const uint64_t span = nDstRows > 1 ? nSrcRows - 1 : 0;
    for (uint32_t k = 0; k < nDstRows; ++k) {
        const uint64_t pos = uint64_t(k) * span;
        const uint64_t i = pos / d;
        const uint64_t f = pos % d;
        uint8_t* pRow = pDst + size_t(k) * nDstStep;
        const uint8_t* pA = pSrc + size_t(i) * nSrcStep;
        if (f == 0) {
            std::memcpy(pRow, pA, nRowBytes);
            continue;
        }
        // The next row blends the same two rows when its position lies before row i + 1: both
        // in one pass over them.
        const uint64_t posNext = pos + span;
        if (k + 1 < nDstRows && posNext / d == i && posNext % d != 0) {
            kernels.pfnBlendRowPair(pRow, pRow + nDstStep, pA, pA + nSrcStep, nRowBytes, d, f,
                                    posNext % d);
            ++k;
        } else {
            kernels.pfnBlendRow(pRow, pA, pA + nSrcStep, nRowBytes, d, f);
        }
    }
}

}  // namespace tormeli
