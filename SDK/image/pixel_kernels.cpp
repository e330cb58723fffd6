// The reference row kernels, the CPU's features and the choice of kernels.
#include "image/pixel_kernels.h"

#include <atomic>

#include "image/color_terms.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tormeli {

namespace {

// Built at compile time, so a kernel can run during static initialisation without finding empty
// tables.
constexpr terms::TermTables kTermTables = terms::makeTermTables();

template <unsigned kOutBytes>
void referenceColorRow(uint8_t* pDst, const uint8_t* pSrc, int32_t nCount, const uint8_t* pClamp,
                       ChromaOrder order)
{
    // Only the clamp table changes from call to call. The initialisers are positional and must
    // follow the field order of ColorTables.
    const ColorTables<int32_t> t{kTermTables.nY, kTermTables.nCrR, kTermTables.nCrG,
                                 kTermTables.nCbG, kTermTables.nCbB, pClamp};
    convertCbYCrYLine<kOutBytes>(pDst, pSrc, nCount, t, order);
}

// (a x (d - f) + b x f + d / 2) / d; Acc holds 255 x d.
template <class Acc>
void blendBytes(uint8_t* pDst, const uint8_t* pA, const uint8_t* pB, size_t nBytes, Acc d, Acc f)
{
    // The weights add up to d, so the quotient never exceeds 255. With d = 4, f = 1, bytes 10 and
    // 20 give (30 + 20 + 2) / 4 = 13: 12.5 rounded up. An f above d would wrap the unsigned
    // difference.
    const Acc wa = d - f;
    const Acc half = d / 2;
    for (size_t x = 0; x < nBytes; ++x)
        pDst[x] = uint8_t((Acc(pA[x]) * wa + Acc(pB[x]) * f + half) / d);
}

void referenceCopyRow(uint8_t* pDst, const uint8_t* pSrc, size_t nBytes)
{
    copyGrayLine(pDst, pSrc, int32_t(nBytes));
}

void referenceCopyRows(uint8_t* pDst, ptrdiff_t nDstStep, const uint8_t* pSrc, ptrdiff_t nSrcStep,
                       size_t nBytes, uint32_t nRows)
{
    for (uint32_t r = 0; r < nRows; ++r, pDst += nDstStep, pSrc += nSrcStep)
        copyGrayLine(pDst, pSrc, int32_t(nBytes));
}

void referenceWeaveRows(uint8_t* pDst, ptrdiff_t nDstStep, const uint8_t* pSrcA,
                        const uint8_t* pSrcB, ptrdiff_t nSrcStep, size_t nBytes, uint32_t nRows)
{
    // Row 5 takes pSrcB + 2 x nSrcStep. The cast keeps the product signed, so a negative step
    // still works where pointers have 32 bits.
    for (uint32_t r = 0; r < nRows; ++r, pDst += nDstStep)
        copyGrayLine(pDst, (r & 1 ? pSrcB : pSrcA) + ptrdiff_t(r / 2) * nSrcStep, int32_t(nBytes));
}

// Two separate passes, so pDst0 must not overlap pA or pB: the second pass reads them again.
void referenceBlendRowPair(uint8_t* pDst0, uint8_t* pDst1, const uint8_t* pA, const uint8_t* pB,
                           size_t nBytes, uint64_t d, uint64_t f0, uint64_t f1)
{
    blendRowReference(pDst0, pA, pB, nBytes, d, f0);
    blendRowReference(pDst1, pA, pB, nBytes, d, f1);
}

// Positional as well: the two colour rows share one type, so swapping them would still compile.
constexpr PixelKernels kReference{"reference",          &referenceColorRow<3>, &referenceColorRow<4>,
                                  &blendRowReference,   &referenceBlendRowPair, &referenceCopyRow,
                                  &referenceCopyRows,   &referenceWeaveRows};

#if defined(__i386__) || defined(__x86_64__)
struct Features {
    bool bSse2 = false;
    bool bAvx2 = false;
};

// Raises an invalid-opcode fault unless the system has enabled XSAVE, so detect() tests OSXSAVE
// first.
__attribute__((target("xsave"))) uint64_t readXcr0()
{
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}

Features detect()
{
    Features f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    f.bSse2 = (d & bit_SSE2) != 0;
    // The order of the tests guards readXcr0(). Bits 1 and 2 of XCR0 stand for saved XMM and YMM
    // state: a value of 7 passes, 3 does not.
    const bool bOsYmm = (c & bit_OSXSAVE) && (c & bit_AVX) && (readXcr0() & 6) == 6;
    // __cpuid_count does not check that the leaf exists, so the highest basic leaf is asked for
    // first.
    if (bOsYmm && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.bAvx2 = (b & bit_AVX2) != 0;
    }
    return f;
}

const Features& features()
{
    static const Features f = detect();
    return f;
}
#endif

// Tries the widest form first; the reference form ends the chain, so the result is never null.
const PixelKernels* choose()
{
    if (const PixelKernels* p = avx2Kernels())
        return p;
    if (const PixelKernels* p = sse2Kernels())
        return p;
    return &kReference;
}

// Set on first use; a race only makes two threads choose the same kernels.
std::atomic<const PixelKernels*> g_pActive{nullptr};

}  // namespace

namespace cpu {
#if defined(__i386__) || defined(__x86_64__)
bool hasSse2() { return features().bSse2; }
bool hasAvx2() { return features().bAvx2; }
#else
bool hasSse2() { return false; }
bool hasAvx2() { return false; }
#endif
}  // namespace cpu

void blendRowReference(uint8_t* pDst, const uint8_t* pA, const uint8_t* pB, size_t nBytes,
                       uint64_t d, uint64_t f)
{
    // Dividing by 256 rather than 255 leaves room for the added d / 2: at the limit, d = 16777215,
    // the largest sum is 4286578432, still below 2^32.
    if (d <= UINT32_MAX / 256)  // 255 x d fits 32 bits
        blendBytes<uint32_t>(pDst, pA, pB, nBytes, uint32_t(d), uint32_t(f));
    else
        blendBytes<uint64_t>(pDst, pA, pB, nBytes, d, f);
}

const PixelKernels& referenceKernels() { return kReference; }

const PixelKernels& activeKernels()
{
    // After the first call this load is the whole cost of the choice.
    const PixelKernels* p = g_pActive.load(std::memory_order_acquire);
    if (!p) {
        p = choose();
        g_pActive.store(p, std::memory_order_release);
    }
    return *p;
}

}  // namespace tormeli
