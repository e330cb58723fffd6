#include "image/resize.h"

#include <cstring>

#include "image/pixel_kernels.h"

namespace tormeli {

void resizeRowsLinear(const uint8_t* pSrc, size_t nSrcStep, uint32_t nSrcRows, uint8_t* pDst,
                      size_t nDstStep, uint32_t nDstRows, size_t nRowBytes)
{
    if (nSrcRows == 0 || nDstRows == 0 || nRowBytes == 0)
        return;
    // A single output row takes the first source row.
    const uint64_t d = nDstRows > 1 ? nDstRows - 1 : 1;
    const uint64_t span = nDstRows > 1 ? nSrcRows - 1 : 0;
    const BlendRowKernel blend = activeKernels().pfnBlendRow;
    for (uint32_t k = 0; k < nDstRows; ++k) {
        const uint64_t pos = uint64_t(k) * span;
        const uint64_t i = pos / d;
        const uint64_t f = pos % d;
        uint8_t* pRow = pDst + size_t(k) * nDstStep;
        const uint8_t* pA = pSrc + size_t(i) * nSrcStep;
        if (f == 0)
            std::memcpy(pRow, pA, nRowBytes);
        else
            blend(pRow, pA, pA + nSrcStep, nRowBytes, d, f);
    }
}

}  // namespace tormeli
