// The row kernels behind the line converters and the vertical resize, in one plain reference
// form and SIMD forms (SSE2, AVX2) that give the same bytes. The best form the CPU offers is
// chosen once, on first use.
//
// The SIMD colour rows compute the five term tables' values (capture/color_math.h) with
// fixed-point arithmetic instead of reading them: a card's term tables hold nothing else, since
// they never depend on the gamma. The clamp table is read as it stands; when its curve is the
// identity, the clamp is a plain saturation to 0..255 and no byte is looked up at all.
//
// Free of Windows types so that they also build natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/line_converters.h"

namespace tormeli {

// nCount CbYCrY pixels into 3-byte (blue, green, red) or 4-byte (blue, green, red, 0) pixels,
// through the 816-entry clamp table pClamp: the bytes convertCbYCrYLine writes with the card's
// term tables. Reads source bytes 0 .. 2n - 1 only and writes nothing beyond the last pixel.
using ColorRowKernel = void (*)(uint8_t* pDst, const uint8_t* pSrc, int32_t nCount,
                                const uint8_t* pClamp, ChromaOrder order);

// One row of the linear blend: pDst[x] = (pA[x] x (d - f) + pB[x] x f + d / 2) / d for
// 0 < f < d, rounded as the integer division gives it.
using BlendRowKernel = void (*)(uint8_t* pDst, const uint8_t* pA, const uint8_t* pB,
                                size_t nBytes, uint64_t d, uint64_t f);

// Two rows of the linear blend of the same pair of rows: pDst0 at f0, pDst1 at f1.
using BlendRowPairKernel = void (*)(uint8_t* pDst0, uint8_t* pDst1, const uint8_t* pA,
                                    const uint8_t* pB, size_t nBytes, uint64_t d, uint64_t f0,
                                    uint64_t f1);

// nBytes bytes copied from pSrc to pDst (rows of grey pixels); the buffers do not overlap.
using CopyRowKernel = void (*)(uint8_t* pDst, const uint8_t* pSrc, size_t nBytes);

// nRows rows of nBytes bytes: row r from pSrc + r x nSrcStep to pDst + r x nDstStep (either step
// may be negative); no two rows overlap. Rows that follow each other without a gap in both
// buffers (both steps nBytes) are copied as one block.
using CopyRowsKernel = void (*)(uint8_t* pDst, ptrdiff_t nDstStep, const uint8_t* pSrc,
                                ptrdiff_t nSrcStep, size_t nBytes, uint32_t nRows);

// The rows of two fields woven: nRows rows from pDst on at nDstStep (which may be negative), row
// r taken from pSrcA + (r / 2) x nSrcStep when r is even and from pSrcB + (r / 2) x nSrcStep when
// it is odd, nBytes bytes each; no two rows overlap.
using WeaveRowsKernel = void (*)(uint8_t* pDst, ptrdiff_t nDstStep, const uint8_t* pSrcA,
                                 const uint8_t* pSrcB, ptrdiff_t nSrcStep, size_t nBytes,
                                 uint32_t nRows);

struct PixelKernels {
    const char* pszName;  // "reference", "sse2", "avx2"
    ColorRowKernel pfnBgr24;
    ColorRowKernel pfnBgr32;
    BlendRowKernel pfnBlendRow;
    BlendRowPairKernel pfnBlendRowPair;
    CopyRowKernel pfnCopyRow;
    CopyRowsKernel pfnCopyRows;
    WeaveRowsKernel pfnWeaveRows;
};

// The plain forms: the line converters with the term tables every card holds, and the blend.
const PixelKernels& referenceKernels();

// The SIMD forms, or null when the CPU (or the build's target) does not offer them.
const PixelKernels* sse2Kernels();
const PixelKernels* avx2Kernels();

// The fastest form the CPU offers, chosen by CPUID on the first call; safe from any thread.
const PixelKernels& activeKernels();

// The plain blend (the reference form of BlendRowKernel).
void blendRowReference(uint8_t* pDst, const uint8_t* pA, const uint8_t* pB, size_t nBytes,
                       uint64_t d, uint64_t f);

namespace cpu {
bool hasSse2();
bool hasAvx2();  // AVX2 and the operating system saves the YMM registers
}  // namespace cpu

}  // namespace tormeli
