// The SSE2 row kernels (image/simd_rows.h). The library is built for plain i686, so SSE2 is
// enabled for this unit's own functions only, and they run only where CPUID reports SSE2.
#include "image/pixel_kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/color_terms.h"
#include "image/line_converters.h"

#if defined(__i386__) || defined(__x86_64__)

#include <emmintrin.h>

#pragma GCC push_options
#pragma GCC target("sse2")

#include "image/simd_rows.h"

namespace tormeli {
namespace {

struct Sse2 {
    using V = __m128i;
    static constexpr int kBytes = 16;
    static constexpr bool kVectorCurve = false;  // no byte shuffle: curves go byte by byte
    static constexpr bool kSignOps = false;      // no sign, no absolute value, no byte multiply-add
    static void loadCurve(V*, const uint8_t*) {}
    static V throughCurve(V v, V, V, const V*) { return v; }

    static V load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
    static V loadForBgr32(const void* p) { return load(p); }
    static void store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
    static V zero() { return _mm_setzero_si128(); }
    static V set1_16(int16_t x) { return _mm_set1_epi16(x); }
    static V set1_pair(int32_t even, int32_t odd)
    {
        return _mm_set1_epi32(int32_t((uint32_t(uint16_t(odd)) << 16) | uint16_t(even)));
    }
    static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V and_(V a, V b) { return _mm_and_si128(a, b); }
    static V or_(V a, V b) { return _mm_or_si128(a, b); }
    static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
    static bool isZero(V a) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) == 0xFFFF; }
    static V mulhi16(V a, V b) { return _mm_mulhi_epi16(a, b); }
    static V mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V mulhiu16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V cmpgt16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    static V packs16(V a, V b) { return _mm_packs_epi16(a, b); }
    static V add8(V a, V b) { return _mm_add_epi8(a, b); }
    static V sub8(V a, V b) { return _mm_sub_epi8(a, b); }
    static V avgu16(V a, V b) { return _mm_avg_epu16(a, b); }
    static V avg8(V a, V b) { return _mm_avg_epu8(a, b); }
    // b - a of the low (high) eight bytes, as 16-bit lanes.
    static V diffLo8(V b, V a) { return _mm_sub_epi16(_mm_unpacklo_epi8(b, zero()), _mm_unpacklo_epi8(a, zero())); }
    static V diffHi8(V b, V a) { return _mm_sub_epi16(_mm_unpackhi_epi8(b, zero()), _mm_unpackhi_epi8(a, zero())); }
    static V srli16_8(V a) { return _mm_srli_epi16(a, 8); }
    static V srai16_15(V a) { return _mm_srai_epi16(a, 15); }
    static V packus16(V a, V b) { return _mm_packus_epi16(a, b); }
    static V unpacklo8(V a, V b) { return _mm_unpacklo_epi8(a, b); }
    static V unpackhi8(V a, V b) { return _mm_unpackhi_epi8(a, b); }
    static V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V dupEven(V a) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xA0), 0xA0); }
    static V dupOdd(V a) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xF5), 0xF5); }
    static V swapPairs(V a) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xB1), 0xB1); }

    static void storeBgr32(uint8_t* p, V p0, V p1, V p2, V p3)
    {
        store(p, p0);
        store(p + 16, p1);
        store(p + 32, p2);
        store(p + 48, p3);
    }

    // Four blue, green, red, 0 pixels into 12 bytes at the front of a vector (the rest zero).
    static V pack24(V v)
    {
        const V lo24 = _mm_set1_epi64x(0x0000000000FFFFFFll);
        const V hi24 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
        const V t = _mm_or_si128(_mm_and_si128(v, lo24), _mm_and_si128(_mm_srli_epi64(v, 8), hi24));
        return _mm_or_si128(_mm_move_epi64(t), _mm_slli_si128(_mm_srli_si128(t, 8), 6));
    }

    // 16 pixels in 48 bytes; each 16-byte store overlaps the next, the last one by 4 bytes
    // beyond the block unless kExact.
    template <bool kExact>
    static void storeBgr24(uint8_t* p, V p0, V p1, V p2, V p3)
    {
        store(p, pack24(p0));
        store(p + 12, pack24(p1));
        store(p + 24, pack24(p2));
        if (kExact)
            storeFirst12(p + 36, pack24(p3));
        else
            store(p + 36, pack24(p3));
    }
};

constexpr PixelKernels kKernels = kernelsOf<Sse2>("sse2");

}  // namespace
}  // namespace tormeli

#pragma GCC pop_options

// Outside the target region: this runs on every CPU, before anything knows what it offers.
namespace tormeli {
const PixelKernels* sse2Kernels() { return cpu::hasSse2() ? &kKernels : nullptr; }
}  // namespace tormeli

#else

namespace tormeli {
const PixelKernels* sse2Kernels() { return nullptr; }
}  // namespace tormeli

#endif
