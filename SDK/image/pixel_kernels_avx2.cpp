// The AVX2 row kernels (image/simd_rows.h). AVX2 is enabled for this unit's own functions only;
// they run only where CPUID reports AVX2 and the operating system saves the YMM registers.
#include "image/pixel_kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/color_terms.h"
#include "image/line_converters.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "image/simd_rows.h"

namespace tormeli {
namespace {

// 256-bit vectors work as two 128-bit lanes: unpacking and packing stay within a lane, so a
// block's pixels come out in lane order and are put back in line order when stored.
struct Avx2 {
    using V = __m256i;
    static constexpr int kBytes = 32;
    static constexpr bool kVectorCurve = true;
    static constexpr bool kSignOps = true;

    // The curve's 256 entries as 16 vectors of 16, each in both lanes.
    static void loadCurve(V* pCurve, const uint8_t* pEntries)
    {
        for (int h = 0; h < 16; ++h)
            pCurve[h] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pEntries + 16 * h)));
    }

    // 256-entry byte look-up: a shuffle of each group of 16 entries by the low nibble, then the
    // high nibble's bits choose among them, bit 4 first (shifted to each byte's top bit).
    static V lookup256(V x, const V* pCurve)
    {
        const V lo = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
        auto pick = [&](int h) { return _mm256_shuffle_epi8(pCurve[h], lo); };
        const V s4 = _mm256_slli_epi16(x, 3), s5 = _mm256_slli_epi16(x, 2);
        const V s6 = _mm256_slli_epi16(x, 1);
        auto quarter = [&](int h) {  // entries 64q .. 64q + 63: bits 4 and 5
            const V a = _mm256_blendv_epi8(pick(h), pick(h + 1), s4);
            const V b = _mm256_blendv_epi8(pick(h + 2), pick(h + 3), s4);
            return _mm256_blendv_epi8(a, b, s5);
        };
        const V lower = _mm256_blendv_epi8(quarter(0), quarter(4), s6);
        const V upper = _mm256_blendv_epi8(quarter(8), quarter(12), s6);
        return _mm256_blendv_epi8(lower, upper, x);
    }

    // Bytes saturated from the 16-bit sums s0, s1 (packed as v) through the curve, with the
    // clamp table's margins where the sums fell outside 0 .. 255.
    static V throughCurve(V v, V s0, V s1, const V* pCurve)
    {
        const V top = _mm256_set1_epi16(255);
        const V zero = _mm256_setzero_si256();
        const V above = _mm256_packs_epi16(_mm256_cmpgt_epi16(s0, top), _mm256_cmpgt_epi16(s1, top));
        const V below = _mm256_packs_epi16(_mm256_cmpgt_epi16(zero, s0), _mm256_cmpgt_epi16(zero, s1));
        return _mm256_or_si256(_mm256_andnot_si256(below, lookup256(v, pCurve)), above);
    }

    static V load(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }
    // 16 pixels of source as [0-3, 8-11 | 4-7, 12-15]: unpacking and packing within lanes then
    // give the 32-bit pixels of a block in line order, with no lane moves before the stores.
    static V loadForBgr32(const void* p) { return _mm256_permute4x64_epi64(load(p), 0xD8); }
    static void store(void* p, V v) { _mm256_storeu_si256(static_cast<V*>(p), v); }
    static V zero() { return _mm256_setzero_si256(); }
    static V set1_16(int16_t x) { return _mm256_set1_epi16(x); }
    static V set1_pair(int32_t even, int32_t odd)
    {
        return _mm256_set1_epi32(int32_t((uint32_t(uint16_t(odd)) << 16) | uint16_t(even)));
    }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
    static bool isZero(V a) { return _mm256_testz_si256(a, a) != 0; }
    static V mulhi16(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V mulhiu16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V abs16(V a) { return _mm256_abs_epi16(a); }
    static V sign16(V a, V b) { return _mm256_sign_epi16(a, b); }
    // 4 x (low byte - 128) of each 16-bit lane: the low byte made signed, times 4, plus the high
    // byte times 0.
    static V lowByteTimes4LessBias(V a)
    {
        return _mm256_maddubs_epi16(_mm256_set1_epi16(4), _mm256_xor_si256(a, _mm256_set1_epi16(0x0080)));
    }
    static V cmpgt16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static V packs16(V a, V b) { return _mm256_packs_epi16(a, b); }
    static V add8(V a, V b) { return _mm256_add_epi8(a, b); }
    static V sub8(V a, V b) { return _mm256_sub_epi8(a, b); }
    static V avgu16(V a, V b) { return _mm256_avg_epu16(a, b); }
    static V avg8(V a, V b) { return _mm256_avg_epu8(a, b); }
    // b - a of the low (high) eight bytes of each lane, as 16-bit lanes: one multiply-add of the
    // interleaved bytes by (1, -1).
    static V diffLo8(V b, V a) { return _mm256_maddubs_epi16(_mm256_unpacklo_epi8(b, a), _mm256_set1_epi16(int16_t(0xFF01))); }
    static V diffHi8(V b, V a) { return _mm256_maddubs_epi16(_mm256_unpackhi_epi8(b, a), _mm256_set1_epi16(int16_t(0xFF01))); }
    static V srli16_8(V a) { return _mm256_srli_epi16(a, 8); }
    static V srai16_15(V a) { return _mm256_srai_epi16(a, 15); }
    static V packus16(V a, V b) { return _mm256_packus_epi16(a, b); }
    static V unpacklo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
    static V unpackhi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
    static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    // Word moves within each pair of 16-bit lanes, one byte shuffle each.
    static V wordShuffle(V a, char w0, char w1)
    {
        const char b0 = char(2 * w0), b1 = char(2 * w0 + 1), b2 = char(2 * w1), b3 = char(2 * w1 + 1);
        const V m = _mm256_add_epi8(_mm256_set1_epi32(int32_t(uint8_t(b0) | uint8_t(b1) << 8 |
                                                              uint8_t(b2) << 16 | uint32_t(uint8_t(b3)) << 24)),
                                    _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12,
                                                     0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
        return _mm256_shuffle_epi8(a, m);
    }
    static V dupEven(V a) { return wordShuffle(a, 0, 0); }
    static V dupOdd(V a) { return wordShuffle(a, 1, 1); }
    static V swapPairs(V a) { return wordShuffle(a, 1, 0); }

    // p0 .. p3 hold pixels 0-7, 8-15, 16-23, 24-31 (source loaded by loadForBgr32).
    static void storeBgr32(uint8_t* p, V p0, V p1, V p2, V p3)
    {
        store(p, p0);
        store(p + 32, p1);
        store(p + 64, p2);
        store(p + 96, p3);
    }

    static void storeLane(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

    // 32 pixels in 96 bytes: each lane packed to 12 bytes and stored in line order, each store
    // overlapping the next, the last one by 4 bytes beyond the block unless kExact.
    template <bool kExact>
    static void storeBgr24(uint8_t* p, V p0, V p1, V p2, V p3)
    {
        const V shuffle = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const V q0 = _mm256_shuffle_epi8(p0, shuffle), q1 = _mm256_shuffle_epi8(p1, shuffle);
        const V q2 = _mm256_shuffle_epi8(p2, shuffle), q3 = _mm256_shuffle_epi8(p3, shuffle);
        storeLane(p, _mm256_castsi256_si128(q0));
        storeLane(p + 12, _mm256_castsi256_si128(q1));
        storeLane(p + 24, _mm256_extracti128_si256(q0, 1));
        storeLane(p + 36, _mm256_extracti128_si256(q1, 1));
        storeLane(p + 48, _mm256_castsi256_si128(q2));
        storeLane(p + 60, _mm256_castsi256_si128(q3));
        storeLane(p + 72, _mm256_extracti128_si256(q2, 1));
        if (kExact)
            storeFirst12(p + 84, _mm256_extracti128_si256(q3, 1));
        else
            storeLane(p + 84, _mm256_extracti128_si256(q3, 1));
    }
};

constexpr PixelKernels kKernels = kernelsOf<Avx2>("avx2");

}  // namespace
}  // namespace tormeli

#pragma GCC pop_options

// Outside the target region: this runs on every CPU, before anything knows what it offers.
namespace tormeli {
const PixelKernels* avx2Kernels() { return cpu::hasAvx2() ? &kKernels : nullptr; }
}  // namespace tormeli

#else

namespace tormeli {
const PixelKernels* avx2Kernels() { return nullptr; }
}  // namespace tormeli

#endif
