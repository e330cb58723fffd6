// Line kernels: one line of frame pixels into one line of output pixels.
//
// CbYCrY 4:2:2 lines become blue, green, red through the card's colour tables: per pair of pixels
// four chroma terms and two luma terms are looked up and added, and each sum indexes the clamp
// table directly (the tables' bias and margins keep every sum inside it), so no value is tested
// or clamped here. Grey lines are copied unchanged.
//
// Free of Windows types so that they also build natively. These are the plain reference forms.
#pragma once

#include <cstdint>
#include <cstring>

namespace tormeli {

// The colour tables a conversion reads. Term is the tables' 32-bit signed element type.
template <class Term>
struct ColorTables {
    const Term* pY;     // luma term, biased by 280
    const Term* pCrR;   // Cr contribution to red
    const Term* pCrG;   // Cr contribution to green
    const Term* pCbG;   // Cb contribution to green
    const Term* pCbB;   // Cb contribution to blue
    const uint8_t* pClamp;  // 816 entries: 0, the gamma curve at 280..535, 255
};

// Chroma byte order of a source group of 4 bytes for 2 pixels.
enum class ChromaOrder : uint8_t {
    CbFirst = 0,  // Cb, Y0, Cr, Y1
    CrFirst = 1,  // Cr, Y0, Cb, Y1
};

namespace detail {

template <unsigned kOutBytes, class Term>
inline uint8_t* writeColorPixel(uint8_t* pDst, const ColorTables<Term>& t, uint8_t y, long b,
                                long g, long r)
{
    const long luma = t.pY[y];
    pDst[0] = t.pClamp[luma + b];
    pDst[1] = t.pClamp[luma + g];
    pDst[2] = t.pClamp[luma + r];
    if (kOutBytes == 4)
        pDst[3] = 0;
    return pDst + kOutBytes;
}

}  // namespace detail

// Converts nCount pixels of a CbYCrY line into kOutBytes-byte pixels (3: blue, green, red;
// 4: blue, green, red, 0), written one after another with nothing beyond the last one.
//
// A line of n >= 2 pixels reads exactly source bytes 0 .. 2n - 1. An odd last pixel takes its
// luma and first chroma byte from bytes 0 and 1 of the group after the last whole one, and its
// other chroma from byte 2 of the group before; a line of 1 pixel has no group before it and
// takes 128 (no colour) for that byte. A count of 0 or less writes nothing.
template <unsigned kOutBytes, class Term>
void convertCbYCrYLine(uint8_t* pDst, const uint8_t* pSrc, int32_t nCount,
                       const ColorTables<Term>& t, ChromaOrder order)
{
    static_assert(kOutBytes == 3 || kOutBytes == 4, "24-bit or 32-bit output pixels");
    if (nCount <= 0)
        return;
    const bool bCrFirst = order == ChromaOrder::CrFirst;
    const int32_t nPairs = nCount / 2;
    for (int32_t i = 0; i < nPairs; ++i, pSrc += 4) {
        const uint8_t cb = bCrFirst ? pSrc[2] : pSrc[0];
        const uint8_t cr = bCrFirst ? pSrc[0] : pSrc[2];
        const long b = t.pCbB[cb];
        const long g = long(t.pCbG[cb]) + long(t.pCrG[cr]);
        const long r = t.pCrR[cr];
        pDst = detail::writeColorPixel<kOutBytes>(pDst, t, pSrc[1], b, g, r);
        pDst = detail::writeColorPixel<kOutBytes>(pDst, t, pSrc[3], b, g, r);
    }
    if (nCount % 2) {
        const uint8_t first = pSrc[0];
        const uint8_t other = nPairs > 0 ? pSrc[-2] : uint8_t(128);
        const uint8_t cb = bCrFirst ? other : first;
        const uint8_t cr = bCrFirst ? first : other;
        detail::writeColorPixel<kOutBytes>(pDst, t, pSrc[1], long(t.pCbB[cb]),
                                           long(t.pCbG[cb]) + long(t.pCrG[cr]),
                                           long(t.pCrR[cr]));
    }
}

// Copies nCount luminance bytes; a count of 0 or less copies nothing.
inline void copyGrayLine(uint8_t* pDst, const uint8_t* pSrc, int32_t nCount)
{
    if (nCount > 0)
        std::memcpy(pDst, pSrc, size_t(nCount));
}

}  // namespace tormeli
