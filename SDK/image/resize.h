// The linear vertical resize that stretches the picture when the decoder's scaler delivered its
// fields unscaled.
//
// Output row k (k = 0 .. nDstRows - 1) is taken at position k x (nSrcRows - 1) / (nDstRows - 1)
// of the source: a position between two rows is a linear blend of those two rows, weighted by
// the fraction, and a whole position copies that row. The arithmetic is exact integer
// arithmetic, so the first and last output rows equal the source's, the mapping is the same
// counted from either end, and every byte of a row is treated alike (columns stay in place).
// Only the first nRowBytes bytes of each output row are written.
//
// Free of Windows types so that it also builds natively. The blended rows run in the row kernels
// given, by default the fastest the CPU offers (image/pixel_kernels.h); every form gives the
// bytes of the plain one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/pixel_kernels.h"

namespace tormeli {

void resizeRowsLinear(const uint8_t* pSrc, size_t nSrcStep, uint32_t nSrcRows, uint8_t* pDst,
                      size_t nDstStep, uint32_t nDstRows, size_t nRowBytes,
                      const PixelKernels& kernels = activeKernels());

}  // namespace tormeli
