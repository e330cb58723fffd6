// Lines per field: the decoder is never asked to enlarge a field vertically by more than a factor
// of two. A window that asks for more gets its fields with l = nInHeight / 2 + 2 lines each (l,
// not 2 x l), and the picture is stretched in software. The scaler programming, the grab line
// count and the DIB building all take their numbers from here.
//
// Free of Windows types so that the pixel code that uses it also builds natively.
#pragma once

#include <cstdint>

namespace tormeli {

struct FieldLines {
    uint32_t l;      // input lines taken from each field: nInHeight / 2 + 2
    uint32_t r;      // output lines per field the window asks for: nOutHeight, halved for frames
    uint32_t h;      // output lines per field the decoder delivers: l when limited, else r
    bool bLimited;   // 2 x l < r: the decoder delivers unscaled fields of l lines
};

constexpr FieldLines fieldLines(uint32_t nInHeight, uint32_t nOutHeight, bool bFrame)
{
    FieldLines f{};
    f.l = nInHeight / 2 + 2;
    f.r = bFrame ? nOutHeight / 2 : nOutHeight;
    f.bLimited = 2 * uint64_t(f.l) < f.r;
    f.h = f.bLimited ? f.l : f.r;
    return f;
}

}  // namespace tormeli
