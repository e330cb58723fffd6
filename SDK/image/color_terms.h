// The five colour terms of capture/color_math.h as exact integer arithmetic, and the fixed-point
// forms the SIMD row kernels compute them with.
//
// Every term is trunc(c x u) for a factor c given to three decimals and a sample offset u (Y - 16,
// Cb - 128 or Cr - 128): as an integer, c1000 x u / 1000 with C++'s truncating division. The
// fixed-point form of trunc(c x u) is A x u + floor(u x K / 65536) + (u < 0 ? 1 : 0): a 16-bit
// high multiply, one addition, and the step from floor to trunc for negative u (c x u is never
// a whole number there). The static_asserts below prove both forms equal over every byte value.
//
// Free of Windows types so that they also build natively.
#pragma once

#include <cstdint>

namespace tormeli {
namespace terms {

// Exact values: the luma term without its bias of 280, and the four chroma terms.
constexpr int32_t luma(int i) { return 1164 * (i - 16) / 1000; }
constexpr int32_t crR(int i) { return 1596 * (i - 128) / 1000; }
constexpr int32_t crG(int i) { return 813 * (128 - i) / 1000; }
constexpr int32_t cbG(int i) { return 391 * (128 - i) / 1000; }
constexpr int32_t cbB(int i) { return 2018 * (i - 128) / 1000; }

// trunc(c x u) as A x u + floor(u x K / 65536) + (u < 0).
struct Fixed {
    int32_t a;
    int32_t k;  // a signed 16-bit multiplier
};
constexpr Fixed kLuma{1, 10747};  // 1.164, u = Y - 16
constexpr Fixed kCbB{2, 1178};    // 2.018, u = Cb - 128
constexpr Fixed kCrR{2, -26476};  // 1.596, u = Cr - 128
constexpr Fixed kCbG{0, 25625};   // 0.391, u = Cb - 128 (the green term is its negation)
constexpr Fixed kCrG{1, -12257};  // 0.813, u = Cr - 128 (likewise)

constexpr int32_t floorDiv65536(int32_t x) { return x >= 0 ? x / 65536 : -((65535 - x) / 65536); }
constexpr int32_t fixed(Fixed f, int32_t u) { return f.a * u + floorDiv65536(u * f.k) + (u < 0 ? 1 : 0); }

constexpr bool fixedFormsExact()
{
    for (int i = 0; i < 256; ++i) {
        if (fixed(kLuma, i - 16) != luma(i) || fixed(kCbB, i - 128) != cbB(i) ||
            fixed(kCrR, i - 128) != crR(i) || -fixed(kCbG, i - 128) != cbG(i) ||
            -fixed(kCrG, i - 128) != crG(i))
            return false;
    }
    return true;
}
static_assert(fixedFormsExact(), "the fixed-point terms equal the exact ones for every byte");
// The kernels share one form per vector: blue and red both double u; of the green terms only
// the Cr one adds u.
static_assert(kCbB.a == 2 && kCrR.a == 2 && kCbG.a == 0 && kCrG.a == 1 && kLuma.a == 1,
              "the kernels' shared forms");

// trunc(c x u) for the chroma offsets u (-128 .. 127) also as sign(u) x floor(4|u| x K / 65536):
// a 16-bit unsigned high multiply of 4|u| with the sign of u put back, which needs no correction
// for negative u. Units with a sign instruction use these forms.
constexpr int32_t kMagCbB = 33061;  // 2.018
constexpr int32_t kMagCrR = 26149;  // 1.596
constexpr int32_t kMagCbG = 6405;   // 0.391 (the green term is its negation)
constexpr int32_t kMagCrG = 13312;  // 0.813 (likewise)

constexpr int32_t signMagnitude(int32_t k, int32_t u)
{
    const int32_t m = (4 * (u < 0 ? -u : u) * k) >> 16;
    return u < 0 ? -m : m;
}

constexpr bool signMagnitudeFormsExact()
{
    for (int i = 0; i < 256; ++i) {
        const int32_t u = i - 128;
        if (signMagnitude(kMagCbB, u) != cbB(i) || signMagnitude(kMagCrR, u) != crR(i) ||
            -signMagnitude(kMagCbG, u) != cbG(i) || -signMagnitude(kMagCrG, u) != crG(i))
            return false;
    }
    return true;
}
static_assert(signMagnitudeFormsExact(), "the sign-magnitude terms equal the exact ones for every byte");
static_assert(kMagCbB < 65536 && kMagCrR < 65536 && kMagCbG < 65536 && kMagCrG < 65536,
              "unsigned 16-bit multipliers");

// The term tables every card holds (colour tables of capture/color_math.h), made at compile time.
struct TermTables {
    int32_t nY[256], nCrR[256], nCrG[256], nCbG[256], nCbB[256];
};
constexpr TermTables makeTermTables()
{
    TermTables t{};
    for (int i = 0; i < 256; ++i) {
        t.nY[i] = 280 + luma(i);
        t.nCrR[i] = crR(i);
        t.nCrG[i] = crG(i);
        t.nCbG[i] = cbG(i);
        t.nCbB[i] = cbB(i);
    }
    return t;
}

}  // namespace terms
}  // namespace tormeli
