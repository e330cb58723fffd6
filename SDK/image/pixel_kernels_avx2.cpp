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

    static V load(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }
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
    static V mulhi16(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V cmpgt16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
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

    // round(a x w / 32768): exactly what the rounding high multiply computes.
    static V mulQ15Rounded(V a, V w) { return _mm256_mulhrs_epi16(a, w); }

    // p0 .. p3 hold pixels [0-3 | 8-11], [4-7 | 12-15], [16-19 | 24-27], [20-23 | 28-31].
    static void storeBgr32(uint8_t* p, V p0, V p1, V p2, V p3)
    {
        store(p, _mm256_permute2x128_si256(p0, p1, 0x20));
        store(p + 32, _mm256_permute2x128_si256(p0, p1, 0x31));
        store(p + 64, _mm256_permute2x128_si256(p2, p3, 0x20));
        store(p + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
    }

    static void storeLane(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

    // 32 pixels in 96 bytes: each lane packed to 12 bytes and stored in line order, each store
    // overlapping the next, the last one by 4 bytes beyond the block.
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
