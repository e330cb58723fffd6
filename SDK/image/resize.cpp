#include "image/resize.h"

#include <cstring>

namespace tormeli {

namespace {

// One blended row: (a x (d - f) + b x f) / d, rounded to nearest. Acc holds 255 x d.
template <class Acc>
void blendRow(uint8_t* pDst, const uint8_t* pA, const uint8_t* pB, size_t nBytes, Acc d, Acc f)
{
    const Acc wa = d - f;
    const Acc half = d / 2;
    for (size_t x = 0; x < nBytes; ++x)
        pDst[x] = uint8_t((Acc(pA[x]) * wa + Acc(pB[x]) * f + half) / d);
}

}  // namespace

void resizeRowsLinear(const uint8_t* pSrc, size_t nSrcStep, uint32_t nSrcRows, uint8_t* pDst,
                      size_t nDstStep, uint32_t nDstRows, size_t nRowBytes)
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
        if (f == 0)
            std::memcpy(pRow, pA, nRowBytes);
        else if (d <= UINT32_MAX / 256)  // 255 x d fits 32 bits
            blendRow<uint32_t>(pRow, pA, pA + nSrcStep, nRowBytes, uint32_t(d), uint32_t(f));
        else
            blendRow<uint64_t>(pRow, pA, pA + nSrcStep, nRowBytes, d, f);
    }
}

}  // namespace tormeli
