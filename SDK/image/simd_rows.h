// The SIMD row kernels, written once over a vector type of 16-bit lanes (O, "ops") that the
// SSE2 and the AVX2 translation unit each provide. Include it only after the unit's target
// pragma: everything here sits in an unnamed namespace, so each unit compiles its own copy for
// its own instruction set and no function of one set can stand in for the other's at link time.
//
// Colour: a vector of source bytes holds whole CbYCrY groups. As 16-bit lanes, the high bytes
// are the Y of each pixel in pixel order, the low bytes the group's byte 0 (even lanes) and byte
// 2 (odd lanes). The terms of both chroma bytes are computed side by side with lane-wise
// constants (image/color_terms.h), then each group's terms are spread over its two pixels.
// The sums saturate to bytes, which is the clamp table's work at gamma 1.0; another curve is then
// looked up in its entries 280 .. 535, with the table's margins (0 below, 255 above) put back
// where a sum left 0 .. 255.
//
// Blend: (a x (d - f) + b x f + d / 2) / d is a + floor((delta x f + d / 2) / d) with
// delta = b - a, and the same from b with a - b and d - f: the row nearer the position is the
// base, so the weight f / d is at most 1/2 and the quotient q fits a signed byte, added to the
// base's bytes as bytes. Exactly halfway (2f = d) the blend is the bytes' rounded mean. Otherwise
// q comes one of two ways (blendRowMath picks per row):
// - rounded (odd d): q is delta x f / d rounded to the nearest integer, with the sign of delta,
//   since d / 2 is then (d - 1) / 2 and no quotient lies halfway. An unsigned 16-bit multiply of
//   |delta| by V = f / d in 1/131072 gives it, rounded by an average with 0, wherever V's error,
//   times 255, stays below 1 / (2d): where the remainder of f x 131072 by d is at most 257 from
//   0 or from d (most rows).
// - corrected: a signed 16-bit multiply by f / d (in 1/65536) gives floor(delta x f / d) within
//   1/256, so the quotient is that value m or m + 1; which one, a comparison of
//   delta x f - m x d tells, a number of 16 bits that is exact although its products wrap.
// Two rows blended from the same pair of rows (a stretch makes about two of each pair) share the
// loads and the differences.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <emmintrin.h>

#include "image/color_terms.h"
#include "image/line_converters.h"
#include "image/pixel_kernels.h"

namespace tormeli {
namespace {

constexpr uint64_t kMaxSimdDivisor = 16383;

// The first 12 bytes of a 128-bit vector (the last pixels of a 24-bit line).
inline void storeFirst12(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    const uint32_t w = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    std::memcpy(p + 8, &w, 4);
}

// Whether entries 280 .. 535 of the clamp table are the identity (gamma 1.0), so that the clamp
// is a saturation.
struct IdentityCurve {
    uint8_t g[256];
};
constexpr IdentityCurve makeIdentityCurve()
{
    IdentityCurve c{};
    for (int i = 0; i < 256; ++i)
        c.g[i] = uint8_t(i);
    return c;
}
constexpr IdentityCurve kIdentityCurve = makeIdentityCurve();

template <class O>
inline bool isIdentityCurve(const uint8_t* pClamp)
{
    auto diff = O::zero();
    for (int x = 0; x < 256; x += O::kBytes)
        diff = O::or_(diff, O::xor_(O::load(pClamp + 280 + x), O::load(kIdentityCurve.g + x)));
    return O::isZero(diff);
}

template <class O, ChromaOrder kOrder>
struct ColorMath {
    using V = typename O::V;
    static constexpr bool kCbEven = kOrder == ChromaOrder::CbFirst;

    // The chroma terms of each lane: blue (Cb lane) or red (Cr lane) in br, the green term
    // negated in gn; from the fixed-point forms with their correction for negative u.
    static inline void chromaTermsByFloor(V v, V& br, V& gn)
    {
        const V c = O::and_(v, O::set1_16(0x00FF));
        const V u = O::sub16(c, O::set1_16(128));
        const V neg = O::srai16_15(u);
        // Blue term in the Cb lane, red term in the Cr lane: 2u + mulhi(u, K) + (u < 0).
        const V kBR = kCbEven ? O::set1_pair(terms::kCbB.k, terms::kCrR.k)
                              : O::set1_pair(terms::kCrR.k, terms::kCbB.k);
        br = O::sub16(O::add16(O::add16(u, u), O::mulhi16(u, kBR)), neg);
        // The two green terms, negated: u in the Cr lane only.
        const V kG = kCbEven ? O::set1_pair(terms::kCbG.k, terms::kCrG.k)
                             : O::set1_pair(terms::kCrG.k, terms::kCbG.k);
        const V crLane = kCbEven ? O::set1_pair(0, -1) : O::set1_pair(-1, 0);
        gn = O::sub16(O::add16(O::and_(u, crLane), O::mulhi16(u, kG)), neg);
    }

    // The same from the sign-magnitude forms: 4u from the chroma byte in one multiply-add of
    // bytes, its magnitude multiplied, the sign put back.
    static inline void chromaTermsBySign(V v, V& br, V& gn)
    {
        const V u4 = O::lowByteTimes4LessBias(v);
        const V mag = O::abs16(u4);
        const V kBR = kCbEven ? O::set1_pair(terms::kMagCbB, terms::kMagCrR)
                              : O::set1_pair(terms::kMagCrR, terms::kMagCbB);
        const V kG = kCbEven ? O::set1_pair(terms::kMagCbG, terms::kMagCrG)
                             : O::set1_pair(terms::kMagCrG, terms::kMagCbG);
        br = O::sign16(O::mulhiu16(mag, kBR), u4);
        gn = O::sign16(O::mulhiu16(mag, kG), u4);
    }

    // Sums of one source vector, unclamped (the clamp table's index less 280): blue, green, red.
    static inline void sums(V v, V& b, V& g, V& r)
    {
        const V y = O::srli16_8(v);
        const V w = O::sub16(y, O::set1_16(16));
        const V luma = O::sub16(O::add16(w, O::mulhi16(w, O::set1_16(terms::kLuma.k))),
                                O::srai16_15(w));
        V br, gn;
        if constexpr (O::kSignOps)
            chromaTermsBySign(v, br, gn);
        else
            chromaTermsByFloor(v, br, gn);
        const V gPair = O::add16(gn, O::swapPairs(gn));
        b = O::add16(luma, kCbEven ? O::dupEven(br) : O::dupOdd(br));
        g = O::sub16(luma, gPair);
        r = O::add16(luma, kCbEven ? O::dupOdd(br) : O::dupEven(br));
    }

    // The source of 32-bit pixels goes through O::loadForBgr32, which may reorder it for the
    // unit's store.
    template <unsigned kOut>
    static inline V loadFor(const uint8_t* p)
    {
        if constexpr (kOut == 4)
            return O::loadForBgr32(p);
        else
            return O::load(p);
    }

    // The three channels of a block as bytes, saturated to 0..255; through the curve when one
    // is given, by the unit's own 256-entry byte look-up (O::kVectorCurve).
    template <bool kCurve, unsigned kOut>
    static inline void channels(const uint8_t* pSrc, const V* pCurve, V& b, V& g, V& r)
    {
        V b0, g0, r0, b1, g1, r1;
        sums(loadFor<kOut>(pSrc), b0, g0, r0);
        sums(loadFor<kOut>(pSrc + O::kBytes), b1, g1, r1);
        b = O::packus16(b0, b1);
        g = O::packus16(g0, g1);
        r = O::packus16(r0, r1);
        if constexpr (kCurve) {
            b = O::throughCurve(b, b0, b1, pCurve);
            g = O::throughCurve(g, g0, g1, pCurve);
            r = O::throughCurve(r, r0, r1, pCurve);
        }
    }

    // One block of O::kBytes pixels: the 24-bit form writes up to 4 bytes beyond the block
    // unless kExact.
    template <unsigned kOut, bool kCurve, bool kExact>
    static inline void vectorBlock(uint8_t* pDst, const uint8_t* pSrc, const V* pCurve)
    {
        V b, g, r;
        channels<kCurve, kOut>(pSrc, pCurve, b, g, r);
        const V zero = O::zero();
        const V bgLo = O::unpacklo8(b, g), bgHi = O::unpackhi8(b, g);
        const V r0Lo = O::unpacklo8(r, zero), r0Hi = O::unpackhi8(r, zero);
        const V p0 = O::unpacklo16(bgLo, r0Lo), p1 = O::unpackhi16(bgLo, r0Lo);
        const V p2 = O::unpacklo16(bgHi, r0Hi), p3 = O::unpackhi16(bgHi, r0Hi);
        if (kOut == 4)
            O::storeBgr32(pDst, p0, p1, p2, p3);
        else
            O::template storeBgr24<kExact>(pDst, p0, p1, p2, p3);
    }

    // One block through the clamp table byte by byte, for units without a vector look-up: the
    // sums become its indices. Writes exactly the block's pixels.
    template <unsigned kOut>
    static inline void scalarCurveBlock(uint8_t* pDst, const uint8_t* pSrc, const uint8_t* pClamp)
    {
        constexpr int kLanes = O::kBytes / 2;
        uint16_t idx[3][2 * kLanes];
        const V bias = O::set1_16(280);
        for (int h = 0; h < 2; ++h) {
            V b, g, r;
            sums(O::load(pSrc + h * O::kBytes), b, g, r);
            O::store(idx[0] + h * kLanes, O::add16(b, bias));
            O::store(idx[1] + h * kLanes, O::add16(g, bias));
            O::store(idx[2] + h * kLanes, O::add16(r, bias));
        }
        for (int p = 0; p < 2 * kLanes; ++p, pDst += kOut) {
            pDst[0] = pClamp[idx[0][p]];
            pDst[1] = pClamp[idx[1][p]];
            pDst[2] = pClamp[idx[2][p]];
            if (kOut == 4)
                pDst[3] = 0;
        }
    }

    static constexpr bool vectorPath(bool bCurve) { return !bCurve || O::kVectorCurve; }

    template <unsigned kOut, bool kCurve, bool kExact = false>
    static inline void block(uint8_t* pDst, const uint8_t* pSrc, const uint8_t* pClamp,
                             const V* pCurve)
    {
        if constexpr (vectorPath(kCurve))
            vectorBlock<kOut, kCurve, kExact>(pDst, pSrc, pCurve);
        else
            scalarCurveBlock<kOut>(pDst, pSrc, pClamp);
    }

    // A whole line. Blocks run straight from the line while they can, the last whole pairs in
    // one more block that ends exactly at them (overlapping the one before). What is left (a
    // line shorter than a block, or an odd last pixel) goes through a copy on the stack, so that
    // nothing is read beyond byte 2n - 1 nor written beyond the last pixel. An odd last pixel
    // becomes the first of a group made of its two bytes and the chroma byte before them.
    template <unsigned kOut, bool kCurve>
    static void line(uint8_t* pDst, const uint8_t* pSrc, int32_t n, const uint8_t* pClamp)
    {
        constexpr int32_t kPx = O::kBytes;  // pixels per block: two vectors of source bytes
        constexpr int32_t kSlack = (kOut == 3 && vectorPath(kCurve)) ? 2 : 0;  // the overhang
        V curve[16];
        if constexpr (kCurve && O::kVectorCurve)
            O::loadCurve(curve, pClamp + 280);
        int32_t i = 0;
        for (; i + kPx + kSlack <= n; i += kPx)
            block<kOut, kCurve>(pDst + size_t(i) * kOut, pSrc + 2 * size_t(i), pClamp, curve);
        const int32_t nEven = n & ~1;
        if (i < nEven && nEven >= kPx) {
            const int32_t j = nEven - kPx;
            block<kOut, kCurve, true>(pDst + size_t(j) * kOut, pSrc + 2 * size_t(j), pClamp, curve);
            i = nEven;
        }
        const int32_t nRest = n - i;
        if (nRest <= 0)
            return;
        alignas(32) uint8_t src[4 * kPx];
        alignas(32) uint8_t dst[2 * kPx * 4 + 16];
        std::memset(src, 128, sizeof src);
        const int32_t nWhole = nRest & ~1;
        std::memcpy(src, pSrc + 2 * size_t(i), 2 * size_t(nWhole));
        if (nRest & 1) {
            const uint8_t* pOdd = pSrc + 2 * (size_t(n) - 1);
            src[2 * nWhole] = pOdd[0];
            src[2 * nWhole + 1] = pOdd[1];
            src[2 * nWhole + 2] = n > 1 ? pOdd[-2] : 128;
            src[2 * nWhole + 3] = pOdd[1];
        }
        for (int32_t j = 0; j < nRest; j += kPx)
            block<kOut, kCurve>(dst + size_t(j) * kOut, src + 2 * size_t(j), pClamp, curve);
        std::memcpy(pDst + size_t(i) * kOut, dst, size_t(nRest) * kOut);
    }
};

template <class O, unsigned kOut>
void colorRow(uint8_t* pDst, const uint8_t* pSrc, int32_t n, const uint8_t* pClamp,
              ChromaOrder order)
{
    if (n <= 0)
        return;
    const bool bCurve = !isIdentityCurve<O>(pClamp);
    if (order == ChromaOrder::CbFirst) {
        using M = ColorMath<O, ChromaOrder::CbFirst>;
        bCurve ? M::template line<kOut, true>(pDst, pSrc, n, pClamp)
               : M::template line<kOut, false>(pDst, pSrc, n, pClamp);
    } else {
        using M = ColorMath<O, ChromaOrder::CrFirst>;
        bCurve ? M::template line<kOut, true>(pDst, pSrc, n, pClamp)
               : M::template line<kOut, false>(pDst, pSrc, n, pClamp);
    }
}

enum class BlendKind { Mean, Rounded, Corrected };

// How one blended row is computed, from d and f (0 < f < d <= kMaxSimdDivisor).
struct BlendRowMath {
    BlendKind kind = BlendKind::Corrected;
    bool bFromB = false;  // the nearer row is B
    uint16_t nRound = 0;  // Rounded: f / d of the nearer row in 1/131072
    int16_t nQ16 = 0;     // Corrected: f / d in 1/65536, and f, both negated from B (the
    int16_t nF = 0;       // differences are always b - a)
    int16_t nD = 0;
    int16_t nLimit = 0;   // Corrected: d - d / 2 - 1
};

inline BlendRowMath blendRowMath(uint64_t d, uint64_t f, bool bRounded)
{
    BlendRowMath m;
    m.bFromB = 2 * f > d;
    const uint64_t fNear = m.bFromB ? d - f : f;
    if (2 * fNear == d) {
        m.kind = BlendKind::Mean;
        return m;
    }
    if (bRounded && d % 2 == 1) {
        // V = floor or ceil of fNear x 131072 / d, whichever errs by at most 257 / (131072 d).
        // fNear <= (d - 1) / 2, so V <= 65536 - 65536 / d + 1, below 65536 for these d.
        const uint64_t p = fNear << 17;
        const uint64_t nFloor = p / d, nRest = p % d;
        if (nRest <= 257 || d - nRest <= 257) {
            m.kind = BlendKind::Rounded;
            m.nRound = uint16_t(nRest <= 257 ? nFloor : nFloor + 1);
            return m;
        }
    }
    const uint64_t nQ16 = (fNear * 131072 + d) / (2 * d);  // fNear / d in 1/65536, rounded
    const int16_t q16 = int16_t(nQ16 < 32767 ? nQ16 : 32767);
    m.nQ16 = m.bFromB ? int16_t(-q16) : q16;
    m.nF = m.bFromB ? int16_t(-int16_t(fNear)) : int16_t(fNear);
    m.nD = int16_t(d);
    m.nLimit = int16_t(d - d / 2 - 1);
    return m;
}

template <class O>
struct BlendRowConsts {
    using V = typename O::V;
    V round, q16, f, d, limit;
    explicit BlendRowConsts(const BlendRowMath& m)
        : round(O::set1_16(int16_t(m.nRound))), q16(O::set1_16(m.nQ16)), f(O::set1_16(m.nF)),
          d(O::set1_16(m.nD)), limit(O::set1_16(m.nLimit))
    {
    }
};

// One vector of a blended row from the rows' bytes a, b and their differences b - a (the low and
// the high eight bytes of each lane as 16-bit lanes).
template <class O, BlendKind kKind, bool kFromB>
inline typename O::V blendBlock(typename O::V a, typename O::V b, const typename O::V (&delta)[2],
                                const BlendRowConsts<O>& c)
{
    using V = typename O::V;
    if constexpr (kKind == BlendKind::Mean) {
        return O::avg8(a, b);
    } else {
        V q[2];
        for (int h = 0; h < 2; ++h) {
            if constexpr (kKind == BlendKind::Rounded) {
                // Signed as b - a; from B the quotient of a - b is its negation.
                q[h] = O::sign16(O::avgu16(O::mulhiu16(O::abs16(delta[h]), c.round), O::zero()), delta[h]);
            } else {
                const V m = O::mulhi16(delta[h], c.q16);
                const V over = O::cmpgt16(O::sub16(O::mullo16(delta[h], c.f), O::mullo16(m, c.d)), c.limit);
                q[h] = O::sub16(m, over);
            }
        }
        const V qb = O::packs16(q[0], q[1]);
        if constexpr (kKind == BlendKind::Rounded && kFromB)
            return O::sub8(b, qb);
        else
            return O::add8(kFromB ? b : a, qb);
    }
}

// block(x) for whole vectors of a row of nBytes (at least one vector), two at a time, the last one
// ending exactly at the row's end (overlapping the one before).
template <class O, class Block>
inline void forEachBlendBlock(size_t nBytes, Block block)
{
    size_t x = 0;
    for (; x + 2 * O::kBytes <= nBytes; x += 2 * O::kBytes) {
        block(x);
        block(x + O::kBytes);
    }
    for (; x + O::kBytes <= nBytes; x += O::kBytes)
        block(x);
    if (x < nBytes)
        block(nBytes - O::kBytes);
}

template <class O, BlendKind kKind, bool kFromB>
void blendRowLoop(uint8_t* pDst, const uint8_t* pA, const uint8_t* pB, size_t nBytes,
                  const BlendRowMath& m)
{
    using V = typename O::V;
    const BlendRowConsts<O> c(m);
    forEachBlendBlock<O>(nBytes, [&](size_t x) {
        const V a = O::load(pA + x), b = O::load(pB + x);
        const V delta[2] = {O::diffLo8(b, a), O::diffHi8(b, a)};
        O::store(pDst + x, blendBlock<O, kKind, kFromB>(a, b, delta, c));
    });
}

template <class O, BlendKind kKind0, bool kFromB0, BlendKind kKind1, bool kFromB1>
void blendRowPairLoop(uint8_t* pDst0, uint8_t* pDst1, const uint8_t* pA, const uint8_t* pB,
                      size_t nBytes, const BlendRowMath& m0, const BlendRowMath& m1)
{
    using V = typename O::V;
    const BlendRowConsts<O> c0(m0), c1(m1);
    forEachBlendBlock<O>(nBytes, [&](size_t x) {
        const V a = O::load(pA + x), b = O::load(pB + x);
        const V delta[2] = {O::diffLo8(b, a), O::diffHi8(b, a)};
        O::store(pDst0 + x, blendBlock<O, kKind0, kFromB0>(a, b, delta, c0));
        O::store(pDst1 + x, blendBlock<O, kKind1, kFromB1>(a, b, delta, c1));
    });
}

// The four ways of a row that has a nearer row: rounded or corrected, from A or from B. Units
// without sign operations never round (blendRowMath is told so), and have no rounded loops.
inline int blendVariant(const BlendRowMath& m)
{
    return (m.kind == BlendKind::Rounded ? 2 : 0) + (m.bFromB ? 1 : 0);
}
template <class O>
constexpr BlendKind variantKind(int v)
{
    return (v & 2) && O::kSignOps ? BlendKind::Rounded : BlendKind::Corrected;
}
constexpr bool variantFromB(int v) { return (v & 1) != 0; }

template <class O>
bool simdBlendApplies(size_t nBytes, uint64_t d, uint64_t f)
{
    return d <= kMaxSimdDivisor && f > 0 && f < d && nBytes >= size_t(O::kBytes);
}

// The loops of the four variants, and of every pair of them, by variant number.
using VariantSeq = std::make_integer_sequence<int, 4>;

template <class O, int... kV>
constexpr auto rowLoopsOf(std::integer_sequence<int, kV...>)
{
    using Loop = void (*)(uint8_t*, const uint8_t*, const uint8_t*, size_t, const BlendRowMath&);
    return std::array<Loop, sizeof...(kV)>{&blendRowLoop<O, variantKind<O>(kV), variantFromB(kV)>...};
}

template <class O, int kV0, int... kV1>
constexpr auto pairLoopsOf(std::integer_sequence<int, kV1...>)
{
    using Loop = void (*)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, size_t,
                          const BlendRowMath&, const BlendRowMath&);
    return std::array<Loop, sizeof...(kV1)>{&blendRowPairLoop<
        O, variantKind<O>(kV0), variantFromB(kV0), variantKind<O>(kV1), variantFromB(kV1)>...};
}

template <class O, int... kV0>
constexpr auto pairLoopTableOf(std::integer_sequence<int, kV0...>)
{
    return std::array{pairLoopsOf<O, kV0>(VariantSeq{})...};
}

template <class O>
void blendRow(uint8_t* pDst, const uint8_t* pA, const uint8_t* pB, size_t nBytes, uint64_t d,
              uint64_t f)
{
    if (!simdBlendApplies<O>(nBytes, d, f)) {
        blendRowReference(pDst, pA, pB, nBytes, d, f);
        return;
    }
    static constexpr auto kLoops = rowLoopsOf<O>(VariantSeq{});
    const BlendRowMath m = blendRowMath(d, f, O::kSignOps);
    if (m.kind == BlendKind::Mean)
        blendRowLoop<O, BlendKind::Mean, false>(pDst, pA, pB, nBytes, m);
    else
        kLoops[blendVariant(m)](pDst, pA, pB, nBytes, m);
}

template <class O>
void blendRowPair(uint8_t* pDst0, uint8_t* pDst1, const uint8_t* pA, const uint8_t* pB,
                  size_t nBytes, uint64_t d, uint64_t f0, uint64_t f1)
{
    const bool bSimd = simdBlendApplies<O>(nBytes, d, f0) && simdBlendApplies<O>(nBytes, d, f1);
    const BlendRowMath m0 = bSimd ? blendRowMath(d, f0, O::kSignOps) : BlendRowMath{};
    const BlendRowMath m1 = bSimd ? blendRowMath(d, f1, O::kSignOps) : BlendRowMath{};
    if (!bSimd || m0.kind == BlendKind::Mean || m1.kind == BlendKind::Mean) {
        blendRow<O>(pDst0, pA, pB, nBytes, d, f0);
        blendRow<O>(pDst1, pA, pB, nBytes, d, f1);
        return;
    }
    static constexpr auto kLoops = pairLoopTableOf<O>(VariantSeq{});
    kLoops[blendVariant(m0)][blendVariant(m1)](pDst0, pDst1, pA, pB, nBytes, m0, m1);
}

// A row of bytes copied in whole vectors: the first one at the row's start, then vectors stored
// at aligned addresses from the next boundary on (a store that straddles two cache lines costs
// more), the last one ending exactly at the row's end; each may overlap the one before. Short rows
// go to memcpy.
template <class O>
inline void copyRowInline(uint8_t* pDst, const uint8_t* pSrc, size_t nBytes)
{
    constexpr size_t kV = O::kBytes;
    if (nBytes < kV) {
        std::memcpy(pDst, pSrc, nBytes);
        return;
    }
    O::store(pDst, O::load(pSrc));
    size_t x = kV - (reinterpret_cast<uintptr_t>(pDst) & (kV - 1));
    for (; x + 4 * kV <= nBytes; x += 4 * kV) {
        const auto v0 = O::load(pSrc + x), v1 = O::load(pSrc + x + kV);
        const auto v2 = O::load(pSrc + x + 2 * kV), v3 = O::load(pSrc + x + 3 * kV);
        O::store(pDst + x, v0);
        O::store(pDst + x + kV, v1);
        O::store(pDst + x + 2 * kV, v2);
        O::store(pDst + x + 3 * kV, v3);
    }
    for (; x + kV <= nBytes; x += kV)
        O::store(pDst + x, O::load(pSrc + x));
    if (x < nBytes)
        O::store(pDst + nBytes - kV, O::load(pSrc + nBytes - kV));
}

template <class O>
void copyRow(uint8_t* pDst, const uint8_t* pSrc, size_t nBytes)
{
    copyRowInline<O>(pDst, pSrc, nBytes);
}

// Rows without gaps between them are one block: the C library's copy is the fastest there is for
// that. Other rows go one by one through the inline row copy, without a call per row, in
// ascending addresses of the destination whichever way the picture's rows run through it: the
// stores then stream through memory the way the caches expect, which bottom-up rows (a DIB's)
// would defeat. No two rows overlap, so the order changes no byte.
template <class O>
void copyRows(uint8_t* pDst, ptrdiff_t nDstStep, const uint8_t* pSrc, ptrdiff_t nSrcStep,
              size_t nBytes, uint32_t nRows)
{
    if (nRows == 0 || nBytes == 0)
        return;
    const ptrdiff_t nRowBytes = ptrdiff_t(nBytes);
    if (nDstStep == nRowBytes && nSrcStep == nRowBytes) {
        std::memcpy(pDst, pSrc, nBytes * nRows);
        return;
    }
    if (nDstStep < 0) {
        const ptrdiff_t nLast = ptrdiff_t(nRows - 1);
        pDst += nLast * nDstStep;
        pSrc += nLast * nSrcStep;
        nDstStep = -nDstStep;
        nSrcStep = -nSrcStep;
    }
    for (uint32_t r = 0; r < nRows; ++r, pDst += nDstStep, pSrc += nSrcStep)
        copyRowInline<O>(pDst, pSrc, nBytes);
}

// Two fields woven row by row, in ascending addresses as above: the destination is written in one
// pass, with no second pass over the cache lines that the rows of the two fields share.
template <class O>
void weaveRows(uint8_t* pDst, ptrdiff_t nDstStep, const uint8_t* pSrcA, const uint8_t* pSrcB,
               ptrdiff_t nSrcStep, size_t nBytes, uint32_t nRows)
{
    if (nRows == 0 || nBytes == 0)
        return;
    auto source = [&](uint32_t r) { return (r & 1 ? pSrcB : pSrcA) + ptrdiff_t(r / 2) * nSrcStep; };
    if (nDstStep >= 0) {
        for (uint32_t r = 0; r < nRows; ++r, pDst += nDstStep)
            copyRowInline<O>(pDst, source(r), nBytes);
    } else {
        pDst += ptrdiff_t(nRows - 1) * nDstStep;
        for (uint32_t r = nRows; r-- > 0; pDst -= nDstStep)
            copyRowInline<O>(pDst, source(r), nBytes);
    }
}

template <class O>
constexpr PixelKernels kernelsOf(const char* pszName)
{
    return PixelKernels{pszName,     &colorRow<O, 3>, &colorRow<O, 4>,  &blendRow<O>,
                        &blendRowPair<O>, &copyRow<O>, &copyRows<O>, &weaveRows<O>};
}

}  // namespace
}  // namespace tormeli
