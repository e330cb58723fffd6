// The SIMD row kernels give exactly the bytes of the plain reference forms: every Y, Cb and Cr
// value under several gamma curves, both chroma orders, odd counts, unaligned buffers, sources
// that end at a page boundary and destinations that must stay untouched past the last pixel.
//
// Free of Windows types: the native kernel build runs this file as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "capture/color_math.h"
#include "image/color_terms.h"
#include "image/line_converters.h"
#include "image/line_plan.h"
#include "image/pixel_kernels.h"

using namespace tormeli;

namespace {

// Runs each row kernel and its plain counterpart on the same input and compares the two outputs
// byte for byte. The Kernels fixture picks one kernel table by the test parameter. CardTables
// holds the tables the plain form works from, and GuardedBytes supplies buffers that end at an
// inaccessible page. Destinations are filled with this marker before the call, so a stray write
// within the mapped bytes shows up in the comparison and one beyond them faults. The tests outside
// the fixture tie the built-in colour terms to the card's tables, check which kernel table is
// active, and hold the runs of rows against the row-by-row functions.
constexpr uint8_t kMarker = 0xA5;

// Bytes placed so that the last one is followed by an inaccessible page: reading past the end
// faults instead of passing unnoticed.
class GuardedBytes {
public:
    // The size is rounded up to whole pages and one more page is added as the guard. With
    // 4096-byte pages, 10 bytes map 8192, and 0 bytes map the guard page alone, so for an empty
    // buffer any access at data() faults.
    explicit GuardedBytes(size_t nBytes) : m_nBytes(nBytes)
    {
        const size_t nPage = pageSize();
        m_nMapped = (nBytes + nPage - 1) / nPage * nPage + nPage;
#ifdef _WIN32
        m_pBase = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, m_nMapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        // VirtualProtect fails without a place to store the old protection, so the variable is
        // needed although nothing reads it.
        DWORD old = 0;
        VirtualProtect(m_pBase + m_nMapped - nPage, nPage, PAGE_NOACCESS, &old);
#else
        void* p = mmap(nullptr, m_nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null. Turning it into null lets ok()
        // test one value on both platforms.
        m_pBase = static_cast<uint8_t*>(p == MAP_FAILED ? nullptr : p);
        if (m_pBase)
            mprotect(m_pBase + m_nMapped - nPage, nPage, PROT_NONE);
#endif
    }
    ~GuardedBytes()
    {
#ifdef _WIN32
        // MEM_RELEASE requires the base address of the reservation and a size of 0; it then frees
        // all the pages at once.
        VirtualFree(m_pBase, 0, MEM_RELEASE);
#else
        munmap(m_pBase, m_nMapped);
#endif
    }
    // The object owns its mapping, so a copy would release the same pages a second time.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    // Counts back from the guard page, so the buffer's end is fixed and its start follows from its
    // size. With 4096-byte pages and 10 bytes the start is base + 4086, and byte 10 would be the
    // first of the guard page.
    uint8_t* data() { return m_pBase + (m_nMapped - pageSize()) - m_nBytes; }
    bool ok() const { return m_pBase != nullptr; }

private:
    // Asked at run time because the page size differs between systems. The constructor and data()
    // must use the same value, or the buffer would no longer end at the guard.
    static size_t pageSize()
    {
#ifdef _WIN32
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        return si.dwPageSize;
#else
        return size_t(sysconf(_SC_PAGESIZE));
#endif
    }
    size_t m_nBytes;
    size_t m_nMapped = 0;
    uint8_t* m_pBase = nullptr;
};

struct CardTables {
    // The nY entries already contain kClampBias, while the chroma entries are plain signed terms.
    // A sum of one nY entry and its chroma terms is therefore a direct index into clamp.
    int32_t nY[256], nCrR[256], nCrG[256], nCbG[256], nCbB[256];
    uint8_t clamp[kClampSize];

    explicit CardTables(float fGamma) { fillColorTables(nY, nCrR, nCrG, nCbG, nCbB, clamp, fGamma); }
    ColorTables<int32_t> tables() const { return {nY, nCrR, nCrG, nCbG, nCbB, clamp}; }
};

// 1.0 (saturation only), ordinary curves, and curves whose top entry is not 255 or whose low
// entries collapse, so that the margins of the clamp table and its curve are told apart.
const float kGammas[] = {1.0f, 2.2f, 0.45f, 2.0f, 0.5f, 1e-20f, 100.0f, -1.0f};

// The plain form with the card's own tables: what every kernel must give.
void referenceLine(unsigned nOutBytes, uint8_t* pDst, const uint8_t* pSrc, int32_t n,
                   const CardTables& t, ChromaOrder order)
{
    // The output size is a template argument of the plain form, so the run-time value is turned
    // into one of two instances. Any value other than 3 takes the 4-byte form, as it does in
    // colorKernel.
    if (nOutBytes == 3)
        convertCbYCrYLine<3>(pDst, pSrc, n, t.tables(), order);
    else
        convertCbYCrYLine<4>(pDst, pSrc, n, t.tables(), order);
}

ColorRowKernel colorKernel(const PixelKernels& k, unsigned nOutBytes)
{
    return nOutBytes == 3 ? k.pfnBgr24 : k.pfnBgr32;
}

// The first differing byte as "pixel p byte b: expected x, got y".
std::string firstDifference(const uint8_t* pExpected, const uint8_t* pActual, size_t nBytes,
                            unsigned nUnit, const uint8_t* pSrc = nullptr)
{
    // Gives an empty string when the buffers agree. The unit is whatever the caller divides by: a
    // pixel for colour rows, a single byte for copies.
    for (size_t i = 0; i < nBytes; ++i) {
        if (pExpected[i] != pActual[i]) {
            std::string s = "unit " + std::to_string(i / nUnit) + " byte " + std::to_string(i % nUnit) +
                            ": expected " + std::to_string(pExpected[i]) + ", got " +
                            std::to_string(pActual[i]);
            if (pSrc) {
                // Two pixels share one 4-byte source group. With 3-byte pixels, a difference at
                // byte 16 is pixel 5, byte 1, and its group starts at source byte 5 / 2 * 4 = 8.
                // All four bytes are read, so pSrc may be passed only when the last group is
                // complete.
                const size_t g = (i / nUnit) / 2 * 4;
                s += " (source group " + std::to_string(pSrc[g]) + " " + std::to_string(pSrc[g + 1]) +
                     " " + std::to_string(pSrc[g + 2]) + " " + std::to_string(pSrc[g + 3]) + ")";
            }
            return s;
        }
    }
    return "";
}

const PixelKernels* kernelsNamed(const std::string& name)
{
    if (name == "sse2")
        return sse2Kernels();
    if (name == "avx2")
        return avx2Kernels();
    // Any other name falls through to the reference table. A name added to the suite's values must
    // also get a branch here, or its tests would compare the reference with itself and pass.
    return &referenceKernels();
}

class Kernels : public ::testing::TestWithParam<std::string> {
protected:
    // Skipping in SetUp keeps googletest from running the test body. That is why kernels() can
    // dereference the pointer without a check of its own.
    void SetUp() override
    {
        m_pKernels = kernelsNamed(GetParam());
        if (!m_pKernels)
            GTEST_SKIP() << "this CPU does not offer " << GetParam();
    }
    const PixelKernels& kernels() const { return *m_pKernels; }

private:
    const PixelKernels* m_pKernels = nullptr;
};

}  // namespace

TEST(ColorTerms, FixedFormsAndBuiltInTablesEqualTheCardsTables)
{
    const terms::TermTables k = terms::makeTermTables();
    // The chroma and luma terms must come out the same for each gamma, since the one built-in
    // table set is compared with all of them. The curve may affect the clamp table alone.
    for (float fGamma : kGammas) {
        const CardTables card(fGamma);
        for (int i = 0; i < 256; ++i) {
            SCOPED_TRACE("gamma " + std::to_string(fGamma) + " entry " + std::to_string(i));
            ASSERT_EQ(k.nY[i], card.nY[i]);
            ASSERT_EQ(k.nCrR[i], card.nCrR[i]);
            ASSERT_EQ(k.nCrG[i], card.nCrG[i]);
            ASSERT_EQ(k.nCbG[i], card.nCbG[i]);
            ASSERT_EQ(k.nCbB[i], card.nCbB[i]);
            // The fixed form has no bias, so the bias is taken off the card's entry first. The
            // offsets 16 and 128 are the code values at which luma and chroma contribute nothing.
            ASSERT_EQ(terms::fixed(terms::kLuma, i - 16), card.nY[i] - kClampBias);
            ASSERT_EQ(terms::fixed(terms::kCbB, i - 128), card.nCbB[i]);
            ASSERT_EQ(terms::fixed(terms::kCrR, i - 128), card.nCrR[i]);
            // Both green terms are stored negated, so the converters form green by adding them to
            // luma just as they do for blue and red.
            ASSERT_EQ(-terms::fixed(terms::kCbG, i - 128), card.nCbG[i]);
            ASSERT_EQ(-terms::fixed(terms::kCrG, i - 128), card.nCrG[i]);
        }
    }
}

TEST(ColorTerms, ClampAtGammaOneIsASaturation)
{
    const CardTables card(1.0f);
    for (int s = 0; s < kClampSize; ++s) {
        // Index kClampBias stands for the value 0. Entries below it must give 0, and those more
        // than 255 above it must give 255.
        const int v = s - kClampBias;
        ASSERT_EQ(card.clamp[s], v < 0 ? 0 : v > 255 ? 255 : v) << "clamp entry " << s;
    }
    // Every sum the converters form lies inside the table, so saturating it in 16 bits and
    // looking it up agree.
    int lo = 1 << 30, hi = -(1 << 30);
    // Blue and red sums have one chroma term and are tried in full. Green has two, and the second
    // takes just entries 0 and 255: those are the extremes of a term that grows or falls steadily,
    // so they bound the sum without a third full loop.
    for (int y = 0; y < 256; ++y)
        for (int c = 0; c < 256; ++c)
            for (int c2 = 0; c2 < 256; c2 += 255) {
                for (int s : {card.nY[y] + card.nCbB[c], card.nY[y] + card.nCrR[c],
                              card.nY[y] + card.nCbG[c] + card.nCrG[c2]}) {
                    lo = std::min(lo, s);
                    hi = std::max(hi, s);
                }
            }
    // Index 0 is still a valid entry and kClampSize is the first invalid one, hence the two
    // different comparisons.
    EXPECT_GE(lo, 0);
    EXPECT_LT(hi, kClampSize);
}

// Every (Cb, Cr) pair in one line, with each of its pixels given every Y value across 128 lines.
TEST_P(Kernels, ColorRowsMatchForEveryYCbCr)
{
    // Two pixels for each of the 65536 chroma pairs. The source takes 2 bytes a pixel; the outputs
    // are sized for 4, and in the 24-bit case the comparison stops after 3 bytes a pixel.
    constexpr int32_t kPixels = 2 * 65536;
    std::vector<uint8_t> src(2 * kPixels), expected(4 * kPixels), actual(4 * kPixels);
    for (float fGamma : {1.0f, 2.2f}) {
        const CardTables card(fGamma);
        for (unsigned nOut : {3u, 4u}) {
            for (ChromaOrder order : {ChromaOrder::CbFirst, ChromaOrder::CrFirst}) {
                for (int round = 0; round < 128; ++round) {
                    for (int g = 0; g < 65536; ++g) {
                        src[4 * g] = uint8_t(g);
                        // The first pixel of a group runs through the even luma values and the
                        // second through the odd ones, so together they meet all 256 in 128
                        // rounds. Odd groups are shifted by 128 to vary luma between neighbours,
                        // and the cast wraps the sum: in round 100 an odd group gets 328 - 256 =
                        // 72, and 73 for its second pixel.
                        src[4 * g + 1] = uint8_t(2 * round + (g & 1 ? 128 : 0));
                        src[4 * g + 2] = uint8_t(g >> 8);
                        src[4 * g + 3] = uint8_t(2 * round + 1 + (g & 1 ? 128 : 0));
                    }
                    referenceLine(nOut, expected.data(), src.data(), kPixels, card, order);
                    // The kernel is handed the clamp table but not the luma and chroma tables. Its
                    // terms must come from elsewhere, which is why the ColorTerms tests compare
                    // the built-in terms with the card's.
                    colorKernel(kernels(), nOut)(actual.data(), src.data(), kPixels, card.clamp, order);
                    ASSERT_EQ(std::memcmp(expected.data(), actual.data(), nOut * size_t(kPixels)), 0)
                        << "gamma " << fGamma << ", " << 8 * nOut << "-bit, chroma order "
                        << int(order) << ", round " << round << ": "
                        << firstDifference(expected.data(), actual.data(), nOut * size_t(kPixels),
                                           nOut, src.data());
                }
            }
        }
    }
}

// Every (Cb, Cr) pair under curves of every kind.
TEST_P(Kernels, ColorRowsMatchUnderEveryCurve)
{
    constexpr int32_t kPixels = 2 * 65536;
    std::vector<uint8_t> src(2 * kPixels), expected(4 * kPixels), actual(4 * kPixels);
    for (int g = 0; g < 65536; ++g) {
        src[4 * g] = uint8_t(g);
        // One scattered luma value per pixel is enough here, as the test above covers them all and
        // this one varies the curve. For g = 300 the chroma bytes are 44 and 1, and the luma bytes
        // are 2113 mod 256 = 65 and 3433 mod 256 = 105.
        src[4 * g + 1] = uint8_t(g * 7 + (g >> 8) * 13);
        src[4 * g + 2] = uint8_t(g >> 8);
        src[4 * g + 3] = uint8_t(g * 11 + (g >> 8) * 5 + 128);
    }
    for (float fGamma : kGammas) {
        const CardTables card(fGamma);
        for (unsigned nOut : {3u, 4u}) {
            for (ChromaOrder order : {ChromaOrder::CbFirst, ChromaOrder::CrFirst}) {
                referenceLine(nOut, expected.data(), src.data(), kPixels, card, order);
                colorKernel(kernels(), nOut)(actual.data(), src.data(), kPixels, card.clamp, order);
                ASSERT_EQ(std::memcmp(expected.data(), actual.data(), nOut * size_t(kPixels)), 0)
                    << "gamma " << fGamma << ", " << 8 * nOut << "-bit, chroma order " << int(order)
                    << ": "
                    << firstDifference(expected.data(), actual.data(), nOut * size_t(kPixels), nOut,
                                       src.data());
            }
        }
    }
}

// Every count up to a few blocks and some line widths, at every alignment: the kernel reads only
// the line's 2n bytes (the source ends at a page boundary), writes exactly its pixels (the
// bytes after them keep a marker) and gives the reference's bytes.
TEST_P(Kernels, ColorRowsOfEveryCountAndAlignment)
{
    // Starts at -1 because the count is signed: a negative or zero count must leave the
    // destination as it was. The small counts cover the tails left over after whole vector blocks.
    std::vector<int32_t> counts;
    for (int32_t n = -1; n <= 140; ++n)
        counts.push_back(n);
    for (int32_t n : {255, 256, 257, 719, 720, 721, 1023, 1441})
        counts.push_back(n);
    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    std::mt19937 rng(20240601);
    for (float fGamma : {1.0f, 2.2f}) {
        const CardTables card(fGamma);
        for (unsigned nOut : {3u, 4u}) {
            for (ChromaOrder order : {ChromaOrder::CbFirst, ChromaOrder::CrFirst}) {
                for (int32_t n : counts) {
                    // The sign is tested before the conversion, as -1 turned into size_t would ask
                    // for an enormous buffer.
                    const size_t nSrc = n > 0 ? 2 * size_t(n) : 0;
                    const size_t nDst = n > 0 ? nOut * size_t(n) : 0;
                    for (size_t align = 0; align < 4; ++align) {
                        // Eight spare bytes follow the destination row. A short overrun lands in
                        // them and is reported as a changed marker with its position; a longer one
                        // reaches the guard page and faults.
                        GuardedBytes src(nSrc + align), dst(nDst + align + 8);
                        ASSERT_TRUE(src.ok() && dst.ok());
                        uint8_t* pSrc = src.data() + align;
                        for (size_t i = 0; i < nSrc; ++i)
                            pSrc[i] = uint8_t(rng());
                        std::vector<uint8_t> expected(nDst + 8, kMarker);
                        referenceLine(nOut, expected.data(), pSrc, n, card, order);
                        uint8_t* pDst = dst.data() + align;
                        // Starts at dst.data() and not at pDst, so that the bytes in front of the
                        // row hold the marker for the check below.
                        std::memset(dst.data(), kMarker, nDst + align + 8);
                        colorKernel(kernels(), nOut)(pDst, pSrc, n, card.clamp, order);
                        // The source is not passed to firstDifference here. With an odd count the
                        // last group has just 2 bytes, so printing it would read into the guard
                        // page: 5 pixels are 10 bytes, and the group of pixel 4 would need bytes 8
                        // to 11.
                        ASSERT_EQ(std::memcmp(expected.data(), pDst, nDst + 8), 0)
                            << "count " << n << ", alignment " << align << ", gamma " << fGamma
                            << ", " << 8 * nOut << "-bit, chroma order " << int(order) << ": "
                            << firstDifference(expected.data(), pDst, nDst + 8, nOut);
                        for (size_t i = 0; i < align; ++i)
                            ASSERT_EQ(dst.data()[i], kMarker) << "byte before the row written";
                    }
                }
            }
        }
    }
}

// The blend for every pair of bytes (a, b), every weight of small and typical divisors and the
// largest divisors either side of the SIMD forms' limit; each weight also as one of two rows
// blended together, with the mirrored weight (the other row nearer) or one halfway round.
TEST_P(Kernels, BlendRowsMatchForEveryPairAndWeight)
{
    std::vector<uint8_t> a(65536), b(65536), expected(65536), expected1(65536), actual(65536),
        actual1(65536);
    for (int i = 0; i < 65536; ++i) {
        a[i] = uint8_t(i);
        b[i] = uint8_t(i >> 8);
    }
    // Leaves its results in the shared buffers, and the failure message reads them there. The
    // message must therefore be formed before another check overwrites them.
    auto check = [&](uint64_t d, uint64_t f) {
        blendRowReference(expected.data(), a.data(), b.data(), a.size(), d, f);
        kernels().pfnBlendRow(actual.data(), a.data(), b.data(), a.size(), d, f);
        return std::memcmp(expected.data(), actual.data(), a.size()) == 0;
    };
    auto checkPair = [&](uint64_t d, uint64_t f0, uint64_t f1) {
        blendRowReference(expected.data(), a.data(), b.data(), a.size(), d, f0);
        blendRowReference(expected1.data(), a.data(), b.data(), a.size(), d, f1);
        kernels().pfnBlendRowPair(actual.data(), actual1.data(), a.data(), b.data(), a.size(), d, f0, f1);
        return std::memcmp(expected.data(), actual.data(), a.size()) == 0 &&
               std::memcmp(expected1.data(), actual1.data(), a.size()) == 0;
    };
    auto partner = [](uint64_t d, uint64_t f) {
        // An odd weight is paired with its mirror and an even one with the weight half a turn
        // away: for d = 10, 3 goes with 7 and 4 with 9. For d = 4 and f = 2 the half turn gives 0,
        // which is outside the tested range 1 to d - 1, so the weight is paired with itself.
        const uint64_t g = f % 2 ? d - f : (f + d / 2) % d;
        return g == 0 ? f : g;
    };
    std::vector<uint64_t> divisors;
    for (uint64_t d = 2; d <= 70; ++d)
        divisors.push_back(d);
    for (uint64_t d : {103u, 255u, 256u, 287u, 479u, 575u, 1151u})
        divisors.push_back(d);
    for (uint64_t d : divisors) {
        for (uint64_t f = 1; f < d; ++f) {
            // The unit of 256 makes the message readable as the input pair: the unit is the byte
            // of b and the byte within it that of a. Index 775 is reported as unit 3 byte 7, so b
            // is 3 and a is 7.
            ASSERT_TRUE(check(d, f)) << "d " << d << ", f " << f << ": "
                                     << firstDifference(expected.data(), actual.data(), 65536, 256);
            ASSERT_TRUE(checkPair(d, f, partner(d, f))) << "d " << d << ", f " << f << " with "
                                                        << partner(d, f);
        }
    }
    for (uint64_t d : {8191ull, 16382ull, 16383ull, 16384ull, 65535ull, 16777217ull, 1ull << 40}) {
        // These divisors have too many weights to try in full, so the ends, a third and both sides
        // of the middle stand for the rest. For d = 8191 they are 1, 2730, 4095, 4096, 8189 and
        // 8190.
        for (uint64_t f : {uint64_t(1), d / 3, d / 2, d / 2 + 1, d - 2, d - 1}) {
            ASSERT_TRUE(check(d, f)) << "d " << d << ", f " << f << ": "
                                     << firstDifference(expected.data(), actual.data(), 65536, 256);
            ASSERT_TRUE(checkPair(d, f, d - f)) << "d " << d << ", f " << f;
        }
    }
}

TEST_P(Kernels, BlendRowsOfEveryLengthAndAlignment)
{
    std::mt19937 rng(7);
    for (size_t n = 0; n <= 200; ++n) {
        for (size_t align = 0; align < 4; ++align) {
            GuardedBytes a(n + align), b(n + align), dst(n + align + 8), dst1(n + align + 8);
            ASSERT_TRUE(a.ok() && b.ok() && dst.ok() && dst1.ok());
            for (size_t i = 0; i < n; ++i) {
                a.data()[align + i] = uint8_t(rng());
                b.data()[align + i] = uint8_t(rng());
            }
            // Gives d from 2 to 1001 and both weights from 1 to d - 1. The smallest d must be 2:
            // with 1 the remainder would be taken by zero. The declarations are evaluated from
            // left to right, so d is ready when the weights use it.
            const uint64_t d = 2 + rng() % 1000, f = 1 + rng() % (d - 1), f1 = 1 + rng() % (d - 1);
            std::vector<uint8_t> expected(n + 8, kMarker), expected1(n + 8, kMarker);
            blendRowReference(expected.data(), a.data() + align, b.data() + align, n, d, f);
            blendRowReference(expected1.data(), a.data() + align, b.data() + align, n, d, f1);
            std::memset(dst.data(), kMarker, n + align + 8);
            kernels().pfnBlendRow(dst.data() + align, a.data() + align, b.data() + align, n, d, f);
            ASSERT_EQ(std::memcmp(expected.data(), dst.data() + align, n + 8), 0)
                << "length " << n << ", alignment " << align << ", d " << d << ", f " << f;
            // The first row of the pair has the same weight as the single blend just checked.
            // Without a fresh marker, a pair kernel that wrote nothing to it would pass on the old
            // result.
            std::memset(dst.data(), kMarker, n + align + 8);
            std::memset(dst1.data(), kMarker, n + align + 8);
            kernels().pfnBlendRowPair(dst.data() + align, dst1.data() + align, a.data() + align,
                                      b.data() + align, n, d, f, f1);
            ASSERT_EQ(std::memcmp(expected.data(), dst.data() + align, n + 8), 0)
                << "pair, length " << n << ", alignment " << align << ", d " << d << ", f " << f;
            ASSERT_EQ(std::memcmp(expected1.data(), dst1.data() + align, n + 8), 0)
                << "pair, length " << n << ", alignment " << align << ", d " << d << ", f " << f1;
        }
    }
}

TEST_P(Kernels, CopyRowsOfEveryLengthAndAlignment)
{
    std::mt19937 rng(11);
    for (size_t n = 0; n <= 300; ++n) {
        for (size_t align = 0; align < 4; ++align) {
            GuardedBytes src(n + align), dst(n + align + 8);
            ASSERT_TRUE(src.ok() && dst.ok());
            // Source and expectation are filled with the same random bytes, so the copy is checked
            // against what was put in and needs no reference kernel.
            std::vector<uint8_t> expected(n + 8, kMarker);
            for (size_t i = 0; i < n; ++i)
                expected[i] = src.data()[align + i] = uint8_t(rng());
            std::memset(dst.data(), kMarker, n + align + 8);
            kernels().pfnCopyRow(dst.data() + align, src.data() + align, n);
            ASSERT_EQ(std::memcmp(expected.data(), dst.data() + align, n + 8), 0)
                << "length " << n << ", alignment " << align << ": "
                << firstDifference(expected.data(), dst.data() + align, n + 8, 1);
            for (size_t i = 0; i < align; ++i)
                ASSERT_EQ(dst.data()[i], kMarker) << "byte before the row written";
        }
    }
}

// Blocks of rows, copied from one block or woven from two (row r from the first block's line
// r / 2 when r is even, the second's when it is odd): every row length near the vector sizes, row
// counts, steps that leave gaps, run backwards (bottom-up rows) or leave none (one block), at
// every alignment. Only the rows' bytes are written; the gaps keep their marker.
TEST_P(Kernels, RowBlocksOfEveryShape)
{
    std::mt19937 rng(13);
    // Gaps are added to the row length to give the steps, so one entry describes the same layout
    // at each length. Entries with both gaps 0 leave the rows contiguous, where a kernel could
    // treat them as a single block.
    struct Steps {
        ptrdiff_t nDstGap;  // bytes between rows, beyond the row itself
        ptrdiff_t nSrcGap;
        bool bDstBackwards;
    };
    const Steps kSteps[] = {{0, 0, false}, {0, 5, false}, {3, 0, false}, {4, 4, false},
                            {0, 0, true},  {1, 0, true},  {720, 0, false}, {0, 720, true}};
    for (bool bWeave : {false, true}) {
        for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(31),
                         size_t(32), size_t(33), size_t(63), size_t(127), size_t(128), size_t(129),
                         size_t(200), size_t(720), size_t(722)}) {
            for (uint32_t nRows : {0u, 1u, 2u, 3u, 7u, 8u}) {
                for (const Steps& st : kSteps) {
                    for (size_t align = 0; align < 4; ++align) {
                        const ptrdiff_t nDstStep = ptrdiff_t(n) + st.nDstGap;
                        const ptrdiff_t nSrcStep = ptrdiff_t(n) + st.nSrcGap;
                        // The 8 extra bytes catch an overrun and also keep the buffer from being
                        // empty, so indexing it stays valid when the row length is 0.
                        const size_t nDstBytes = size_t(nDstStep) * nRows + 8;
                        const uint32_t nLines = bWeave ? (nRows + 1) / 2 : nRows;  // per block
                        // The gap after the last line is part of the source, so it is the entries
                        // with nSrcGap 0 that put the last line directly against the guard page.
                        const size_t nSrcBytes = size_t(nSrcStep) * nLines;
                        GuardedBytes srcA(nSrcBytes + align), srcB(nSrcBytes + align);
                        GuardedBytes dst(nDstBytes + align);
                        ASSERT_TRUE(srcA.ok() && srcB.ok() && dst.ok());
                        uint8_t* pA = srcA.data() + align;
                        uint8_t* pB = srcB.data() + align;
                        for (size_t i = 0; i < nSrcBytes; ++i) {
                            pA[i] = uint8_t(rng());
                            pB[i] = uint8_t(rng());
                        }
                        auto lineOfRow = [&](uint32_t r) {
                            return bWeave ? (r & 1 ? pB : pA) + size_t(nSrcStep) * (r / 2)
                                          : pA + size_t(nSrcStep) * r;
                        };
                        uint8_t* pDst = dst.data() + align;
                        // The first row's place: the top of the block, or its last row going
                        // backwards.
                        const size_t nFirst =
                            st.bDstBackwards && nRows > 0 ? size_t(nDstStep) * (nRows - 1) : 0;
                        // Backwards, the first row lies at the highest address and the step is
                        // negative. With 3 rows of 16 bytes and a gap of 1, the rows go to offsets
                        // 34, 17 and 0. The pointer handed to the kernel is that of row 0, not the
                        // start of the block.
                        const ptrdiff_t nStep = st.bDstBackwards ? -nDstStep : nDstStep;
                        std::vector<uint8_t> expected(nDstBytes, kMarker);
                        for (uint32_t r = 0; r < nRows; ++r)
                            std::memcpy(&expected[size_t(ptrdiff_t(nFirst) + ptrdiff_t(r) * nStep)],
                                        lineOfRow(r), n);
                        std::memset(dst.data(), kMarker, nDstBytes + align);
                        if (bWeave)
                            kernels().pfnWeaveRows(pDst + nFirst, nStep, pA, pB, nSrcStep, n, nRows);
                        else
                            kernels().pfnCopyRows(pDst + nFirst, nStep, pA, nSrcStep, n, nRows);
                        ASSERT_EQ(std::memcmp(expected.data(), pDst, nDstBytes), 0)
                            << (bWeave ? "woven" : "copied") << ", length " << n << ", rows "
                            << nRows << ", gaps " << st.nDstGap << "/" << st.nSrcGap
                            << (st.bDstBackwards ? " backwards" : "") << ", alignment " << align
                            << ": " << firstDifference(expected.data(), pDst, nDstBytes, 1);
                        for (size_t i = 0; i < align; ++i)
                            ASSERT_EQ(dst.data()[i], kMarker) << "byte before the rows written";
                    }
                }
            }
        }
    }
}

// The values serve both as keys for kernelsNamed and as test name suffixes, so each must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllForms, Kernels, ::testing::Values("reference", "sse2", "avx2"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(KernelChoice, TheActiveKernelsAreTheBestTheCpuOffers)
{
    // The order of the conditions is the order of preference: AVX2 wins where both are offered,
    // and the reference is left for a CPU with neither.
    const char* pszExpected = avx2Kernels() ? "avx2" : sse2Kernels() ? "sse2" : "reference";
    EXPECT_STREQ(activeKernels().pszName, pszExpected);
    EXPECT_EQ(&activeKernels(), &activeKernels()) << "chosen once";
}

// The runs of rows give every row exactly the line lineOfRow and lineInFrame give it, for one
// and two fields, odd and even heights, frames cut short anywhere and plans with no lines.
TEST(LineRuns, CoverExactlyTheRowsThatTakeLines)
{
    struct Shape {
        uint32_t w, h, nIn;
        bool bFrame, b8Bit, bCaller;
    };
    const Shape kShapes[] = {
        {720, 576, 576, true, true, false}, {720, 576, 576, false, true, false},
        {720, 576, 576, true, true, true},  {721, 575, 576, true, true, true},
        {640, 480, 240, true, false, false}, {7, 9, 9, true, true, true},
        {5, 1, 1, true, true, true},        {0, 4, 4, true, true, true},
        {6, 0, 0, false, true, true},       {720, 576, 144, true, true, false},
        {33, 17, 17, false, false, true},
    };
    for (const Shape& sh : kShapes) {
        const PictureShape shape{sh.w, sh.h, sh.nIn, sh.bFrame, sh.b8Bit};
        const LinePlan plan = sh.bCaller ? planCallerRows(shape) : planDibLines(shape);
        // The cast comes before the product, so it is formed in 64 bits.
        const uint64_t nFull = plan.F + uint64_t(plan.R) * plan.P + plan.nLineBytes;
        // The frame sizes sit on and just beside the points where a line stops fitting.
        // Subtracting the comparison takes 1 off a non-empty line but leaves 0 alone, where a
        // plain - 1 would wrap to a huge size.
        for (uint64_t nFrame : {uint64_t(0), plan.nLineBytes - (plan.nLineBytes > 0),
                                plan.nLineBytes, plan.P * 3 + plan.nLineBytes - 1, plan.F,
                                plan.F + plan.nLineBytes, nFull / 2, nFull - 1, nFull, nFull * 2}) {
            LineRun runs[2];
            const int nRuns = lineRuns(plan, nFrame, runs);
            ASSERT_GE(nRuns, 0);
            ASSERT_LE(nRuns, 2);
            // Goes two rows past the plan's last one, so a run that is too long is caught as well.
            for (uint32_t t = 0; t < plan.T + 2; ++t) {
                SCOPED_TRACE("shape " + std::to_string(sh.w) + "x" + std::to_string(sh.h) +
                             (sh.bFrame ? " two fields" : " one field") + ", frame " +
                             std::to_string(nFrame) + ", row " + std::to_string(t));
                uint64_t offset = 0;
                // The order matters: the offset is meaningful only once lineOfRow has accepted the
                // row, and the row must be within the plan before it is asked.
                const bool bLine = t < plan.T && lineOfRow(plan, t, &offset) &&
                                   lineInFrame(plan, offset, nFrame);
                int nCovering = 0;
                uint64_t runOffset = 0;
                for (int r = 0; r < nRuns; ++r) {
                    const LineRun& run = runs[r];
                    ASSERT_GT(run.nRows, 0u);
                    // The first test guards the unsigned subtraction, which would wrap for rows
                    // before the run. A run with t0 1, tStep 2 and nRows 3 covers rows 1, 3 and 5;
                    // row 7 gives (7 - 1) / 2 = 3 and is out.
                    if (t >= run.t0 && (t - run.t0) % run.tStep == 0 && (t - run.t0) / run.tStep < run.nRows) {
                        ++nCovering;
                        runOffset = run.offset + uint64_t((t - run.t0) / run.tStep) * run.lineStep;
                    }
                }
                // Counting instead of noting a hit also catches two runs that overlap. A row that
                // takes a line must be covered exactly once, and so runOffset below comes from
                // that single run.
                ASSERT_EQ(nCovering, bLine ? 1 : 0);
                if (bLine) {
                    ASSERT_EQ(runOffset, offset);
                }
            }
        }
    }
}
