// The numbers behind the colour conversion: the five YCbCr-to-RGB term tables (BT.601 factors for
// video-range samples) and the clamp table with the software gamma curve in its middle.
//
// The converters index the clamp table with sums of terms: blue Y + CbB, green Y + CbG + CrG, red
// Y + CrR. The luma term carries a bias of kClampBias, so a sum s stands for the colour value
// s - kClampBias: below the curve it reads 0, above it 255, with no comparison per pixel. Over all
// byte values the sums stay within 4 .. 814.
//
// Free of Windows types so that the pixel code that uses it also builds natively.
#pragma once

#include <cstdint>

namespace tormeli {

constexpr int kClampBias = 280;
constexpr int kClampSize = 816;

// The five terms of one sample value i (0..255).
struct ColorTermsAt {
    int32_t nY;    // 280 + trunc(1.164 x (i - 16)), as 280 - trunc(18.624 - 1.164 x i)
    int32_t nCrR;  // trunc(1.596 x (i - 128))
    int32_t nCrG;  // trunc(0.813 x (128 - i))
    int32_t nCbG;  // trunc(0.391 x (128 - i))
    int32_t nCbB;  // trunc(2.018 x (i - 128))
};
ColorTermsAt colorTermsAt(int i);

// Entry i of the gamma curve: the identity for exactly 1.0, else 255 x (i / 255)^(1 / gamma),
// rounded. A gamma of 0 or below, infinite or not a number still gives a byte: the value clamped
// to 0..255, and 0 where there is no number.
uint8_t gammaCurveEntry(float fGamma, int i);

// Fills the five term tables ([256] each) and the clamp table (kClampSize entries) for a gamma,
// entry by entry in ascending order. The term tables and the two margins of the clamp table never
// depend on the gamma, and every entry is one store of its own, so a reader on another thread
// sees old or new curve entries but never a torn or foreign value.
template <class Int>
void fillColorTables(Int* pY, Int* pCrR, Int* pCrG, Int* pCbG, Int* pCbB, uint8_t* pClampGamma,
                     float fGamma)
{
    for (int i = 0; i < 256; ++i) {
        const ColorTermsAt t = colorTermsAt(i);
        pY[i] = t.nY;
        pCrR[i] = t.nCrR;
        pCrG[i] = t.nCrG;
        pCbB[i] = t.nCbB;
        pCbG[i] = t.nCbG;
        pClampGamma[kClampBias + i] = gammaCurveEntry(fGamma, i);
    }
    for (int s = 0; s < kClampBias; ++s)
        pClampGamma[s] = 0;
    for (int s = kClampBias + 256; s < kClampSize; ++s)
        pClampGamma[s] = 255;
}

}  // namespace tormeli
